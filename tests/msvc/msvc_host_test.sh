#!/usr/bin/env bash
# MSVC-ABI hosts, x86 and x64, built from quorlinde.h, the shipped Quorlinde.lib and the
# resources of `quorlinde rc`: the x64 host runs under Wine and prints the catalog's texts;
# the x86 host imports the plain name and calls it __stdcall, and the shipped 32-bit DLL,
# run in the emulator, expands its resources into the catalog's texts. The generated texts.h
# compiles as C and C++ with both toolchains.
#
# usage: msvc_host_test.sh SOURCE_DIR NATIVE_BUILD TOKEN
set -u
source=$1 native=$2 token=$3
. "$(dirname "$0")/../support/shell_checks.sh"
catalog=$source/examples/texts.catalog
expected=$(catalog_texts "$catalog")

for arch in x86:win32 x64:win64; do
  name=${arch%%:*} build=$source/build/${arch##*:}
  check "the $name MSVC-ABI host builds from Quorlinde.lib" \
    "$source/tests/msvc/build-msvc-host.sh" "$name" "$source/include" "$build/Quorlinde.lib" "$catalog" "$token" \
    "$work/host-$name.exe" "$native/quorlinde"
done

cp "$source/build/win64/Quorlinde.dll" "$work/"
texts=$("$source/tests/wine/run-under-wine.sh" "$source/build/wineprefix" "$work/host-x64.exe" | tr -d '\r' | sort)
check "the x64 host prints the catalog's texts under Wine" [ "$texts" = "$expected" ]

check "the x86 host imports LoadStrings by name and calls it __stdcall" \
  "$source/tests/msvc/check-stdcall-call-site.sh" i686-w64-mingw32-objdump "$work/host-x86.exe"
texts=$("$native/quorlinde_emulated_host" "$source/build/win32/Quorlinde.dll" "$work/host-x86.exe" | sort)
check "the shipped 32-bit DLL expands the x86 host's resources into the catalog's texts" [ "$texts" = "$expected" ]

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
