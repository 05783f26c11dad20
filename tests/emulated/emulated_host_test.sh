#!/usr/bin/env bash
# quorlinde_emulated_host passes the host's own token, read from its code, or the one given
# with --token: a host built with the DLL's token gets its texts; a host and a DLL of
# different tokens (another host, or a DLL that `quorlinde dll` wrote for another token) make
# it fail, naming the token passed and the DLL's, unless --token names the DLL's.
#
# usage: emulated_host_test.sh EMULATED_HOST QUORLINDE SOURCE_DIR DLL_TOKEN WIN32_BUILD
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
emulated_host=$1 tool=$2 source_dir=$3 dll_token=$(printf '0x%08X' "$(($4))") win32=$5
cd "$work"
printf '1 Welcome.\n' > texts.catalog
"$tool" rc texts.catalog -o texts.rc && i686-w64-mingw32-windres texts.rc -O coff -o texts.o ||
  check "the resources build" false
for token in "$dll_token" 0x13572468; do
  printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64];\n LoadStrings(GetModuleHandleA(0), 1, b, %su); return b[0]; }\n' "$token" > host.c
  i686-w64-mingw32-gcc -O2 -I"$source_dir/include" -o "host-$token.exe" host.c texts.o "$win32/libQuorlinde.dll.a" ||
    check "the host passing $token builds" false
done
check "a host passing the DLL's token gets its texts" \
  [ "$("$emulated_host" "$win32/Quorlinde.dll" "host-$dll_token.exe")" = "$(printf '1\tWelcome.')" ]
# refused DLL HOST: the runner fails, prints no text and names both tokens.
refused() {
  "$emulated_host" "$1" "$2" > texts.txt 2> error.txt
  [ $? = 1 ] && [ ! -s texts.txt ] &&
    grep -qF "$1 refused the token $3 (it accepts $4 and " error.txt &&
    grep -qF "LoadStrings for set 1 returned without looking up the text and wrote nothing" error.txt
}
check "a host passing another token fails, naming both tokens" \
  refused "$win32/Quorlinde.dll" host-0x13572468.exe 0x13572468 "$dll_token"
"$tool" dll --token 0x13572468 --machine x86 -o other >/dev/null || check "a DLL for another token is written" false
check "a DLL built for another token fails the host built for the shipped one, naming both tokens" \
  refused other/Quorlinde.dll "host-$dll_token.exe" "$dll_token" 0x13572468
check "and gives its texts to the host of its own token" \
  [ "$("$emulated_host" other/Quorlinde.dll host-0x13572468.exe)" = "$(printf '1\tWelcome.')" ]
check "--token passes the token given instead" \
  [ "$("$emulated_host" --token "$dll_token" "$win32/Quorlinde.dll" host-0x13572468.exe)" = "$(printf '1\tWelcome.')" ]
"$emulated_host" "$win32/Quorlinde.dll" texts.o 2> error.txt
check "a file that is no program is refused" [ $? = 1 ]
finish
