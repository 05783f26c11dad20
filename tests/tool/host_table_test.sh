#!/usr/bin/env bash
# quorlinde host on the table of host programs (host_programs/expected.table), each built at
# test time by every compiler and level here: mingw-w64 gcc for x86 and x64 at -O0, -O1, -O2
# and -Os, and clang-cl for x86, x64 and ARM64 at /Od, /O1 and /O2, and at /O1 and /O2 with
# Control Flow Guard (levels O1cf and O2cf: /guard:cf, which calls every pointer through the
# guard's check or dispatch, host_programs/guard_support.c). For every build the report must
# give the row's loads_quorlinde, accepted_token (or null) and number of sites, the guard or
# not: a token is vouched for only when every use of LoadStrings gives it.
#
# Given the Windows quorlinde.exe and the Wine runner, each build's report from the Windows
# tool under Wine must be the Linux tool's, byte for byte.
#
# Given the Wine runner, every x64 build also runs under Wine, without arguments, beside a
# stand-in Quorlinde.dll (host_programs/recording_dll.c) that records each call's token and
# return address (as an RVA in the program). What ran must agree with the report:
#   - an accepted_token is every recorded token, the low bit cleared;
#   - a program whose LoadStrings ran is never reported as calling it nowhere;
#   - each recorded call is in the report. The call instruction ends at the return address R
#     and is 2 to 7 bytes long, so a call site or unresolved entry at an RVA in [R-7, R-1]
#     accounts for it (the nearest one), and a call site that states its token or tokens must
#     include the recorded one. A tail call's return address lies in the caller of the
#     function that jumped, which no reported address names: a recorded call that matches
#     nothing by address is accounted for only by a reported tail call whose token or tokens
#     include the recorded one (or that states none), or by an unresolved entry.
# A program that crashes, times out or exits with another status than 0 (each returns the first
# byte of its buffer, which the stand-in leaves alone) fails: the runs are the test's ground truth.
#
# usage: host_table_test.sh QUORLINDE SOURCE_DIR WIN32_BUILD WIN64_BUILD WINARM64_BUILD
#                           [WINDOWS_QUORLINDE WINE_RUNNER WINE_PREFIX]
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$1 source_dir=$2 win32=$3 win64=$4 winarm64=$5 windows_tool=${6:-} wine_runner=${7:-} wine_prefix=${8:-}
programs=$source_dir/tests/tool/host_programs
cd "$work"

# build COMPILER ARCH LEVEL PROGRAM: writes PROGRAM-COMPILER-ARCH-LEVEL.exe, or fails with the log.
build() {
  local compiler=$1 arch=$2 level=$3 program=$4
  local out=$program-$compiler-$arch-$level.exe source=$programs/$program.c
  [ -f "$programs/$program.cpp" ] && source=$programs/$program.cpp
  case $arch in x86) dll=$win32 ;; x64) dll=$win64 ;; arm64) dll=$winarm64 ;; esac
  if [ "$compiler" = gcc ]; then
    local triple=i686-w64-mingw32; [ "$arch" = x64 ] && triple=x86_64-w64-mingw32
    local library=$dll/libQuorlinde.dll.a driver=gcc
    [ "$program" = delay_load ] && library="delay-$arch.a -ldelayimp"
    # C++ with its runtime linked in, so that Wine needs no libstdc++ or libgcc DLL.
    [[ $source == *.cpp ]] && driver=g++ library="$library -static"
    # shellcheck disable=SC2086
    "$triple-$driver" "-$level" -I"$source_dir/include" -o "$out" "$source" $library
  else
    local target=i686-pc-windows-msvc defines=-D_X86_
    [ "$arch" = x64 ] && target=x86_64-pc-windows-msvc defines=-D_AMD64_
    [ "$arch" = arm64 ] && target=aarch64-pc-windows-msvc defines=-D_ARM64_
    local extra=() objects=("$out.obj")
    if [ "$program" = delay_load ]; then
      clang-cl-14 --target=$target /nologo /c /GS- -fgnuc-version=4.2.1 $defines -imsvc /usr/share/mingw-w64/include \
        /Fo"$out.helper.obj" -- "$programs/delay_load_helper.c" || return 1
      extra=(/delayload:Quorlinde.dll) objects+=("$out.helper.obj")
    fi
    # Control Flow Guard: the runtime's part, which no C runtime library gives here.
    local guard=()
    if [[ $level == *cf ]]; then
      guard=(/guard:cf) extra+=(/guard:cf) objects+=("$out.guard.obj")
      clang-cl-14 --target=$target /nologo /c /O2 /GS- -fgnuc-version=4.2.1 $defines -imsvc /usr/share/mingw-w64/include \
        /Fo"$out.guard.obj" -- "$programs/guard_support.c" || return 1
    fi
    clang-cl-14 --target=$target /nologo /c "/${level%cf}" "${guard[@]}" /GS- /Oi- -fgnuc-version=4.2.1 $defines \
      -imsvc /usr/share/mingw-w64/include /I"$source_dir/include" /Fo"$out.obj" -- "$source" &&
    lld-link-14 /nologo /subsystem:console /entry:main /nodefaultlib /out:"$out" "${objects[@]}" \
      "$dll/Quorlinde.lib" "kernel32-$arch.lib" "ntdll-$arch.lib" "${extra[@]}"
  fi
}

