#!/usr/bin/env bash
# quorlinde dll and host --write-dll: a DLL for any token without a compiler. The DLL written
# for a token is byte for byte the one a configure and build with that token makes (each
# Windows preset, built here in a build root of its own), and so are its import libraries;
# host reads the token back from it; odd and malformed tokens and unknown machines are
# refused with a reason and nothing written; --write-dll writes the DLL for a program's
# machine when its calls agree on a token, and refuses when they do not. dll --observe writes
# the observing build alone, which host reports as such and --dll refuses for any program.
# With NATIVE_BUILD, the Windows presets are configured and built again with another token
# to compare with, and the package installed from NATIVE_BUILD writes the same DLLs from its
# own layout; with REFERENCE_TOOL (a tool those checks passed for), the files are compared
# with the ones it writes instead.
#
# usage: dll_test.sh QUORLINDE SOURCE_DIR NATIVE_BUILD|- REFERENCE_TOOL|- [RUNNER...]
#        (a runner such as Wine goes before the tool)
set -u
[ $# -ge 4 ] || { echo "$(basename "$0"): 4 arguments at least, as its usage line says" >&2; exit 2; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$(cd "$2" && pwd) native_build=$3 reference_tool=$4
[ "$native_build" = - ] || native_build=$(cd "$native_build" && pwd)
[ "$reference_tool" = - ] || reference_tool=$(cd "$(dirname "$reference_tool")" && pwd)/$(basename "$reference_tool")
shift 4
runner=("$@")
. "$(dirname "$0")/../support/shell_checks.sh"
cd "$work"
q() { "${runner[@]}" "$tool" "$@"; }
# accepted DLL: the machine and the token that host reads from the DLL.
accepted() {
  q host --json "$1" | python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["machine"], r["accepted_token"], r["is_quorlinde_dll"])'
}
hex() { printf '0x%08X' "$(($1))"; }
same_libraries() { cmp -s "$1/Quorlinde.lib" "$2/Quorlinde.lib" && cmp -s "$1/libQuorlinde.dll.a" "$2/libQuorlinde.dll.a"; }
preset_of() { case $1 in x86) echo win32 ;; x64) echo win64 ;; arm64) echo winarm64 ;; esac; }

# Every machine and tokens at the edges (0 and small values are the ones an immediate would
# encode differently); host reads each back.
for machine in x86 x64 arm64; do
  for token in 0 2 0xFFFFFFFE 0x2468ACE0; do
    out=dll-$machine-$token
    q dll --token $token --machine $machine -o $out >out.txt 2>err.txt
    check "$machine, token $token: written (status $?: $(tr -d '\r' <err.txt))" \
      [ "$(ls $out 2>/dev/null | paste -sd ' ')" = "Quorlinde.dll Quorlinde.lib libQuorlinde.dll.a" ]
    check "$machine, token $token: host reads it back" [ "$(accepted $out/Quorlinde.dll)" = "$machine $(hex $token) True" ]
    check "$machine, token $token: it says what it wrote" \
      [ "$(tr -d '\r' <out.txt)" = "Written to $out: Quorlinde.dll for $machine accepting token $(hex $token), Quorlinde.lib and libQuorlinde.dll.a." ]
  done
  check "$machine: the import libraries do not depend on the token" same_libraries dll-$machine-0 dll-$machine-0xFFFFFFFE
  differing=$(cmp -l dll-$machine-0/Quorlinde.dll dll-$machine-0xFFFFFFFE/Quorlinde.dll | wc -l)
  check "$machine: DLLs for two tokens differ in the token and the checksum alone ($differing bytes)" [ "$differing" -le 8 ]
done
q dll --token 0x2468ACE0 -o default-machine >/dev/null 2>&1
check "the machine is x64 unless given" [ "$(accepted default-machine/Quorlinde.dll)" = "x64 0x2468ACE0 True" ]
q dll --token 0x2468ACE0 --machine x86 -o dll-x64-0x2468ACE0 >/dev/null 2>&1
check "an existing folder's files are replaced" [ "$(accepted dll-x64-0x2468ACE0/Quorlinde.dll)" = "x86 0x2468ACE0 True" ]

