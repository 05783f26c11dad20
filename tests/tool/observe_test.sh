#!/usr/bin/env bash
# quorlinde dll --observe and host --observed, end to end. Programs of the host table
# (host_programs/), built for x64, each run under Wine in a folder of its own: first beside
# the host table's recording stand-in Quorlinde.dll (recording_dll.c), the ground truth, then
# beside the observing build that `dll --observe` writes, with the same command line. Then:
#   - the tokens host --observed reports are the ones recorded, and as many calls;
#   - the verdict: one token (the code's confirmed, or the code's unknown) gives the DLL line,
#     and that DLL fits by host --dll --observed; tokens that disagree give no DLL; a file
#     whose token is not the code's is a conflict, with no DLL offered;
#   - a malformed file, one too large, and an endless FIFO are refused (status 1) with a reason;
#   - eight threads calling at once, over twelve pairs: every pair, and every call counted;
#   - host --dll refuses the observing build, whose version resource says it is not for release.
#
# usage: observe_test.sh QUORLINDE SOURCE_DIR WIN64_BUILD WINE_RUNNER WINE_PREFIX
set -u
[ $# -eq 5 ] || { echo "$(basename "$0"): 5 arguments expected, as its usage line says" >&2; exit 2; }
tool=$(realpath "$1") source_dir=$(realpath "$2") win64=$(realpath "$3") runner=$(realpath "$4") prefix=$(realpath -m "$5")
programs=$source_dir/tests/tool/host_programs
. "$(dirname "$0")/../support/shell_checks.sh"
cd "$work"

# The program, and the verdict its observation must give: a token for the DLL line, or none.
cases="loop 0x2468ACE0
low_bit 0x2468ACE0
run_time_name 0x2468ACE0
computed recorded
disagree none"

x86_64-w64-mingw32-gcc -O2 -shared -nostdlib -Wl,-e,DllMain -o recording.dll \
  "$programs/recording_dll.c" "$programs/recording_dll.def" -lkernel32 > recording.log 2>&1
check "the recording Quorlinde.dll builds ($(tail -1 recording.log))" [ -s recording.dll ]
"$tool" dll --observe -o observing > /dev/null 2> err.txt
check "dll --observe writes the x64 observing build ($(cat err.txt))" [ -s observing/Quorlinde.dll ]
[ -f "$prefix/system.reg" ] || "$runner" "$prefix" cmd /c exit > /dev/null 2>&1

# run PROGRAM DLL RECORD: runs PROGRAM.exe in its folder beside DLL as Quorlinde.dll, which
# writes RECORD there; its status in status-RECORD. A run that does not end well is tried once
# more, with a fresh RECORD (Wine under load now and then fails to start a program).
run() {
  local program=$1 dll=$2 record=$3 status
  cp "$dll" "$program/Quorlinde.dll"
  for _ in 1 2; do
    rm -f "$program/$record"
    (cd "$program" && QUORLINDE_RECORD=record.txt timeout 60 "$runner" "$prefix" "./$program.exe" > output.txt 2>&1)
    status=$?
    [ $status = 0 ] && break
  done
  echo $status > "$program/status-$record"
}

while read -r program _; do
  mkdir "$program"
  x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o "$program/$program.exe" "$programs/$program.c" \
    "$win64/libQuorlinde.dll.a" > "$program/build.log" 2>&1
  check "$program builds ($(tail -1 "$program/build.log"))" [ -s "$program/$program.exe" ]
  (run "$program" recording.dll record.txt; run "$program" observing/Quorlinde.dll Quorlinde.observed.txt) &
done <<< "$cases"
wait

# field JSON EXPRESSION: a value of host --json's report, as Python prints it.
field() { python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"; }

while read -r program expected; do
  cd "$work/$program"
  check "$program runs beside the recording DLL" [ "$(cat status-record.txt 2>/dev/null)" = 0 ]
  check "$program runs beside the observing DLL" [ "$(cat status-Quorlinde.observed.txt 2>/dev/null)" = 0 ]
  recorded=$(awk '{ print $1 }' record.txt 2>/dev/null | sort -u | paste -sd ' ')
  calls=$(wc -l < record.txt 2>/dev/null)
  "$tool" host --json "$program.exe" --observed Quorlinde.observed.txt > report.json 2> err.txt
  check "$program: host --observed reads the file ($(cat err.txt))" [ -s report.json ]
  observed=$(field report.json '" ".join(sorted(r["observed"]["tokens"]))')
  check "$program: the tokens observed are the ones recorded ($observed; $recorded)" [ -n "$recorded" -a "$observed" = "$recorded" ]
  check "$program: as many calls, all counted" [ "$(field report.json '(r["observed"]["calls"], r["observed"]["every_run_counted"])')" = "($calls, True)" ]
  "$tool" host "$program.exe" --observed Quorlinde.observed.txt > summary.txt
  if [ "$expected" = none ]; then
    check "$program: no DLL for tokens that disagree" [ "$(field report.json 'r["observed"]["accepted_token"]')" = None ]
    check "$program: the summary says so" grep -q "^No single DLL matches what was observed: the calls observed pass different tokens: " summary.txt
    continue
  fi
  [ "$expected" = recorded ] && expected=$(printf '0x%08X' $(( $(head -n 1 record.txt | awk '{ print $1 }') & ~1 )))
  check "$program: the DLL for $expected" [ "$(field report.json 'r["observed"]["accepted_token"]')" = "$expected" ]
  check "$program: the summary offers it" grep -qx "  quorlinde dll --token $expected --machine x64 -o DIR" <(sed -n '/^Observed/,$p' summary.txt)
  check "$program: the summary's check line names the program and the file" \
    grep -qx "then check it: quorlinde host $program.exe --dll DIR/Quorlinde.dll --observed Quorlinde.observed.txt" summary.txt
  rm -rf written
  "$tool" host "$program.exe" --observed Quorlinde.observed.txt --write-dll written > /dev/null 2>&1
  status=$?
  "$tool" host --json written/Quorlinde.dll > written.json 2>/dev/null
  check "$program: --write-dll beside --observed writes the DLL for $expected (status $status)" \
    [ "$(field written.json 'r["accepted_token"]')" = "$expected" ]
  code=$(field report.json 'r["accepted_token"]')
  if [ "$code" != None ]; then
    check "$program: the code's token confirmed" grep -q "^The calls observed confirm the token the code states.$" summary.txt
  fi
  "$tool" dll --token "$expected" --machine x64 -o matching > /dev/null
  "$tool" host "$program.exe" --dll matching/Quorlinde.dll --observed Quorlinde.observed.txt > fits.txt
  check "$program: that DLL fits the program and the calls observed (status $?)" \
    grep -q "^matching/Quorlinde.dll fits $program.exe and the calls observed in Quorlinde.observed.txt$" fits.txt
  "$tool" dll --token 0x0BAD0000 --machine x64 -o other > /dev/null
  "$tool" host "$program.exe" --dll other/Quorlinde.dll --observed Quorlinde.observed.txt > /dev/null
  check "$program: another token's DLL does not fit (status $?)" [ $? = 1 ]
done <<< "$cases"
cd "$work"

# Eight threads at once, each 2000 calls over the same twelve pairs: the table fills without a
# lock, so a pair may take two slots, but the file must name exactly the twelve, and the counts
# must add up to every call.
mkdir threads
cat > threads/threads.c <<'C'
#include <windows.h>
#include <quorlinde.h>
static DWORD WINAPI Calls(LPVOID unused) {
    char buffer[64];
    (void)unused;
    for (int i = 0; i < 2000; ++i) LoadStrings(GetModuleHandleA(NULL), i % 3, buffer, 0x100u + (DWORD)(i % 4));
    return 0;
}
int main(void) {
    HANDLE threads[8];
    for (int i = 0; i < 8; ++i) threads[i] = CreateThread(NULL, 0, Calls, NULL, 0, NULL);
    WaitForMultipleObjects(8, threads, TRUE, INFINITE);
    return 0;
}
C
x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o threads/threads.exe threads/threads.c "$win64/libQuorlinde.dll.a"
run threads observing/Quorlinde.dll Quorlinde.observed.txt
check "eight threads: the program runs" [ "$(cat threads/status-Quorlinde.observed.txt)" = 0 ]
"$tool" host --json threads/threads.exe --observed threads/Quorlinde.observed.txt > threads.json
check "eight threads: every call counted" [ "$(field threads.json '(r["observed"]["calls"], r["observed"]["every_run_counted"])')" = "(16000, True)" ]
check "eight threads: exactly the twelve pairs" [ "$(field threads.json 'sorted((p["set"], p["token"]) for p in r["observed"]["pairs"])')" = \
  "$(python3 -c 'print(sorted((i % 3, "0x%08X" % (0x100 + i % 4)) for i in range(12)))')" ]

# The code states 0x2468ACE0 for loop.exe; a file that says otherwise is a conflict.
printf 'seen 1 0x00001000\ncalls 1 0x00001000 2\n' > conflict.txt
"$tool" host loop/loop.exe --observed conflict.txt > summary.txt
check "a token observed that is not the code's: a conflict" grep -q "^CONFLICT: the code states token 0x2468ACE0, but the calls observed pass 0x00001000" summary.txt
check "and no DLL from the observation" [ -z "$(sed -n '/^Observed/,$p' summary.txt | grep 'quorlinde dll')" ]
"$tool" host --json loop/loop.exe --observed conflict.txt > conflict.json
check "the JSON says so" [ "$(field conflict.json 'r["observed"]["conflicts_with_code"]')" = True ]
"$tool" host loop/loop.exe --observed conflict.txt --write-dll conflict-dll > /dev/null 2> err.txt
check "--write-dll after a conflict writes nothing (status $?)" [ ! -e conflict-dll/Quorlinde.dll ]
check "and says why" grep -q "no DLL written to conflict-dll: the code states token 0x2468ACE0, but the calls observed pass 0x00001000" err.txt

# Files that no observing DLL writes: status 1, a reason, no report.
refused() {  # refused DESCRIPTION FILE MESSAGE
  "$tool" host computed/computed.exe --observed "$2" > out.txt 2> err.txt
  local status=$?
  check "$1: status 1 ($status)" [ $status = 1 ]
  check "$1: says why ($(head -n 1 err.txt))" grep -q "$3" err.txt
  check "$1: no report" [ ! -s out.txt ]
}
printf 'seen 1 0x00001000\nsent 2 0x00001000\n' > malformed.txt
refused "a malformed line" malformed.txt "malformed.txt:2: not a line an observing Quorlinde.dll writes: 'sent 2 0x00001000'"
refused "a missing file" missing.txt "missing.txt"
python3 -c 'import sys; sys.stdout.write("seen 1 0x00000002\n" * 60000)' > large.txt
refused "a file larger than the DLL writes" large.txt "large.txt: larger than 1024 KiB, which no observing Quorlinde.dll writes"
mkfifo endless
yes 'seen 1 0x00000002' > endless 2> /dev/null &
writer=$!
refused "an endless FIFO, read no further than the limit" endless "endless: larger than 1024 KiB"
kill "$writer" 2> /dev/null
wait "$writer" 2> /dev/null

# The observing build is no release DLL: host --dll refuses it, and its version resource says so.
"$tool" host loop/loop.exe --dll observing/Quorlinde.dll > out.txt
check "host --dll refuses the observing build (status $?)" [ $? = 1 ]
check "and says why" grep -q "^observing/Quorlinde.dll does not fit loop/loop.exe: it is an observing build" out.txt
# says DLL TEXT: whether the DLL holds TEXT in UTF-16, as its version resource's strings are.
says() { python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$@"; }
check "its FileDescription says it is not for release" says observing/Quorlinde.dll "OBSERVING BUILD, NOT FOR RELEASE"
says "$win64/Quorlinde.dll" "NOT FOR RELEASE"
check "a release build's does not" [ $? = 1 ]

finish
