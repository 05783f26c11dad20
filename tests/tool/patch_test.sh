#!/usr/bin/env bash
# quorlinde patch on programs built here with mingw-w64: extract, edit, patch and extract
# again give the edited catalog, in every language; every other resource (icons, version
# information, a string table, named resources) keeps its bytes and language; programs with
# symbols (not stripped: sections after the resources), with the resources in the middle and
# at the end all come out valid (the checksum is Windows' own, under Wine). A patched x64
# program shows its new texts with the x64 DLL under Wine, also in German for German users;
# a patched 32-bit program's texts come out of the 32-bit DLL in the emulator. Signed
# programs, damaged programs and bad catalogs are refused, and nothing is written then; a dry
# run lists the changes and writes nothing.
# With REFERENCE_TOOL (the Windows tool, run by RUNNER, against the Linux tool), every
# program the tool writes is the reference tool's, byte for byte, and so is every catalog it
# extracts, its dry run's list, and its status and messages when it refuses.
#
# usage: patch_test.sh QUORLINDE RESOURCE_LISTING SOURCE_ROOT DLL_TOKEN WIN32_BUILD WIN64_BUILD EMULATED_HOST
#                      [REFERENCE_TOOL RUNNER...]   (a runner such as Wine goes before QUORLINDE)
set -u
tool=$(realpath "$1") listing=$(realpath "$2") root=$3 token=$4 win32=$5 win64=$6 emulated_host=$7
reference=
[ $# -ge 8 ] && reference=$(realpath "$8")
runner=("${@:9}")
. "$root/tests/support/shell_checks.sh"
cd "$work"
q() { "${runner[@]}" "$tool" "$@"; }
# as_reference WHAT STATUS ARGUMENT...: with a reference tool, `reference ARGUMENT...` exits
# with STATUS too, and writes the standard output and error that the tool under test left in
# out.txt and err.txt. Without one, nothing.
as_reference() {
  [ -n "$reference" ] || return 0
  local what=$1 status=$2; shift 2
  "$reference" "$@" >reference-out.txt 2>reference-err.txt
  local reference_status=$?
  check "$what: the reference tool's status too ($status, and $reference_status)" [ "$status" = "$reference_status" ]
  check "$what: and its output" cmp -s out.txt reference-out.txt
  check "$what: and its messages ($(diff err.txt reference-err.txt | head -n 4))" cmp -s err.txt reference-err.txt
}
# same_file WHAT FILE ARGUMENT...: with a reference tool, the file it writes for
# `ARGUMENT... -o reference.file` is FILE, byte for byte. Without one, nothing.
same_file() {
  [ -n "$reference" ] || return 0
  local what=$1 file=$2; shift 2
  rm -f reference.file
  "$reference" "$@" -o reference.file >/dev/null 2>&1
  check "$what: the reference tool writes the same file" cmp -s "$file" reference.file
}
wine() { "$root/tests/wine/run-under-wine.sh" "$root/build/wineprefix" "$@" | tr -d '\r'; }
without_heading() { grep -v '^# Texts extracted\|^# Every language' "$1"; }
# The resources that are no texts: every one but RCDATA 2001..65535 and 1..2000.
others() { "$listing" "$1" | grep -v '^10 [0-9]* '; }

# --- The programs: texts from a catalog, an icon, version information, a string table, a
# named resource, and a host that shows every text through Quorlinde.dll.
printf '1 Welcome.\n2 Quorlinde\n\nlanguage en-US\n3 Goodbye.\n\nlanguage de-DE\n3 Auf-Wiedersehen.\n' > texts.catalog
q rc texts.catalog -o texts.rc
python3 - <<'PYTHON'
import struct
# A 1x1 icon, 32 bits per pixel: directory, entry, bitmap header, one pixel, mask.
bitmap = struct.pack('<IiiHHIIiiII', 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0) + b'\x11\x22\x33\xff' + b'\0\0\0\0'
with open('app.ico', 'wb') as f:
    f.write(struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', 1, 1, 0, 0, 1, 32, len(bitmap), 22) + bitmap)
PYTHON
cat >> texts.rc <<'RC'
LANGUAGE 9, 1
1 ICON "app.ico"
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 1,2,3,4
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "Patched greeter"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
STRINGTABLE
BEGIN
  7 "a string table stays"
END
NOTES RCDATA { "named data stays" }
RC
cat > show.c <<'C'
#include <windows.h>
#include <stdio.h>
#include <string.h>
/* Prints "<set number><TAB><text>" for each text the program holds, as Quorlinde.dll
 * expands it. */
typedef void (WINAPI *LoadStringsCall)(HMODULE, int, char *, DWORD);
static LoadStringsCall loadStrings;
static char text[4 * 65536 + 1];
static BOOL CALLBACK Show(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR unused) {
    (void)type; (void)unused;
    if (!IS_INTRESOURCE(name)) return TRUE;
    memset(text, 0, sizeof text);
    loadStrings(module, (int)(ULONG_PTR)name - 2000, text, TOKEN);
    printf("%d\t%s\n", (int)(ULONG_PTR)name - 2000, text);
    return TRUE;
}
int main(void) {
    HMODULE dll = LoadLibraryA("Quorlinde.dll");
    loadStrings = dll ? (LoadStringsCall)GetProcAddress(dll, "LoadStrings") : NULL;
    if (!loadStrings) { fprintf(stderr, "show: no LoadStrings\n"); return 1; }
    return EnumResourceNamesA(GetModuleHandleA(NULL), RT_RCDATA, Show, 0) ? 0 : 1;
}
C
cat > checksum.c <<'C'
#include <windows.h>
#include <imagehlp.h>
#include <stdio.h>
/* Prints, for each program named, the checksum its header states and the one Windows computes. */
int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        DWORD stated = 0, computed = 0;
        if (MapFileAndCheckSumA(argv[i], &stated, &computed) != CHECKSUM_SUCCESS) return 2;
        printf("%s %08lX %08lX\n", argv[i], stated, computed);
    }
    return 0;
}
C
# build TARGET OUTPUT FLAGS...: the host with the texts, for TARGET (i686 or x86_64).
build() {
  local target=$1 output=$2; shift 2
  "$target-w64-mingw32-windres" texts.rc -O coff -o "texts-$target.o" &&
    "$target-w64-mingw32-gcc" -DTOKEN="${token}u" "$@" show.c "texts-$target.o" -o "$output"
}
check "the x64 program with symbols builds" build x86_64 symbols.exe -g
check "the x64 program stripped builds" build x86_64 stripped.exe -s
check "the x64 program with its resources last builds" build x86_64 last.exe -s -Wl,--disable-reloc-section
check "the x86 program builds" build i686 x86.exe -s
check "the checksum reader builds" x86_64-w64-mingw32-gcc -O2 checksum.c -limagehlp -o checksum.exe
cp "$win64/Quorlinde.dll" .