# The observing build: Quorlinde.dll alone, for each machine, which host knows for what it is.
observing() {
  q host --json "$1" | python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["machine"], r.get("observing_dll"), r["accepted_token"])'
}
for machine in x86 x64 arm64; do
  q dll --observe --machine $machine -o observe-$machine >out.txt 2>err.txt
  check "$machine, --observe: Quorlinde.dll alone (status $?: $(tr -d '\r' <err.txt))" \
    [ "$(ls observe-$machine 2>/dev/null | paste -sd ' ')" = "Quorlinde.dll" ]
  check "$machine, --observe: host reports an observing build, no token" [ "$(observing observe-$machine/Quorlinde.dll)" = "$machine True None" ]
  check "$machine, --observe: it says what it wrote" grep -q "^Written to observe-$machine: the observing build of Quorlinde.dll for $machine, NOT FOR RELEASE" out.txt
  check "$machine, --observe: the summary says it is not for release" \
    grep -q ", an observing build of Quorlinde.dll, NOT FOR RELEASE$" <(q host observe-$machine/Quorlinde.dll)
done

# Refused: bad usage (status 2), a reason, and no folder made.
refused() {  # refused DESCRIPTION MESSAGE_PATTERN ARGUMENTS...
  local what=$1 pattern=$2; shift 2
  q "$@" -o refused >out.txt 2>err.txt
  local status=$?
  check "$what: status 2 ($status)" [ $status = 2 ]
  check "$what: says why ($(head -n 1 err.txt | tr -d '\r'))" grep -Eq "$pattern" err.txt
  check "$what: writes nothing" [ ! -e refused ]
}
refused "an odd token" "the token 0x00000003 is odd: .*so give 0x00000002" dll --token 3 --machine x86
refused "a token of 33 bits" "the token '0x100000000' does not fit in 32 bits" dll --token 0x100000000
refused "a token that is no number" "the token '12ab' is not a number" dll --token 12ab
refused "a negative token" "the token '-2' is not a number" dll --token=-2
refused "a token with a leading zero" "the token '010' starts with 0: this tool and CMake read it as decimal 10, C as octal 8" \
  dll --token 010
# "-" is standard output elsewhere: no folder of that name is made.
q dll --token 2 -o - >out.txt 2>err.txt
status=$?
check "-o -: refused with status 2 ($status)" [ $status = 2 ]
check "-o -: says why ($(head -n 1 err.txt | tr -d '\r'))" grep -q "would write a folder named '-'" err.txt
check "-o -: makes no folder named -" [ ! -e ./- ]

refused "an unknown machine" "unknown machine 'ia64': give x86, x64 or arm64" dll --token 2 --machine ia64
refused "no token" "give --token with the caller token the DLL accepts, or --observe" dll --machine x86
refused "a token and --observe" "token excludes --observe" dll --observe --token 2

# Output folders: a missing parent and a file in the folder's place fail (status 1) and
# leave nothing behind.
q dll --token 2 -o missing/parent/out >/dev/null 2>err.txt
check "a folder whose parent is missing: status 1, nothing made" [ $? = 1 -a ! -e missing ]
echo keep > a-file
q dll --token 2 -o a-file >/dev/null 2>err.txt
check "a file in the folder's place: status 1, kept" [ $? = 1 -a "$(cat a-file)" = keep ]
check "and says so" grep -q "a-file: cannot make the folder: it exists and is not a folder" err.txt

# host --write-dll: the calls of this x86 program agree on 0x1234ABCE (with the low bit
# either way); the DLL written accepts it.
printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64]; HMODULE m = GetModuleHandleA(0);\n LoadStrings(m, 1, b, 0x1234ABCEu); LoadStrings(m, 2, b, 0x1234ABCFu); return b[0]; }\n' > agree.c
i686-w64-mingw32-gcc -O2 -I"$source_dir/include" -o forms.exe agree.c dll-x86-0/libQuorlinde.dll.a
q host forms.exe --write-dll forms-dll >summary.txt 2>err.txt
check "--write-dll on a program with a token: status 0 ($(tr -d '\r' <err.txt))" [ $? = 0 ]
check "it writes the DLL for the program's machine and token" [ "$(accepted forms-dll/Quorlinde.dll)" = "x86 0x1234ABCE True" ]
check "the same files as dll writes" cmp -s forms-dll/Quorlinde.lib dll-x86-0/Quorlinde.lib
check "the summary says where" grep -q "^Written to forms-dll: Quorlinde.dll for x86 accepting token 0x1234ABCE," summary.txt
# The observing build accepts the program's calls too, but is never a release DLL.
q host forms.exe --dll observe-x86/Quorlinde.dll >out.txt 2>err.txt
check "--dll refuses the observing build: status 1 ($?)" [ $? = 1 ]
check "and says why ($(tr -d '\r' <out.txt))" \
  grep -q "^observe-x86/Quorlinde.dll does not fit forms.exe: it is an observing build .*not for release" out.txt
printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64]; HMODULE m = GetModuleHandleA(0);\n LoadStrings(m, 1, b, 0x10u); LoadStrings(m, 2, b, 0x20u); return b[0]; }\n' > two.c
x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o two.exe two.c dll-x64-0/libQuorlinde.dll.a
q host two.exe --write-dll two-dll >summary.txt 2>err.txt
check "--write-dll on a program whose calls disagree: status 1" [ $? = 1 ]
check "it says why" grep -q "no DLL written to two-dll: tokens disagree" err.txt
check "it writes no folder" [ ! -e two-dll ]
check "and still reports" grep -q "^No single DLL matches" summary.txt
q host --json dll-arm64-2/Quorlinde.dll --write-dll from-dll >/dev/null 2>&1
check "--write-dll on a DLL writes one with its token" [ "$(accepted from-dll/Quorlinde.dll)" = "arm64 0x00000002 True" ]

# Byte for byte what a configure and build with the token makes, in a build root of its own
# (so no other build's token is asked), for each preset; a token other than the builds' here.
for machine in x86 x64 arm64; do
  [ "$native_build" != - ] || break
  preset=$(preset_of $machine)
  if ! (cd "$source_dir" && cmake --preset $preset -B "$work/root/$preset" -DQUORLINDE_BUILD_ROOT="$work/root" \
          -DQUORLINDE_CALLER_TOKEN=0 && cmake --build "$work/root/$preset" --target Quorlinde) >build.log 2>&1; then
    check "$preset: configures and builds with token 0 ($(tail -n 3 build.log))" false
    continue
  fi
  for file in Quorlinde.dll Quorlinde.lib libQuorlinde.dll.a; do
    check "$machine: $file is byte for byte what the $preset build with token 0 makes" \
      cmp "dll-$machine-0/$file" "root/$preset/$file"
  done
done

# The same files as the reference tool writes.
for machine in x86 x64 arm64; do
  [ "$reference_tool" != - ] || break
  "$reference_tool" dll --token 0 --machine $machine -o reference-$machine >/dev/null
  for file in Quorlinde.dll Quorlinde.lib libQuorlinde.dll.a; do
    check "$machine: $file is what the reference tool writes" cmp "dll-$machine-0/$file" "reference-$machine/$file"
  done
  "$reference_tool" dll --observe --machine $machine -o reference-observe-$machine >/dev/null
  check "$machine: the observing build is what the reference tool writes" \
    cmp observe-$machine/Quorlinde.dll reference-observe-$machine/Quorlinde.dll
done

# The installed package finds the DLLs in its own layout, <prefix>/x86 beside <prefix>/bin.
if [ "$native_build" != - ]; then
  cmake --install "$native_build" --prefix "$work/prefix" >/dev/null
  "$work/prefix/bin/quorlinde" dll --token 0 --machine x86 -o installed >/dev/null 2>err.txt
  check "the installed tool writes the DLL from its package ($(cat err.txt))" cmp -s installed/Quorlinde.dll dll-x86-0/Quorlinde.dll
  rm -rf "$work/prefix/x86"
  "$work/prefix/bin/quorlinde" dll --token 0 --machine x86 -o none >/dev/null 2>err.txt
  check "without its x86 folder it says where it looked" grep -q "this tool carries no Quorlinde.dll for x86: it looked in $work/prefix/x86 and $work/prefix/win32" err.txt
  "$work/prefix/bin/quorlinde" dll --observe --machine arm64 -o installed-observing >/dev/null 2>err.txt
  check "the installed tool writes the observing build from its package ($(cat err.txt))" \
    cmp -s installed-observing/Quorlinde.dll observe-arm64/Quorlinde.dll
  rm -rf "$work/prefix/arm64/observing"
  "$work/prefix/bin/quorlinde" dll --observe --machine arm64 -o none >/dev/null 2>err.txt
  check "without it, it says where it looked" \
    grep -q "this tool carries no observing/Quorlinde.dll for arm64: it looked in $work/prefix/arm64/observing and $work/prefix/winarm64/observing" err.txt
fi

finish
