#!/usr/bin/env bash
# The quorlinde tool as a user meets it: what each command writes, its exit status, its
# messages, and that a failed run leaves no file behind, not even a temporary one.
#
# usage: tool_test.sh QUORLINDE [RUNNER...]   (a runner such as Wine goes before the program)
set -u
tool=$1; shift
runner=("$@")
# The fragment table as the format lists it, written out by hand from the listing: the tool
# must print exactly this, entry for entry.
golden_table=$(cd "$(dirname "$0")" && pwd)/table.golden
. "$(dirname "$0")/../support/shell_checks.sh"
cd "$work"

q() { "${runner[@]}" "$tool" "$@"; }
# run ARGS... / run_with_input INPUT ARGS... : runs the tool, keeping its status, standard
# output (as hex) and standard error.
keep() { status=$1; stdout_hex=$(od -An -tx1 out.bin | tr -d ' \n'); stderr=$(tr -d '\r' <err.txt); }
run() { q "$@" >out.bin 2>err.txt </dev/null; keep $?; }
run_with_input() { local input=$1; shift; printf '%s' "$input" | q "$@" >out.bin 2>err.txt; keep $?; }
# The system's own words for a missing file or folder (the C library's, or Windows').
not_found='(No such file or directory|File not found|Path not found)'
only_files() { [ "$(ls -A | sort | tr '\n' ' ')" = "$1" ]; }

# encode, decode, inspect, table
run_with_input $'Testing\n' encode
check "encode from standard input" [ "$status" = 0 -a "$stdout_hex" = f51d0b ]
printf "Don't." > text.txt
run encode text.txt -o encoded.bin
check "encode a file to a file" [ "$status" = 0 -a "$(od -An -tx1 encoded.bin | tr -d ' \n')" = e521dbff ]
run decode encoded.bin
check "decode gives the text back exactly" [ "$status" = 0 -a "$(cat out.bin)" = "Don't." ]
run inspect encoded.bin
check "inspect shows each byte" grep -q '^       1  0x21       3  "on'"'"'"$' out.bin
run table
check "table exits 0" [ "$status" = 0 ]
check "table prints the listed fragments exactly" cmp -s out.bin "$golden_table"