section_names() { x86_64-w64-mingw32-objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ {print $2}' | tr '\n' ' '; }
check "the program with symbols has sections after its resources" grep -q '\.rsrc .*\.debug' <<<"$(section_names symbols.exe)"
check "the stripped program has relocations after its resources" grep -q '\.rsrc \.reloc' <<<"$(section_names stripped.exe)"
check "the last program ends with its resources" grep -q '\.rsrc $' <<<"$(section_names last.exe)"

# --- extract, edit, patch, extract: each program, each time with longer texts (the
# resources grow) and then shorter ones (they shrink).
# Longer: a text longer than the resource sections' room in the file (512 bytes).
long_text="Last$(printf -- '-tion%.0s' $(seq 600))."
edit_longer() {
  sed -e "/^1 /a 4 $long_text" -e 's/^1 Welcome\./1 Welcome-to-the-patched-program-with-a-much-longer-greeting-than-before./' \
      -e 's/^3 Auf-Wiedersehen\./3 Auf-Wiedersehen-und-bis-bald./' -e '/^2 /d' "$1"
  printf '\nlanguage fr-FR\n3 Au-revoir.\n'
}
edit_shorter() { printf '1 Hi.\n\nlanguage de-DE\n3 Tschau.\n'; }
# The longer texts are longer than any the programs hold: only with --allow-longer.
allow_longer=--allow-longer allow_shorter=
for program in symbols stripped last x86; do
  q extract "$program.exe" -o "$program.catalog"
  same_file "$program: extract" "$program.catalog" extract "$program.exe"
  for edit in longer shorter; do
    "edit_$edit" "$program.catalog" > "$program-$edit.catalog"
    allow=allow_$edit
    q patch "$program.exe" "$program-$edit.catalog" -o "$program-$edit.exe" ${!allow} 2>err.txt
    check "$program, $edit texts: patch exits 0 ($(cat err.txt))" [ $? = 0 ]
    same_file "$program, $edit texts" "$program-$edit.exe" patch "$program.exe" "$program-$edit.catalog" ${!allow}
    q extract "$program-$edit.exe" -o back.catalog
    check "$program, $edit texts: extract gives back the edited catalog" \
      [ "$(without_heading back.catalog | grep -v '^$')" = "$(without_heading "$program-$edit.catalog" | grep -v '^$')" ]
    check "$program, $edit texts: every other resource keeps its bytes and language" \
      [ "$(others "$program-$edit.exe")" = "$(others "$program.exe")" ]
    check "$program, $edit texts: the version information and the icon are still there" \
      [ "$(others "$program-$edit.exe" | awk '{print $1}' | LC_ALL=C sort -u | tr '\n' ' ')" = "10 14 16 3 6 " ]
  done
done
check "the program with symbols keeps them" \
  [ "$(x86_64-w64-mingw32-nm symbols-longer.exe | md5sum)" = "$(x86_64-w64-mingw32-nm symbols.exe | md5sum)" ]
check "the program with symbols gets a new last section" grep -q '\.debug_[a-z]* \.rsrc2 $' <<<"$(section_names symbols-longer.exe)"
check "the program with its resources last keeps one resource section" [ "$(section_names last-longer.exe)" = "$(section_names last.exe)" ]
check "and grows with them" [ "$(stat -c %s last-longer.exe)" -gt "$(stat -c %s last.exe)" ]
check "and shrinks with them" [ "$(stat -c %s last-shorter.exe)" -le "$(stat -c %s last.exe)" ]
check "a shorter patch of the stripped program stays in its section" [ "$(section_names stripped-shorter.exe)" = "$(section_names stripped.exe)" ]

# --- Under Wine: valid programs with Windows' checksum, showing their new texts.
# One Wine run for every program: each line "<program> <stated> <computed>".
wine checksum.exe symbols-longer.exe stripped-longer.exe last-longer.exe last-shorter.exe > sums.txt
check "Windows reads the checksum of every patched program" [ "$(wc -l < sums.txt)" = 4 ]
while read -r program stated computed; do
  check "$program: the checksum is the one Windows computes ($stated $computed)" [ "$stated" = "$computed" ]
done < sums.txt
expected_c=$(printf '1\tWelcome-to-the-patched-program-with-a-much-longer-greeting-than-before.\n3\tGoodbye.\n4\t%s' "$long_text")
expected_de=$(printf '1\tWelcome-to-the-patched-program-with-a-much-longer-greeting-than-before.\n3\tAuf-Wiedersehen-und-bis-bald.\n4\t%s' "$long_text")
for program in symbols-longer last-longer; do
  check "$program shows its new texts under Wine with the x64 DLL" [ "$(wine "$program.exe")" = "$expected_c" ]
done
check "a patched program shows its German text to a German user" \
  [ "$(QUORLINDE_WINE_LOCALE=de_DE.UTF-8 wine stripped-longer.exe)" = "$expected_de" ]
# The 32-bit program in the emulator: its first language of each text (the neutral one here).
check "the patched 32-bit program's texts come out of the 32-bit DLL in the emulator" \
  [ "$("$emulated_host" --token "$token" "$win32/Quorlinde.dll" x86-shorter.exe)" = "$(printf '1\tHi.\n3\tTschau.')" ]

# --- The unedited catalog changes not one byte; an installer's payload appended to the
# program stays right after its sections when the texts grow.
q patch stripped.exe stripped.catalog -o same.exe 2>err.txt
check "the unedited catalog writes the program as it was ($(cat err.txt))" cmp -s same.exe stripped.exe
printf 'PAYLOAD-AT-THE-END-OF-THE-SECTIONS' > payload.bin
cat stripped.exe payload.bin > installer.exe
q patch installer.exe stripped-longer.catalog -o installer-longer.exe --allow-longer --dry-run >out.txt 2>err.txt
check "a dry run says the overlay moves" grep -q '; the 34 bytes of data after the last section (an overlay) move behind the new section' out.txt
q patch installer.exe stripped-longer.catalog -o installer-longer.exe --allow-longer 2>err.txt
check "and so does the patch" grep -q 'note: installer.exe: the 34 bytes of data after the last section' err.txt
sections_end() {
  python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
count, optional = struct.unpack_from("<HxxxxxxxxxxxxH", d, pe + 6)
table = pe + 24 + optional
print(max(sum(struct.unpack_from("<II", d, table + 40 * k + 16)) for k in range(count)))' "$1"
}
check "the payload follows the new last section" \
  [ "$(tail -c +$(($(sections_end installer-longer.exe) + 1)) installer-longer.exe)" = "$(cat payload.bin)" ]
q patch stripped.exe stripped-longer.catalog -o refused.exe >out.txt 2>err.txt
status=$?
check "a text longer than every text the program holds is refused" [ $status = 1 ]
as_reference "a longer text" $status patch stripped.exe stripped-longer.catalog -o refused.exe
check "and nothing is written" [ ! -e refused.exe ]
check "with each such text named and why ($(head -c 300 err.txt))" \
  grep -q "stripped.exe: set 4 neutral has [0-9]* characters, more than the longest text the program holds" err.txt
check "and what to give" grep -q 'overrun them: nothing written. Give --allow-longer' err.txt

# --- In place, only when asked; a dry run writes nothing.
cp last.exe inplace.exe && chmod 750 inplace.exe
# Under Wine the program is hidden: what Windows keeps of a replaced file is its attributes
# (and access list), not a Unix mode, which Wine maps access lists to only roughly.
[ ${#runner[@]} = 0 ] || "${runner[@]}" cmd /c attrib +h inplace.exe
q patch inplace.exe last-shorter.catalog >out.txt 2>err.txt
status=$?
check "without -o or --in-place patch is bad usage" [ $status = 2 ]
check "and says what to give" grep -q 'give its file name with -o, or --in-place' err.txt
as_reference "without -o or --in-place" $status patch inplace.exe last-shorter.catalog
q patch inplace.exe last-shorter.catalog -o - >out.txt 2>err.txt
status=$?
check "patch never writes a program to standard output" [ $status = 2 ]
as_reference "-o -" $status patch inplace.exe last-shorter.catalog -o -
q patch inplace.exe last-shorter.catalog -o out.exe --in-place >out.txt 2>err.txt
status=$?
check "-o with --in-place is bad usage" [ $status = 2 ]
as_reference "-o with --in-place" $status patch inplace.exe last-shorter.catalog -o out.exe --in-place
check "and nothing was written" [ ! -e out.exe ]
check "and the program is as it was" cmp -s inplace.exe last.exe
q patch inplace.exe last-shorter.catalog --in-place
check "--in-place replaces the program" cmp -s inplace.exe last-shorter.exe
if [ ${#runner[@]} = 0 ]; then
  check "and keeps its mode" [ "$(stat -c %a inplace.exe)" = 750 ]
else
  check "and keeps its attributes (hidden)" grep -q '^A *H ' <("${runner[@]}" cmd /c attrib inplace.exe)
fi
cp last.exe inplace.exe
q patch inplace.exe last-shorter.catalog -o inplace.exe
check "-o PROGRAM replaces it too" cmp -s inplace.exe last-shorter.exe
q patch last.exe last.catalog -o last.catalog >out.txt 2>err.txt
status=$?
check "an output that is the catalog is refused" [ $status = 2 ]
as_reference "an output that is the catalog" $status patch last.exe last.catalog -o last.catalog
check "and the catalog is as it was" [ "$(head -c 1 last.catalog)" = '#' ]

q patch last.exe last-longer.catalog -o dry.exe --dry-run --allow-longer >out.txt 2>err.txt
status=$?
check "a dry run exits 0 ($(cat err.txt))" [ $status = 0 ]
as_reference "a dry run" $status patch last.exe last-longer.catalog -o dry.exe --dry-run --allow-longer
check "and writes no program" [ ! -e dry.exe ]
check "and lists what would change, per set and language" [ "$(cat out.txt)" = "last.exe: 2 added, 2 replaced, 1 removed, 1 unchanged; the resources would be rebuilt in place in .rsrc
  replaced  set 1 neutral: Welcome. -> Welcome-to-the-patched-program-with-a-much-longer-greeting-than-before.
  removed   set 2 neutral: Quorlinde
  replaced  set 3 de-DE: Auf-Wiedersehen. -> Auf-Wiedersehen-und-bis-bald.
  added     set 3 fr-FR: Au-revoir.
  added     set 4 neutral: $long_text" ] || cat out.txt >&2

# --- Signed programs: refused, unless the signature is to go.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=patch-test >/dev/null 2>&1
osslsigncode sign -certs cert.pem -key key.pem -in stripped.exe -out signed.exe >/dev/null 2>&1
check "the signed fixture is signed" [ "$(x86_64-w64-mingw32-objdump -p signed.exe | awk '/Security Directory/ {print $3}')" != 00000000 ]
q patch signed.exe stripped-longer.catalog -o unsigned.exe --allow-longer >out.txt 2>err.txt
status=$?
check "a signed program is refused" [ $status = 1 ]
as_reference "a signed program" $status patch signed.exe stripped-longer.catalog -o unsigned.exe --allow-longer
check "and nothing is written" [ ! -e unsigned.exe ]
check "and the message says why and what to do" grep -q 'signed.exe: the program is digitally signed.*--remove-signature' err.txt
q patch signed.exe stripped-longer.catalog -o unsigned.exe --remove-signature --allow-longer 2>err.txt
check "with --remove-signature it is patched ($(cat err.txt))" [ $? = 0 ]
security() { x86_64-w64-mingw32-objdump -p "$1" | grep 'Security Directory'; }
check "without a security directory" [ "$(security unsigned.exe)" = "$(security stripped.exe)" ]
# The certificates ended the file: the result is the unsigned program patched, byte for byte.
check "and the certificates dropped from its end" cmp -s unsigned.exe stripped-longer.exe
check "and its texts are the catalog's" [ "$(wine unsigned.exe | head -n 1)" = "$(head -n 1 <<<"$expected_c")" ]

# --- Damaged programs and bad catalogs: refused with a reason, nothing written.
head -c 700 stripped.exe > cut.exe
printf 'MZ not a program' > text.exe
python3 - <<'PYTHON'
import struct
data = bytearray(open('stripped.exe', 'rb').read())
pe = struct.unpack_from('<I', data, 0x3C)[0]
optional = pe + 24
# The resource directory pointing far past every section.
struct.pack_into('<I', data, optional + 112 + 16, 0x7FFF0000)
open('lost.exe', 'wb').write(data)
PYTHON
for damaged in cut text lost; do
  q patch "$damaged.exe" stripped-longer.catalog -o out.exe >out.txt 2>err.txt
  status=$?
  check "the damaged program $damaged.exe is refused" [ $status = 1 ]
  as_reference "the damaged program $damaged.exe" $status patch "$damaged.exe" stripped-longer.catalog -o out.exe
  check "and nothing is written" [ ! -e out.exe ]
  check "with a reason naming it ($(cat err.txt))" grep -q "^quorlinde: $damaged.exe: ." err.txt
done
printf '1 Fine\n1 Twice\n' > bad.catalog
q patch stripped.exe bad.catalog -o out.exe >out.txt 2>err.txt
status=$?
check "a bad catalog is refused" [ $status = 1 ]
as_reference "a bad catalog" $status patch stripped.exe bad.catalog -o out.exe
check "and nothing is written" [ ! -e out.exe ]
check "and reported as rc reports it" grep -q '^quorlinde: bad.catalog:2:1: duplicate set number 1' err.txt

finish
