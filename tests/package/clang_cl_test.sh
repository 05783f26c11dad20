#!/usr/bin/env bash
# The installed package serves an MSVC-style toolchain: a CRT-free host project built with
# clang-cl, llvm-rc and lld-link through find_package(Quorlinde) links Quorlinde.lib, has its
# catalog encoded by quorlinde_add_texts, and prints the catalog's texts under Wine.
#
# usage: clang_cl_test.sh NATIVE_BUILD
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1
. "$(dirname "$0")/../support/shell_checks.sh"
catalog=$root/examples/texts.catalog
expected=$(catalog_texts "$catalog")

check "the package installs" cmake --install "$native_build" --prefix "$work/prefix" >/dev/null
check "the host project configures with the clang-cl toolchain" \
  cmake -S "$root/tests/package/clang-cl-project" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/tests/package/clang-cl-x64.cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DHOST_SOURCE="$root/tests/msvc/msvc_host.c" -DKERNEL32_DEF="$root/tests/msvc/kernel32-x64.def" \
    -DCATALOG="$catalog" >"$work/configure.log" 2>&1
check "and builds" cmake --build "$work/build" >"$work/build.log" 2>&1
check "it links the MSVC-style import library" grep -q "x64/Quorlinde.lib" "$work/build/CMakeFiles/host.dir/link.txt"
cp "$work/prefix/x64/Quorlinde.dll" "$work/build/"
texts=$("$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$work/build/host.exe" | tr -d '\r' | sort)
check "the clang-cl host prints the catalog's texts" [ "$texts" = "$expected" ]

[ "$failed" = 0 ] || { cat "$work/configure.log" "$work/build.log" >&2; }
finish