# a symbolic link is followed: its target gets the output and the link stays a link; on
# Windows an existing file keeps its attributes (hidden, here) and access list
printf 'old' > target.bin; ln -s target.bin lnk.bin
printf 'Testing' | q encode - -o lnk.bin
check "encode through a symbolic link writes its target" [ -L lnk.bin -a "$(od -An -tx1 target.bin | tr -d ' \n')" = f51d0b ]
rm -f target.bin lnk.bin
if [ ${#runner[@]} -gt 0 ]; then
  printf 'old' > hidden.bin
  "${runner[@]}" cmd /c attrib +h hidden.bin
  printf 'Testing' | q encode - -o hidden.bin
  check "a hidden file stays hidden when replaced" grep -q '^A *H ' <("${runner[@]}" cmd /c attrib hidden.bin)
  check "and gets the new content" [ "$(od -An -tx1 hidden.bin | tr -d ' \n')" = f51d0b ]
  rm -f hidden.bin
  # Wine maps access lists to Unix permission bits only roughly (0600 reads back as 0750),
  # so a kept 0600 mode is not something Wine can show; output_rules_test.sh shows it natively.
  echo "not run under Wine: a replaced file keeps its Unix mode (Wine cannot show it)"
fi

# bad input: every unencodable character named, exit 1, no output file, an old one kept
printf 'old' > kept.bin
run_with_input $'Hi, you\n2' encode - -o kept.bin
check "encode of bad text exits 1" [ "$status" = 1 ]
check "encode names each bad character by line and column (got: $stderr)" [ "$stderr" = "quorlinde: <stdin>:1:3: character U+002C ',' has no fragment
quorlinde: <stdin>:1:4: character U+0020 ' ' has no fragment: write '-' instead of a space
quorlinde: <stdin>:1:8: character U+000A has no fragment
quorlinde: <stdin>:2:1: character U+0032 '2' has no fragment: spell numbers out
quorlinde: note: a text may hold the letters a-z and A-Z, '-', ''', '\`' and '.' only" ]
check "a failed encode leaves the old output alone" [ "$(cat kept.bin)" = old ]
run encode missing.txt -o never.bin
check "a missing input exits 1" [ "$status" = 1 ]
check "a missing input is named, with the reason" grep -qxE "quorlinde: missing.txt: cannot open: $not_found" <<<"$stderr"
check "a failed run writes nothing" [ ! -e never.bin ]

# conventions
run --version
check "--version names the tool, its version and the format" grep -q '^quorlinde [0-9]*\.[0-9]*\.[0-9]* (encoded-text format [0-9]*)' out.bin
run frobnicate
check "an unknown command is named" grep -q "^quorlinde: unknown command 'frobnicate'" err.txt
run_with_input $'\xEF\xBB\xBFTesting\r\n' encode
check "encode skips a leading byte order mark and a final CRLF" [ "$status" = 0 -a "$stdout_hex" = f51d0b ]
run encode missing-folder/x.txt
check "a read error says why" grep -qxE "quorlinde: missing-folder/x.txt: cannot open: $not_found" <<<"$stderr"

# a reader that goes away: quiet, status 1, the same on both systems
head -c 3000000 /dev/zero > zeros.bin
q inspect zeros.bin 2>pipe-err.txt | head -n 1 >/dev/null
statuses=("${PIPESTATUS[@]}")
check "a broken pipe ends with status 1 (got ${statuses[0]})" [ "${statuses[0]}" = 1 ]
check "a broken pipe ends quietly" [ ! -s pipe-err.txt ]
rm -f zeros.bin pipe-err.txt

# file names in any language, both ways (under Wine through the UTF-16 file functions)
printf 'Hello' > 'текст.txt'
run encode 'текст.txt' -o '日本.bin'
check "encode reads текст.txt and writes 日本.bin" [ "$status" = 0 -a "$(od -An -tx1 '日本.bin' | tr -d ' \n')" = "$(printf 'Hello' | q encode | od -An -tx1 | tr -d ' \n')" ]
run encode 'Grüße.txt'
check "a message names Grüße.txt in UTF-8" grep -qxE "quorlinde: Grüße.txt: cannot open: $not_found" <<<"$stderr"
rm -f 'текст.txt' '日本.bin'

# bad usage: exit 2
for usage in "" "encode --bogus" "frobnicate" "rc" "rc catalog.txt" "encode a b" "rc catalog.txt -o -"; do
  run $usage
  check "usage error '$usage' exits 2" [ "$status" = 2 ]
  check "usage error '$usage' says so" grep -q '^quorlinde: ' err.txt
done
for command in "" encode decode inspect table rc; do
  run $command --help
  check "'$command --help' exits 0" [ "$status" = 0 ]
  check "'$command --help' prints usage" grep -q 'Usage:' out.bin
done

# rc: one .bin per text and a script naming them
rm -f ./*.bin ./*.txt
mkdir res
printf '# sample\n1 Hello\n\n-1999 a\n63535 Don'"'"'t.\n' > catalog.txt
run rc catalog.txt -o res/texts.rc
check "rc succeeds" [ "$status" = 0 ]
check "rc writes the script and one file per text" [ "$(ls res | tr '\n' ' ')" = "texts-1.bin texts-2001.bin texts-65535.bin texts.rc " ]
check "the script names each file with its identifier" [ "$(grep '^[0-9]' res/texts.rc | cut -d' ' -f1-3)" = '2001 RCDATA "texts-2001.bin"
1 RCDATA "texts-1.bin"
65535 RCDATA "texts-65535.bin"' ]
check "each file decodes to its text" [ "$(q decode res/texts-65535.bin)" = "Don't." ]

# rc again: an unchanged catalog leaves every file as it was, time stamp and all; a changed
# text replaces its own file and the script, whose line for it carries the file's digest (a
# build sees the script change and compiles the resources again), and nothing else.
times() { find res -type f -printf '%p %T@\n' | sort; }
run rc catalog.txt -o res/texts.rc --header res/texts.h
run rc catalog.txt -o res/texts.rc --header res/texts.h
with_header=$(times); sleep 0.05
run rc catalog.txt -o res/texts.rc --header res/texts.h
check "rc of an unchanged catalog touches no file" [ "$status" = 0 -a "$(times)" = "$with_header" ]
sed -i 's/^1 Hello$/1 World/' catalog.txt
run rc catalog.txt -o res/texts.rc --header res/texts.h
check "a changed text replaces its file only ($(diff <(echo "$with_header") <(times) | grep -c '^>') changed)" \
  [ "$(diff <(echo "$with_header") <(times) | grep '^>' | cut -d' ' -f2 | tr '\n' ' ')" = "res/texts-2001.bin res/texts.rc " ]
check "and the file holds the new text" [ "$(q decode res/texts-2001.bin)" = World ]
rm -f res/texts.h

# A text removed from the catalog takes its file with it; a file the script never named stays.
printf 'mine' > res/mine-2005.bin
sed -i '/^-1999 /d' catalog.txt
run rc catalog.txt -o res/texts.rc
check "a removed text's file goes with it, and no other" \
  [ "$status" = 0 -a "$(ls res | tr '\n' ' ')" = "mine-2005.bin texts-2001.bin texts-65535.bin texts.rc " ]

# --also: each other catalog counts once, however often it is named.
printf '1 Dup\n' > also.txt
run rc catalog.txt -o res/texts.rc --also also.txt also.txt ./also.txt
check "a catalog named thrice in --also is read once" [ "$status" = 1 -a "$(grep -c 'is also in' <<<"$stderr")" = 1 ]

# A header named like the package's own would hide quorlinde.h and share its names.
before=$(ls res)
run rc catalog.txt -o res/texts.rc --header res/Quorlinde.h
check "a header named like the package's is refused as bad usage" [ "$status" = 2 ] && grep -q "start with 'quorlinde'" <<<"$stderr"
check "and nothing is written" [ "$(ls res)" = "$before" ]

# A path can neither end the header's opening comment nor open a comment inside it: the
# header compiles with every warning an error.
if [ ${#runner[@]} = 0 ]; then
  mkdir -p 'odd*/*dir' res2
  printf '1 Hi\n' > 'odd*/*dir/texts.catalog'
  run rc 'odd*/*dir/texts.catalog' -o res2/texts.rc --header res2/texts.h
  printf '#include "texts.h"\nunsigned count = TEXTS_TEXT_COUNT;\n' > use.c
  check "a header from a path holding '*/' and '/*' compiles" cc -Wall -Wextra -Werror -fsyntax-only -Ires2 use.c
fi

printf '1 Fine\n1 Twice\n70000 Far\n2\n3 Two words\n' > bad.txt
mkdir bad
run rc bad.txt -o bad/texts.rc
check "rc of a bad catalog exits 1" [ "$status" = 1 ]
check "rc reports every error of the catalog" [ "$stderr" = "quorlinde: bad.txt:2:1: duplicate set number 1 (first on line 1)
quorlinde: bad.txt:3:1: set number 70000 gives resource identifier outside 1 to 65535 (set numbers run from -1999 to 63535)
quorlinde: bad.txt:4:2: set number 2 has no text
quorlinde: bad.txt:5:6: character U+0020 ' ' has no fragment: write '-' instead of a space
quorlinde: note: a text may hold the letters a-z and A-Z, '-', ''', '\`' and '.' only" ]
run --diagnostics-format msvc rc bad.txt -o bad/texts.rc
check "--diagnostics-format msvc gives Visual Studio's form, with a number per kind of error" [ "$status" = 1 -a "$stderr" = "bad.txt(2,1): error QL0004: duplicate set number 1 (first on line 1)
bad.txt(3,1): error QL0003: set number 70000 gives resource identifier outside 1 to 65535 (set numbers run from -1999 to 63535)
bad.txt(4,2): error QL0005: set number 2 has no text
bad.txt(5,6): error QL0001: character U+0020 ' ' has no fragment: write '-' instead of a space
quorlinde : note: a text may hold the letters a-z and A-Z, '-', ''', '\`' and '.' only" ]
run rc missing.txt -o bad/texts.rc --diagnostics-format msvc
check "and for failures without a place" grep -qE "^quorlinde : error QL0100: missing.txt: cannot open: $not_found" <<<"$stderr"
printf '1 Caf\xc3\xa9-ol\xc3\xa9\n' > accents.txt
run rc accents.txt -o bad/texts.rc
check "a character beyond ASCII is one character, in the message and the column" [ "$(head -n 2 <<<"$stderr")" = "quorlinde: accents.txt:1:6: character U+00E9 'é' has no fragment
quorlinde: accents.txt:1:10: character U+00E9 'é' has no fragment" ]
check "rc of a bad catalog writes no file" [ -z "$(ls -A bad)" ]
run rc catalog.txt -o no-such-folder/texts.rc
check "rc into a missing folder exits 1" [ "$status" = 1 ]
check "and leaves nothing behind" [ ! -e no-such-folder ]

finish