configurations="gcc:x86:O0 gcc:x86:O1 gcc:x86:O2 gcc:x86:Os gcc:x64:O0 gcc:x64:O1 gcc:x64:O2 gcc:x64:Os
  clang-cl:x86:Od clang-cl:x86:O1 clang-cl:x86:O2 clang-cl:x64:Od clang-cl:x64:O1 clang-cl:x64:O2
  clang-cl:arm64:Od clang-cl:arm64:O1 clang-cl:arm64:O2
  clang-cl:x86:O1cf clang-cl:x86:O2cf clang-cl:x64:O1cf clang-cl:x64:O2cf clang-cl:arm64:O1cf clang-cl:arm64:O2cf"
rows=$(grep -v '^[[:space:]]*\(#\|$\)' "$programs/expected.table")

# Import libraries first, then every build at once (a few at a time), each with its log.
for arch in x86 x64 arm64; do
  case $arch in x86) machine=i386 suffix=-x86 kill=-k ;; x64) machine=i386:x86-64 suffix= kill= ;;
                arm64) machine=arm64 suffix= kill= ;; esac
  for library in kernel32 ntdll; do
    llvm-dlltool-14 -m $machine $kill -d "$programs/$library$suffix.def" -l "$library-$arch.lib"
  done
done
# mingw-w64's delay-load import libraries: on x86, from the stdcall .def the win32 build
# writes (hosts refer to _LoadStrings@16, the DLL exports LoadStrings).
x86_64-w64-mingw32-dlltool -d "$source_dir/library/Quorlinde.def" -y delay-x64.a
i686-w64-mingw32-dlltool -d "$win32/library/Quorlinde-stdcall.def" --dllname Quorlinde.dll -k -y delay-x86.a
while read -r program _ _ _ builds; do
  for configuration in $configurations; do
    # shellcheck disable=SC2053
    [[ $configuration == ${builds:-*} ]] || continue
    IFS=: read -r compiler arch level <<< "$configuration"
    (build "$compiler" "$arch" "$level" "$program" > "$program-$compiler-$arch-$level.log" 2>&1) &
    # Half the processors: other tests run beside this one.
    while [ "$(jobs -r | wc -l)" -ge "$(( ($(nproc) + 1) / 2 ))" ]; do wait -n; done
  done
done <<< "$rows"
wait

# Every build's report, then one comparison with the table.
for exe in *.exe; do "$tool" host --json "$exe" > "${exe%.exe}.json" 2> "${exe%.exe}.error"; done
while read -r program loads accepted sites builds; do
  for configuration in $configurations; do
    # shellcheck disable=SC2053
    [[ $configuration == ${builds:-*} ]] || continue
    IFS=: read -r compiler arch level <<< "$configuration"
    echo "$program-$compiler-$arch-$level $loads $accepted $sites"
  done
done <<< "$rows" > expected.txt
python3 - expected.txt > results.txt <<'PYTHON'
import json, os, sys
for line in open(sys.argv[1]):
    name, loads, accepted, sites = line.split()
    if not os.path.exists(name + ".exe"):
        log = open(name + ".log").read().strip().splitlines()[-3:]
        print("FAIL %s: does not build (%s)" % (name, " ".join(log)))
        continue
    try:
        report = json.load(open(name + ".json"))
    except ValueError:
        print("FAIL %s: no report (%s)" % (name, open(name + ".error").read().strip()))
        continue
    count = len(report["call_sites"])
    got = [report["loads_quorlinde"], report["accepted_token"] or "null",
           "*" if sites == "*" and 1 <= count <= 2 else str(count)]
    if got != [loads, accepted, sites]:
        print("FAIL %s: expected %s, got %s (%s)" % (name, " ".join([loads, accepted, sites]), " ".join(got),
                                                    report.get("accepted_token_note", "")))
    else:
        print("PASS %s" % name)
PYTHON
while read -r verdict name rest; do
  check "$name$rest" [ "$verdict" = PASS ]
done < results.txt

# The Windows tool under Wine on every build (a few at a time), against the Linux tool's report.
if [ -n "$windows_tool" ]; then
  for exe in *.exe; do
    [ -s "${exe%.exe}.json" ] || continue
    ("$wine_runner" "$wine_prefix" "$windows_tool" host --json "$exe" > "${exe%.exe}.windows.json" 2>/dev/null) &
    while [ "$(jobs -r | wc -l)" -ge "$(( ($(nproc) + 1) / 2 ))" ]; do wait -n; done
  done
  wait
  for exe in *.exe; do
    [ -s "${exe%.exe}.json" ] || continue
    # Wine, starting hundreds of programs beside other tests, now and then fails to start one:
    # a report that differs is asked for once more, alone, before it counts.
    cmp -s "${exe%.exe}.json" "${exe%.exe}.windows.json" ||
      "$wine_runner" "$wine_prefix" "$windows_tool" host --json "$exe" > "${exe%.exe}.windows.json" 2>/dev/null
    check "${exe%.exe}: the Windows tool's report is the Linux tool's" cmp -s "${exe%.exe}.json" "${exe%.exe}.windows.json"
  done
