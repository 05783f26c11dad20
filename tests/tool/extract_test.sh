#!/usr/bin/env bash
# quorlinde extract on programs built here with mingw-w64 for x86 and x64: a catalog goes
# through rc, windres and the linker into a DLL and comes back with the same set numbers and
# texts; every language of a text comes back, after its language line, and extract, rc,
# the build and extract again give the same (set, language, text) triples; a text that
# expands to nothing is a comment, named resources and other types are no lines; a file
# that is not a program is refused with a reason.
#
# usage: extract_test.sh QUORLINDE
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$work"

printf '# texts\n1 Welcome.\n2 Quorlinde\n-1999 a\n63535 Don'"'"'t.\n7 Loading-your-settings...\n' > texts.catalog
"$tool" rc texts.catalog -o texts.rc
printf 'Hallo' | "$tool" encode - -o de.bin
printf 'Hello' | "$tool" encode - -o en.bin
printf '\0\0' > nothing.bin
cat >> texts.rc <<'RC'
2005 RCDATA "nothing.bin"
NAMED RCDATA "en.bin"
3000 RCDATA "en.bin"
LANGUAGE 7, 1
2001 RCDATA "de.bin"
2006 RCDATA "de.bin"
LANGUAGE 9, 1
2002 RCDATA "en.bin"
2006 RCDATA "en.bin"
RC
# A user-defined type 10 is RCDATA; a string table is another type and must not count.
printf 'STRINGTABLE\nBEGIN\n  3000 "not a text"\nEND\n' >> texts.rc
echo 'int Entry(void) { return 1; }' > entry.c

expected_catalog="-1999 a
1 Welcome.
2 Quorlinde
# 5 (resource 2005, 2 bytes) expands to nothing
7 Loading-your-settings...
1000 Hello
63535 Don't.

language de-DE
1 Hallo
6 Hallo

language en-US
2 Hello
6 Hello"
# build_dll TARGET RC DLL: the resource script linked into a DLL of its own.
build_dll() {
  local entry=Entry; [ "$1" = i686 ] && entry=_Entry
  "$1-w64-mingw32-windres" "$2" -O coff -o "$3.o" && "$1-w64-mingw32-gcc" -nostdlib -shared -Wl,-e,"$entry" -o "$3" entry.c "$3.o"
}
without_heading() { grep -v '^# Texts extracted\|^# Every language' "$1"; }
for target in i686 x86_64; do
  if ! build_dll "$target" texts.rc "texts-$target.dll"; then
    check "$target: the fixture DLL builds (mingw-w64 is missing: scripts/install-deps installs it)" false
    continue
  fi
  "$tool" extract "texts-$target.dll" -o "back-$target.catalog" 2>err.txt
  status=$?
  check "$target: extract exits 0 (got $status: $(cat err.txt))" [ "$status" = 0 ]
  check "$target: the catalog holds every text in every language" \
    [ "$(without_heading "back-$target.catalog")" = "$expected_catalog" ]
  # Round trip: the extracted catalog is one rc takes, and the program built from it holds
  # the same texts in the same languages (a text that expands to nothing is no catalog line).
  mkdir "again-$target"
  "$tool" rc "back-$target.catalog" -o "again-$target/texts.rc" 2>err.txt
  status=$?
  check "$target: rc takes the extracted catalog back (got $status: $(cat err.txt))" [ "$status" = 0 ]
  (cd "again-$target" && cp ../entry.c . && build_dll "$target" texts.rc again.dll) &&
    "$tool" extract "again-$target/again.dll" -o "again-$target/back.catalog"
  check "$target: extract, rc and extract again give the same texts in the same languages" \
    [ "$(without_heading "again-$target/back.catalog")" = "$(grep -v 'expands to nothing' <<<"$expected_catalog")" ]
done

"$tool" extract texts.catalog 2>err.txt
check "a file that is not a program exits 1" [ $? = 1 ]
check "and says why" grep -qx 'quorlinde: texts.catalog: not a PE file: no MZ header' err.txt
head -c 300 texts-x86_64.dll > cut.dll
"$tool" extract cut.dll 2>err.txt
check "a cut-off program exits 1" [ $? = 1 ]
check "and says why" grep -qx 'quorlinde: cut.dll: optional header outside the file' err.txt
"$tool" extract missing.dll 2>err.txt
check "a missing program exits 1" [ $? = 1 ]
"$tool" extract 2>err.txt
check "extract without a file is bad usage" [ $? = 2 ]

finish
