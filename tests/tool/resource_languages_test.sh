#!/usr/bin/env bash
# The loader's choice among a text's languages, as the tool states it (FoundLanguage, the
# table tests/fixtures/resource_languages.txt), is Wine's: a program whose resources hold
# that table's languages asks for each text as LoadStrings does (FindResourceA, no language)
# and finds the table's language for an English user (locale C) and for a German one
# (de_DE). quorlinde host names, for each text, the users who see it accordingly.
#
# usage: resource_languages_test.sh QUORLINDE SOURCE_ROOT
set -u
tool=$(realpath "$1") root=$2
. "$root/tests/support/shell_checks.sh"
table=$root/tests/fixtures/resource_languages.txt
cd "$work"

# One resource per (text, language), holding the language's four hexadecimal digits.
rows=$(grep -v '^#' "$table")
for language in $(awk '{print $2}' <<<"$rows" | tr ',' '\n' | sort -u); do
  printf '%s' "$language" >"$language.bin"
  printf 'LANGUAGE %d, %d\n' $((0x$language & 0x3FF)) $((0x$language >> 10))
  awk -v l="$language" '{ n = split($2, s, ","); for (i = 1; i <= n; ++i) if (s[i] == l) print $1 " RCDATA \"" l ".bin\"" }' <<<"$rows"
done >languages.rc
cat >finder.c <<'C'
#include <windows.h>
#include <stdio.h>
/* Prints "<resource> <language found>" for each resource named on the command line. */
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(atoi(argv[i])), MAKEINTRESOURCEA(10));
        const char* bytes = found ? (const char*)LockResource(LoadResource(NULL, found)) : NULL;
        printf("%s %.4s\n", argv[i], bytes ? bytes : "none");
    }
    return 0;
}
C
check "the program with the table's resources builds" \
  eval 'x86_64-w64-mingw32-windres languages.rc -O coff -o languages.o && x86_64-w64-mingw32-gcc -O2 finder.c languages.o -o finder.exe'
resources=$(awk '{print $1}' <<<"$rows")
for locale in C.UTF-8:3 de_DE.UTF-8:4; do
  column=${locale##*:} locale=${locale%:*}
  # shellcheck disable=SC2086
  found=$(QUORLINDE_WINE_LOCALE=$locale "$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" finder.exe $resources | tr -d '\r')
  check "under $locale the program finds the languages the table gives ($(tr '\n' ' ' <<<"$found"))" \
    [ "$found" = "$(awk -v c="$column" '{print $1 " " $c}' <<<"$rows")" ]
done

# The report: the German text of 2002 is for German users, the English one for the rest.
"$tool" host finder.exe >report.txt
check "host names who sees each language of a text" \
  grep -qF "set 2: 0x0407 (de-DE) for users of 0x0407 (de-DE); 0x0409 (en-US) for users of 0x0409 (en-US), and users of every language without a text of its own" report.txt
finish