fi

# Every x64 build run under Wine with the recording Quorlinde.dll, a folder per run (a few at a
# time, one wine server for them all), then each run against the build's report.
if [ -n "$wine_runner" ]; then
  runner=$(realpath "$wine_runner") prefix=$(realpath -m "$wine_prefix")
  x86_64-w64-mingw32-gcc -O2 -shared -nostdlib -Wl,-e,DllMain -o recording.dll \
    "$programs/recording_dll.c" "$programs/recording_dll.def" -lkernel32 > recording.log 2>&1
  check "the recording Quorlinde.dll builds ($(tail -1 recording.log))" [ -s recording.dll ]
  [ -f "$prefix/system.reg" ] || "$runner" "$prefix" cmd /c exit > /dev/null 2>&1
  # A server that stays 10 seconds past its last program, so that the runs share it.
  WINEPREFIX=$prefix "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -p10 > /dev/null 2>&1
  # run FOLDER EXE: runs it there with a fresh record, its status in status.txt.
  run_recorded() {
    (cd "$1" && rm -f record.txt && QUORLINDE_RECORD=record.txt timeout 30 "$runner" "$prefix" "./$2" > output.txt 2>&1
     echo $? > status.txt)
  }
  for exe in *-x64-*.exe; do
    run=run-${exe%.exe}
    mkdir "$run" && cp "$exe" "$run/" && cp recording.dll "$run/Quorlinde.dll"
    run_recorded "$run" "$exe" &
    while [ "$(jobs -r | wc -l)" -ge "$(( ($(nproc) + 1) / 2 ))" ]; do wait -n; done
  done
  wait
  # A run that did not end well is run once more, alone (Wine under load now and then fails
  # to start a program); a program that really fails fails again.
  for exe in *-x64-*.exe; do
    run=run-${exe%.exe}
    [ "$(cat "$run/status.txt" 2>/dev/null)" = 0 ] || run_recorded "$run" "$exe"
  done
  python3 - *-x64-*.exe > truth.txt <<'PYTHON'
import json, os, struct, sys

def image_base(path):
    """The preferred base from the optional header (PE32+ or PE32)."""
    data = open(path, "rb").read(4096)
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    if struct.unpack_from("<H", data, optional)[0] == 0x20B:
        return struct.unpack_from("<Q", data, optional + 24)[0]
    return struct.unpack_from("<I", data, optional + 28)[0]


def admits(site, token):
    """Whether a reported site's token or tokens (none stated: any) include token."""
    stated = [site["token"]] if site.get("token") else site.get("tokens", [])
    return not stated or token in [int(t, 16) & ~1 for t in stated]

for exe in sys.argv[1:]:
    name, run = exe[:-4], "run-" + exe[:-4]
    status = open(run + "/status.txt").read().strip()
    if status != "0":
        print("FAIL %s under Wine: %s" % (name, "timed out" if status == "124" else "exited with " + status))
        continue
    if not os.path.exists(name + ".json") or not os.path.getsize(name + ".json"):
        continue  # no report: the table's check fails it
    report, base = json.load(open(name + ".json")), image_base(exe)
    calls = set()
    if os.path.exists(run + "/record.txt"):
        for line in open(run + "/record.txt"):
            token, rva, module = line.split()
            calls.add((int(token, 16) & ~1, int(rva, 16), module))
    sites = [(int(s["address"], 16) - base, s) for s in report["call_sites"]]
    unresolved = [int(u["address"], 16) - base for u in report["unresolved"]]
    accepted = report["accepted_token"]
    problems = []
    if calls and (report["loads_quorlinde"] == "none" or not sites and not unresolved):
        problems.append("LoadStrings ran %d times, the report finds no call" % len(calls))
    for token, rva, module in sorted(calls):
        what = "call of LoadStrings with 0x%08X returning to RVA 0x%X" % (token, rva)
        if module != "exe":
            problems.append(what + " from another module")
        elif accepted is not None and int(accepted, 16) & ~1 != token:
            problems.append(what + ", but the accepted token is " + accepted)
        else:
            near = [(address, s) for address, s in sites if rva - 7 <= address < rva and not s.get("tail_call")]
            near += [(address, None) for address in unresolved if rva - 7 <= address < rva]
            if near:
                address, site = max(near, key=lambda n: n[0])
                if site is not None and not admits(site, token):
                    problems.append(what + ": the report says the call at RVA 0x%X passes %s" %
                                    (address, site.get("token") or ", ".join(site["tokens"])))
            elif not unresolved and not any(s.get("tail_call") and admits(s, token) for _, s in sites):
                problems.append(what + ": no reported call or unresolved use accounts for it")
    print("%s %s under Wine%s" % ("FAIL" if problems else "PASS", name, ": " + "; ".join(problems) if problems else ""))
PYTHON
  while read -r verdict line; do
    check "$line" [ "$verdict" = PASS ]
  done < truth.txt
fi

finish
