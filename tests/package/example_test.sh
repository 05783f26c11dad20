#!/usr/bin/env bash
# A host project built the way the README tells: install the package, find_package(Quorlinde),
# quorlinde_add_texts. Both architectures build; the texts come back through the real DLLs
# (64-bit under Wine, 32-bit in the emulator) exactly as the catalog has them; beside a DLL
# for another token the greeter fails, naming its token; after the catalog changes, a plain
# rebuild carries the change into the program; and a program given two catalogs in one call
# shows the texts of both.
#
# usage: example_test.sh NATIVE_BUILD EMULATED_HOST
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
native_build=$1 emulated_host=$2
. "$(dirname "$0")/../support/shell_checks.sh"

texts_of() {  # texts_of ARCHITECTURE
  if [ "$1" = win64 ]; then
    "$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$work/build-win64/greeter.exe" | tr -d '\r' | sort
  else
    "$emulated_host" "$work/prefix/x86/Quorlinde.dll" "$work/build-win32/greeter.exe" | sort
  fi
}

check "the package installs" cmake --install "$native_build" --prefix "$work/prefix" >/dev/null
cp -r "$root/examples" "$work/example"
for architecture in win32 win64; do
  check "the example builds for $architecture" \
    "$root/scripts/build-example" "$architecture" "$work/example" "$work/build-$architecture" "$work/prefix"
  check "the $architecture example shows its catalog's texts" \
    [ "$(texts_of $architecture)" = "$(catalog_texts "$work/example/texts.catalog")" ]
done

mkdir -p "$work/other"
"$native_build/quorlinde" dll --token 0x13572468 --machine x64 -o "$work/other" >/dev/null &&
  cp "$work/build-win64/greeter.exe" "$work/other/" || check "the greeter is set beside a DLL for another token" false
"$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$work/other/greeter.exe" >"$work/texts.txt" 2>"$work/error.txt"
check "beside a DLL for another token the greeter fails" [ $? = 1 ]
check "and shows no text" [ ! -s "$work/texts.txt" ]
check "naming its token and the DLL's answer" \
  grep -q "refused the caller token 0x[0-9A-F]\{8\} .*QUORLINDE_CALL_REFUSED" "$work/error.txt"

sleep 1  # a new modification time for the catalog, on file systems with coarse ones
sed -i 's/^2 .*/2 Changed-text./' "$work/example/texts.catalog"
# A text far longer than any fixed buffer a host might guess: the greeter sizes its own.
long_text="Last$(printf -- '-tion%.0s' $(seq 400))."
echo "63535 $long_text" >> "$work/example/texts.catalog"
for architecture in win32 win64; do
  check "the $architecture example rebuilds after the catalog changed" cmake --build "$work/build-$architecture" >/dev/null
  check "the rebuilt $architecture example shows the new texts" \
    [ "$(texts_of $architecture)" = "$(catalog_texts "$work/example/texts.catalog")" ]
done

# Two catalogs in one call: each is encoded, and the program holds the texts of both.
printf '20 Press-F-for-help.\n21 Goodbye-for-now.\n' > "$work/example/help.catalog"
cat >> "$work/example/CMakeLists.txt" <<'CMAKE'
add_executable(greeter_two_catalogs greeter.c)
target_link_libraries(greeter_two_catalogs PRIVATE Quorlinde::Quorlinde)
quorlinde_add_texts(greeter_two_catalogs texts.catalog help.catalog)
CMAKE
check "a program given two catalogs in one call builds" cmake --build "$work/build-win32" >/dev/null
check "and shows the texts of both" \
  [ "$("$emulated_host" "$work/prefix/x86/Quorlinde.dll" "$work/build-win32/greeter_two_catalogs.exe" | sort)" = \
    "$({ catalog_texts "$work/example/texts.catalog"; catalog_texts "$work/example/help.catalog"; } | sort)" ]

printf '1 Fine\n1 Twice\n' > "$work/example/texts.catalog"
cmake --build "$work/build-win64" >"$work/build.log" 2>&1
status=$?
check "a catalog error fails the build" [ "$status" != 0 ]
check "and the build names the catalog's line" grep -q 'texts.catalog:2:1: duplicate set number 1' "$work/build.log"

# Two catalogs on one target (a library of the example project): named texts in both
# headers, which one source file includes; a set number in both fails the build naming both
# lines.
printf '1 WELCOME: Welcome.\n2 Quorlinde\n' > "$work/example/texts.catalog"
printf '10 HELP: Press-F-for-help.\n' > "$work/example/help.catalog"
cat >> "$work/example/CMakeLists.txt" <<'CMAKE'
add_library(both STATIC both.c)
target_link_libraries(both PRIVATE Quorlinde::Quorlinde)
quorlinde_add_texts(both texts.catalog)
quorlinde_add_texts(both help.catalog)
CMAKE
printf '#include "texts.h"\n#include "help.h"\nint Both(void) { return TEXTS_WELCOME + HELP_HELP + (int)QUORLINDE_LONGEST_TEXT; }\n' > "$work/example/both.c"
check "two catalogs' headers and their names build in one source file" cmake --build "$work/build-win64" >"$work/build.log" 2>&1
printf '#include "texts.h"\n#include "help.h"\ntypedef char longest_is_17[QUORLINDE_LONGEST_TEXT == 17u ? 1 : -1];\n' > "$work/longest.c"
check "QUORLINDE_LONGEST_TEXT is the longest of both catalogs" x86_64-w64-mingw32-gcc -c -Wall -Werror \
  -I"$work/build-win64/quorlinde/both" "$work/longest.c" -o "$work/longest.o"
printf '2 Again\n' >> "$work/example/help.catalog"
cmake --build "$work/build-win64" >"$work/build.log" 2>&1
status=$?
check "a set number in two catalogs of one target fails the build" [ "$status" != 0 ]
check "and names both lines" grep -qE '(help|texts).catalog:2:1: set number 2 is also in .*(texts|help).catalog on line 2' "$work/build.log"

finish
