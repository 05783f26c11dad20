#!/usr/bin/env bash
# The installed package serves an MSVC-style toolchain: a CRT-free host project built with
# clang-cl, llvm-rc and lld-link through find_package(Quorlinde) links its architecture's
# Quorlinde.lib and has its catalog encoded by quorlinde_add_texts. The x64 host prints the
# catalog's texts under Wine; the ARM64 host's resources are expanded into them by the ARM64
# DLL of the package, in the emulator.
#
# usage: clang_cl_test.sh NATIVE_BUILD
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1
. "$(dirname "$0")/../support/shell_checks.sh"
catalog=$root/examples/texts.catalog
expected=$(catalog_texts "$catalog")

check "the package installs" cmake --install "$native_build" --prefix "$work/prefix" >/dev/null
for architecture in x64 arm64; do
  machine=i386:x86-64; [ $architecture = arm64 ] && machine=arm64
  build=$work/build-$architecture
  check "the $architecture host project configures with the clang-cl toolchain" \
    cmake -S "$root/tests/package/clang-cl-project" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$root/tests/package/clang-cl.cmake" -DCLANG_CL_ARCHITECTURE=$architecture \
      -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DHOST_SOURCE="$root/tests/msvc/msvc_host.c" -DKERNEL32_DEF="$root/tests/msvc/kernel32-x64.def" \
      -DDLLTOOL_MACHINE=$machine -DCATALOG="$catalog" >"$work/configure.log" 2>&1
  check "and builds" cmake --build "$build" >"$work/build.log" 2>&1
  check "it links the $architecture MSVC-style import library" grep -q "$architecture/Quorlinde.lib" "$build/CMakeFiles/host.dir/link.txt"
  if [ $architecture = x64 ]; then
    cp "$work/prefix/x64/Quorlinde.dll" "$build/"
    texts=$("$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$build/host.exe" | tr -d '\r' | sort)
  else
    texts=$("$native_build/quorlinde_emulated_host" "$work/prefix/arm64/Quorlinde.dll" "$build/host.exe" | sort)
  fi
  check "the $architecture clang-cl host's texts are the catalog's" [ "$texts" = "$expected" ]
  [ "$failed" = 0 ] || { cat "$work/configure.log" "$work/build.log" >&2; }
done
finish
