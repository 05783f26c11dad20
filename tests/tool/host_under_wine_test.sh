#!/usr/bin/env bash
# The Windows quorlinde.exe reads a program's code as the Linux tool does: run under Wine on
# each host fixture (mingw-w64 and MSVC-ABI hosts for x86, x64 and ARM64, a mingw-w64 host
# that delay-loads the DLL, the assembly fixtures, and the three DLLs), both tools succeed and its `host` report, as JSON and as the
# summary, is the Linux tool's, byte for byte. Both are given the same relative file name, so
# nothing in the reports has to be normalised.
#
# usage: host_under_wine_test.sh LINUX_QUORLINDE WINDOWS_QUORLINDE SOURCE_DIR WIN32_BUILD WIN64_BUILD
#                                WINARM64_BUILD WINE_RUNNER WINE_PREFIX
set -u
[ $# -eq 8 ] || { echo "$(basename "$0"): 8 arguments expected, as its usage line says" >&2; exit 2; }
paths=()
. "$(dirname "$0")/../support/shell_checks.sh"
for argument in "$@"; do paths+=("$(realpath -m "$argument")"); done
set -- "${paths[@]}"
linux_tool=$1 windows_tool=$2 source_dir=$3 win32=$4 win64=$5 winarm64=$6 wine_runner=$7 wine_prefix=$8
fixtures=$source_dir/tests/tool/host_fixtures
cd "$work"

# build_fixture NAME: builds the fixture program NAME in this folder from tests/tool/host_fixtures.
build_fixture() {
  case $1 in
    forms-x86.exe) i686-w64-mingw32-gcc -O2 -I"$source_dir/include" -o "$1" "$fixtures/forms.c" "$win32/libQuorlinde.dll.a" ;;
    forms-x64.exe) x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o "$1" "$fixtures/forms.c" "$win64/libQuorlinde.dll.a" ;;
    delay-x64.exe)
      x86_64-w64-mingw32-dlltool -d "$source_dir/library/Quorlinde.def" -y delay-x64.a &&
        x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o "$1" "$source_dir/tests/tool/host_programs/delay_load.c" \
          delay-x64.a -ldelayimp ;;
    saved-x86.exe)
      i686-w64-mingw32-dlltool -m i386 -k -d "$fixtures/ordinal-x86.def" -l ordinal-x86.lib &&
        i686-w64-mingw32-gcc -nostdlib -o "$1" "$fixtures/saved_register_x86.s" ordinal-x86.lib -Wl,-e,_main ;;
    saved-x64.exe)
      x86_64-w64-mingw32-dlltool -m i386:x86-64 -k -d "$fixtures/ordinal-x64.def" -l ordinal-x64.lib &&
        x86_64-w64-mingw32-gcc -nostdlib -o "$1" "$fixtures/saved_register_x64.s" ordinal-x64.lib -Wl,-e,main ;;
    forms-arm64.exe)
      clang-14 --target=aarch64-pc-windows-msvc -c "$fixtures/forms_arm64.s" -o forms-arm64.obj &&
        llvm-dlltool-14 -m arm64 -d "$fixtures/kernel32-getprocaddress.def" -l kernel32-arm64.lib &&
        lld-link-14 /nologo /entry:main /subsystem:console /nodefaultlib forms-arm64.obj "$winarm64/Quorlinde.lib" \
          kernel32-arm64.lib /out:"$1" ;;
    msvc-*.exe)
      local arch=${1#msvc-}; arch=${arch%.exe}
      local build=$win64; [ "$arch" = x86 ] && build=$win32; [ "$arch" = arm64 ] && build=$winarm64
      "$source_dir/tests/msvc/build-msvc-host.sh" "$arch" "$source_dir/include" "$build/Quorlinde.lib" texts.catalog \
        0x2468ACE0 "$work/$1" "$linux_tool" ;;
    *) echo "no fixture named $1" >&2; return 1 ;;
  esac
}

printf '1 Welcome.\n2 Quorlinde\n-5 Don'"'"'t.\n' > texts.catalog
programs=()
for program in forms-x86.exe forms-x64.exe delay-x64.exe saved-x86.exe saved-x64.exe forms-arm64.exe \
               msvc-x86.exe msvc-x64.exe msvc-arm64.exe; do
  if build_fixture "$program" >build.log 2>&1; then
    programs+=("$program")
  else
    check "$program builds ($(tail -n 3 build.log | tr '\n' ' '))" false
  fi
done
for build in "$win32" "$win64" "$winarm64"; do
  cp "$build/Quorlinde.dll" "Quorlinde-$(basename "$build").dll"
  programs+=("Quorlinde-$(basename "$build").dll")
done

# compare NAME ARGUMENT...: `quorlinde ARGUMENT...` succeeds with the same output from both
# tools (what Wine itself may say on standard error is shown on a failure only).
compare() {
  local name=$1; shift
  "$linux_tool" "$@" >linux.out 2>linux.err; local linux_status=$?
  "$wine_runner" "$wine_prefix" "$windows_tool" "$@" >windows.out 2>windows.err; local windows_status=$?
  if [ "$linux_status" = 0 ] && [ "$windows_status" = 0 ] && cmp -s linux.out windows.out; then
    check "$name" true
  else
    check "$name: Linux exit $linux_status, Windows exit $windows_status; $(diff linux.out windows.out | head -n 8)
$(cat linux.err windows.err | head -n 4)" false
  fi
}

for program in "${programs[@]}"; do
  compare "$program: host --json" host --json "$program"
  # The same report says that the code was read, so the two agree on what was found in it.
  check "$program: the code was read" grep -q '"code_analysed": true' windows.out
  compare "$program: host" host "$program"
done

finish
