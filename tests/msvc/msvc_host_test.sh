#!/usr/bin/env bash
# MSVC-ABI hosts, x86, x64 and ARM64, built from quorlinde.h, the shipped Quorlinde.lib and
# the resources of `quorlinde rc`: the x64 host runs under Wine and prints the catalog's
# texts; the x86 host imports the plain name and calls it __stdcall, and the shipped 32-bit
# DLL, run in the emulator, expands its resources into the catalog's texts; the ARM64 DLL in
# the emulator does the same for the ARM64 host. The generated texts.h compiles as C and C++
# with both toolchains. Beside a DLL for another token, the x64 host fails, naming its token.
#
# usage: msvc_host_test.sh SOURCE_DIR NATIVE_BUILD TOKEN WIN32_BUILD WIN64_BUILD WINARM64_BUILD
set -u
root=$1 native=$2 token=$3 win32=$4 win64=$5 winarm64=$6
. "$(dirname "$0")/../support/shell_checks.sh"
. "$(dirname "$0")/msvc_hosts.sh"
catalog=$root/examples/texts.catalog
expected=$(catalog_texts "$catalog")

check_msvc_hosts "the build tree" "$root/include" "$win32" "$win64" "$winarm64" \
  "$native/quorlinde_emulated_host" "$native/quorlinde"
check "the x86 host imports LoadStrings by name and calls it __stdcall" \
  "$root/tests/msvc/check-stdcall-call-site.sh" i686-w64-mingw32-objdump "$work/host-x86.exe"

mkdir -p "$work/other"
"$native/quorlinde" dll --token 0x13572468 --machine x64 -o "$work/other" >/dev/null &&
  cp "$work/host-x64.exe" "$work/other/" || check "the x64 host is set beside a DLL for another token" false
"$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$work/other/host-x64.exe" >"$work/texts.txt" 2>"$work/error.txt"
check "beside a DLL for another token the x64 host fails" [ $? = 1 ]
check "and prints no text" [ ! -s "$work/texts.txt" ]
check "naming the token it passes" grep -qF "refused the caller token $token " "$work/error.txt"

# texts.h in C and C++, with the MSVC-style and the mingw-w64 compilers, warnings as errors.
printf '#include "texts.h"\nint Longest(void) { return (int)QUORLINDE_LONGEST_TEXT + (int)QuorlindeTextLength(1); }\n' > "$work/use.c"
cp "$work/use.c" "$work/use.cpp"
header_dir=$work/msvc-x64
for language in /TC /TP; do
  check "texts.h compiles with clang-cl $language" clang-cl-14 --target=x86_64-pc-windows-msvc /nologo /c /W4 /WX \
    "$language" /I"$header_dir" /Fo"$work/use.obj" -- "$work/use.c"
done
check "texts.h compiles as C with mingw-w64 gcc" x86_64-w64-mingw32-gcc -std=c89 -Wall -Wextra -Wpedantic -Werror \
  -I"$header_dir" -c "$work/use.c" -o "$work/use-gcc.o"
check "texts.h compiles as C++ with mingw-w64 g++" x86_64-w64-mingw32-g++ -Wall -Wextra -Wpedantic -Werror \
  -I"$header_dir" -c "$work/use.cpp" -o "$work/use-gxx.o"

finish
