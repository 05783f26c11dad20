#!/usr/bin/env bash
# An edited text always reaches the program: a host project built through the installed
# package, with Ninja and with Makefiles, by mingw-w64 and by clang-cl, is rebuilt after a
# text changes (to one of the same length, then to one of another length), and after each
# build the program's own resources hold exactly the catalog's texts.
#
# usage: edit_rebuild_test.sh NATIVE_BUILD
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1
. "$(dirname "$0")/../support/shell_checks.sh"

check "the package installs" cmake --install "$native_build" --prefix "$work/prefix" >/dev/null

# The texts a built program holds, as catalog_texts gives a catalog's.
program_texts() { "$native_build/quorlinde" extract "$1" >"$work/extracted" && catalog_texts "$work/extracted"; }

configure() {  # configure TOOLCHAIN GENERATOR SOURCE BUILD
  if [ "$1" = mingw ]; then
    cmake -S "$3" -B "$4" -G "$2" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" -DCMAKE_PREFIX_PATH="$work/prefix"
  else
    cmake -S "$root/tests/package/clang-cl-project" -B "$4" -G "$2" \
          -DCMAKE_TOOLCHAIN_FILE="$root/tests/package/clang-cl.cmake" -DCMAKE_PREFIX_PATH="$work/prefix" \
          -DHOST_SOURCE="$root/tests/msvc/msvc_host.c" -DKERNEL32_DEF="$root/tests/msvc/kernel32-x64.def" \
          -DCATALOG="$3/texts.catalog"
  fi
}

for toolchain in mingw clang-cl; do
  for generator in Ninja "Unix Makefiles"; do
    name="$toolchain with $generator"
    source=$work/source-$toolchain-${generator// /-} build=$work/build-$toolchain-${generator// /-}
    cp -r "$root/examples" "$source"
    program=$build/greeter.exe
    [ $toolchain = clang-cl ] && program=$build/host.exe
    check "$name: the host project configures" configure $toolchain "$generator" "$source" "$build" >"$work/log" 2>&1
    check "$name: and builds" cmake --build "$build" >>"$work/log" 2>&1
    check "$name: the program holds the catalog's texts" \
      [ "$(program_texts "$program")" = "$(catalog_texts "$source/texts.catalog")" ]
    for edit in 's/^8 Goodbye\./8 Welcome./' 's/^8 Welcome\./8 Farewell-for-now./'; do
      sleep 1  # a new modification time, on file systems with coarse ones
      sed -i "$edit" "$source/texts.catalog"
      check "$name: the project rebuilds after '$edit'" cmake --build "$build" >>"$work/log" 2>&1
      check "$name: and the program holds the edited text" \
        [ "$(program_texts "$program")" = "$(catalog_texts "$source/texts.catalog")" ]
    done
    [ "$failed" = 0 ] || { cat "$work/log" >&2; break 2; }
  done
done
finish
