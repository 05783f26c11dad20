#!/usr/bin/env bash
# quorlinde host on programs built here: hosts built as Visual Studio users build them (the
# MSVC-ABI hosts, clang-cl and lld-link) for x86, x64 and ARM64, and with mingw-w64 for x86
# and x64, and assembly fixtures, each passing its token in another way; imports by name, by
# ordinal and at run time; and the DLLs themselves, which report the token they were built
# with.
#
# usage: host_test.sh QUORLINDE SOURCE_DIR DLL_TOKEN WIN32_BUILD WIN64_BUILD WINARM64_BUILD
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source_dir=$2 dll_token=$(printf '0x%08X' "$(($3))") win32=$4 win64=$5 winarm64=$6
fixtures=$source_dir/tests/tool/host_fixtures
cd "$work"
json() { "$tool" host --json "$1"; }
# field FILE EXPRESSION: a value of the JSON report, by a Python expression on `report`.
field() { json "$1" | python3 -c "import json, sys; report = json.load(sys.stdin); print($2)"; }

# The DLLs: the token each accepts, read from its code.
for build in "$win32" "$win64" "$winarm64"; do
  check "$(basename "$build"): the DLL reports the token it accepts" \
    [ "$(field "$build/Quorlinde.dll" 'report["accepted_token"], report["loads_quorlinde"], report["is_quorlinde_dll"]')" = "$dll_token none True" ]
done

# MSVC-ABI hosts with texts: every call passes the token; the texts are the catalog's.
printf '1 Welcome.\n2 Quorlinde\n-5 Don'"'"'t.\n' > texts.catalog
for arch in x86 x64 arm64; do
  case $arch in x86) build=$win32 ;; x64) build=$win64 ;; arm64) build=$winarm64 ;; esac
  if ! "$source_dir/tests/msvc/build-msvc-host.sh" $arch "$source_dir/include" "$build/Quorlinde.lib" texts.catalog \
       0x2468ACE0 "$work/msvc-$arch.exe" "$tool" >build.log 2>&1; then
    check "$arch: the MSVC-ABI host builds ($(tail -n 3 build.log))" false
    continue
  fi
  check "$arch: MSVC-ABI host: machine, import and accepted token" \
    [ "$(field "msvc-$arch.exe" 'report["machine"], report["loads_quorlinde"], report["accepted_token"], report["tokens"]')" = "$arch import-by-name 0x2468ACE0 ['0x2468ACE0']" ]
  check "$arch: MSVC-ABI host: every call site passes it" \
    [ "$(field "msvc-$arch.exe" 'len(report["call_sites"]) > 0 and all(site["token"] == "0x2468ACE0" for site in report["call_sites"])')" = True ]
  check "$arch: MSVC-ABI host: its texts" \
    [ "$(field "msvc-$arch.exe" '" ".join("%s:%s:%s" % (t["set"], t["resource_id"], t["text"]) for t in report["texts"])')" = "-5:1995:Don't. 1:2001:Welcome. 2:2002:Quorlinde" ]
  "$tool" host "msvc-$arch.exe" > summary.txt
  case $arch in x86) preset=win32 ;; x64) preset=win64 ;; arm64) preset=winarm64 ;; esac
  check "$arch: the summary offers the tool's own DLL first" \
    grep -qx "  quorlinde dll --token 0x2468ACE0 --machine $arch -o DIR   (or: quorlinde host msvc-$arch.exe --write-dll DIR)" summary.txt
  check "$arch: the summary ends with the configure line" [ "$(tail -n 1 summary.txt)" = "  cmake --preset $preset -DQUORLINDE_CALLER_TOKEN=0x2468ACE0" ]
done

# mingw-w64 hosts: an immediate, an initialised global, a computed token, GetProcAddress.
for target in i686 x86_64; do
  build=$win32; [ $target = x86_64 ] && build=$win64
  "$target-w64-mingw32-gcc" -O2 -I"$source_dir/include" -o "forms-$target.exe" "$fixtures/forms.c" "$build/libQuorlinde.dll.a" 2>build.log ||
    { check "$target: the mingw-w64 host builds ($(tail -n 3 build.log))" false; continue; }
  sites=$(field "forms-$target.exe" '"|".join("%s:%s:%s" % (s["token"], s.get("how", "-").split(" ")[0], "note" in s) for s in report["call_sites"])')
  # The global's value in the file counts only while no pointer may reach it: on x64, the C
  # runtime takes the address of another global in its section, and a pointer may step back.
  global="0x1234ABCE:read:False" not_known="1 call's token is"
  [ $target = x86_64 ] && global="None:-:True" not_known="2 calls' tokens are"
  check "$target: an immediate, a global, a computed token, a GetProcAddress call ($sites)" \
    [ "$sites" = "0x1234ABCE:constant:False|$global|None:-:True|0x1234ABCF:constant:False" ]
  # LoadStrings' address stored in a global after the buffer, whose address is taken: a
  # pointer may reach that global, so the store is a use the analysis cannot resolve.
  check "$target: a call with a computed token leaves no token to vouch for" \
    [ "$(field "forms-$target.exe" 'report["accepted_token"], report["accepted_token_note"], report["tokens"], report["loads_quorlinde"]')" = "None $not_known not known, and 1 use of LoadStrings could not be followed ['0x1234ABCE', '0x1234ABCF'] import-by-name" ]
  # A token not known: the summary says how to learn it from the running program.
  "$tool" host "forms-$target.exe" > summary.txt
  check "$target: the summary offers the observing build" grep -qx "  quorlinde dll --observe --machine $([ $target = x86_64 ] && echo x64 || echo x86) -o DIR" summary.txt
done

# A DLL that exports the global its token is read from: whoever loads it may write there.
x86_64-w64-mingw32-gcc -O2 -shared -I"$source_dir/include" -o exported-token.dll "$fixtures/exported_token.c" \
  "$win64/libQuorlinde.dll.a" 2>build.log || check "the exported-token DLL builds ($(tail -n 3 build.log))" false
check "a token read from exported data is not vouched for" \
  [ "$(field exported-token.dll '[s["token"] for s in report["call_sites"]], "is exported" in report["call_sites"][0]["note"]')" = "[None] True" ]

# A callee-saved register carries a token across a call; a volatile one does not. And an
# import by ordinal.
for target in i686 x86_64; do
  arch=x86; machine=i386; [ $target = x86_64 ] && arch=x64 machine=i386:x86-64
  "$target-w64-mingw32-dlltool" -m $machine -k -d "$fixtures/ordinal-$arch.def" -l "ordinal-$arch.lib" &&
  "$target-w64-mingw32-gcc" -nostdlib -o "saved-$arch.exe" "$fixtures/saved_register_$arch.s" "ordinal-$arch.lib" -Wl,-e,"$([ $arch = x86 ] && echo _main || echo main)" 2>build.log ||
    { check "$arch: the register fixture builds ($(tail -n 3 build.log))" false; continue; }
  check "$arch: imported by ordinal" [ "$(field "saved-$arch.exe" 'report["loads_quorlinde"]')" = import-by-ordinal ]
  check "$arch: a callee-saved register across a call, not a volatile one" \
    [ "$(field "saved-$arch.exe" '[s["token"] for s in report["call_sites"]]')" = "['0x2468ACE0', None]" ]
done

# What compilers rarely emit: partial-register writes (merged into a known value, or leaving
# an unknown one unknown) and tail calls through the import slot (x64 rex.W jmp [rip+slot];
# x86 jmp [slot] in a function passing its caller's token on, beside a call of the stub).
"x86_64-w64-mingw32-gcc" -nostdlib -o partial-x64.exe "$fixtures/partial_register_x64.s" ordinal-x64.lib -Wl,-e,main 2>build.log ||
  check "the partial-register fixture builds ($(tail -n 3 build.log))" false
check "x64: partial-register writes, then a tail call" \
  [ "$(field partial-x64.exe '[(s["token"], s.get("tail_call", False)) for s in report["call_sites"]]')" = \
    "[('0x1234ABCD', False), ('0x2468AC55', False), ('0x246812E0', False), (None, False), ('0x2468ACE0', True)]" ]
"i686-w64-mingw32-gcc" -nostdlib -o tail-x86.exe "$fixtures/tail_jump_x86.s" ordinal-x86.lib -Wl,-e,_main 2>build.log ||
  check "the tail-jump fixture builds ($(tail -n 3 build.log))" false
check "x86: a call of the stub and a tail jump passing its caller's token" \
  [ "$(field tail-x86.exe '[(s["token"], s.get("tail_call", False), s["how"].split(" ")[0]) for s in report["call_sites"]], report["accepted_token"]')" = \
    "[('0x2468ACE1', False, 'constant'), ('0x2468ACE0', True, 'passed')] 0x2468ACE0" ]

# A function longer than the analysis follows: the report says it stopped at its budget and
# vouches for no token (the call it did follow passes 0x1000; the one past the stop, 0x2000).
"x86_64-w64-mingw32-gcc" -nostdlib -o budget-x64.exe "$fixtures/budget_x64.s" ordinal-x64.lib -Wl,-e,main 2>build.log ||
  check "the budget fixture builds ($(tail -n 3 build.log))" false
check "a program past the budget: stopped, and no accepted token" \
  [ "$(field budget-x64.exe 'report["stopped_at_budget"], report["accepted_token"], report["accepted_token_note"]')" = \
    "True None analysis stopped at its budget" ]
"$tool" host budget-x64.exe > summary.txt
check "and the summary says why" grep -qx "No DLL to build: analysis stopped at its budget." summary.txt

# ARM64: a callee-saved register across a call and not a volatile one, a call through the
# linker's import stub, an initialised global, and GetProcAddress's result kept in a variable.
if clang-14 --target=aarch64-pc-windows-msvc -c "$fixtures/forms_arm64.s" -o forms-arm64.obj 2>build.log &&
   llvm-dlltool-14 -m arm64 -d "$fixtures/kernel32-getprocaddress.def" -l kernel32-arm64.lib &&
   lld-link-14 /nologo /entry:main /subsystem:console /nodefaultlib forms-arm64.obj "$winarm64/Quorlinde.lib" \
     kernel32-arm64.lib /out:forms-arm64.exe >>build.log 2>&1; then
  sites=$(field forms-arm64.exe '"|".join("%s:%s:%s" % (s["token"], s.get("how", "-").split(" ")[0], "note" in s) for s in report["call_sites"])')
  check "arm64: a saved register, a volatile one, a global, a GetProcAddress call ($sites)" \
    [ "$sites" = "0x2468ACE0:constant,:False|None:-:True|0x2468ACE0:read:False|0x2468ACE1:constant:False" ]
  check "arm64: the call in a volatile register leaves no token to vouch for" \
    [ "$(field forms-arm64.exe 'report["machine"], report["loads_quorlinde"], report["accepted_token"], report["accepted_token_note"]')" = "arm64 import-by-name None 1 call's token is not known" ]
else
  check "the ARM64 fixture builds ($(tail -n 3 build.log))" false
fi

# Tokens that disagree: no DLL matches, and the summary says so.
printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64]; HMODULE m = GetModuleHandleA(0);\n LoadStrings(m, 1, b, 0x10u); LoadStrings(m, 2, b, 0x20u); return b[0]; }\n' > two.c
x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o two.exe two.c "$win64/libQuorlinde.dll.a"
check "tokens that disagree give no accepted token" [ "$(field two.exe 'report["accepted_token"], report["tokens"]')" = "None ['0x00000010', '0x00000020']" ]
"$tool" host two.exe > summary.txt
check "and the summary says why" grep -q '^No single DLL matches: the calls pass different tokens.$' summary.txt

# host --dll: whether a DLL fits a program, in one line, exit 0 or 1.
printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64];\n LoadStrings(GetModuleHandleA(0), 1, b, %su); return b[0]; }\n' "$dll_token" > fits.c
x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o fits.exe fits.c "$win64/libQuorlinde.dll.a"
"$tool" host fits.exe --dll "$win64/Quorlinde.dll" > fit.txt
check "--dll: the DLL built with the program's token fits (exit 0)" [ $? = 0 ]
check "--dll: and says so in one line" [ "$(cat fit.txt)" = "$win64/Quorlinde.dll fits fits.exe" ]
"$tool" host fits.exe --dll "$win32/Quorlinde.dll" > fit.txt
check "--dll: another machine's DLL does not fit (exit 1)" [ $? = 1 ]
check "--dll: and the line says why" [ "$(cat fit.txt)" = "$win32/Quorlinde.dll does not fit fits.exe: it is built for x86, the program for x64" ]
"$tool" host two.exe --dll "$win64/Quorlinde.dll" > fit.txt
check "--dll: no DLL fits a program whose calls disagree" \
  [ "$(cat fit.txt)" = "$win64/Quorlinde.dll does not fit two.exe: the program's token is not known: tokens disagree: 0x00000010, 0x00000020" ]
printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64];\n LoadStrings(GetModuleHandleA(0), 1, b, GetTickCount() * 2u); return b[0]; }\n' > computed.c
x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o computed.exe computed.c "$win64/libQuorlinde.dll.a"
"$tool" host computed.exe --dll "$win64/Quorlinde.dll" > fit.txt
check "--dll: a program whose token is not known cannot be checked (exit 3: $?)" [ $? = 3 ]
check "--dll: and the line says so" grep -q "^$win64/Quorlinde.dll cannot be checked against computed.exe: the program's token is not known: " fit.txt
"$tool" host fits.exe --dll two.exe > fit.txt
check "--dll: a program is no DLL" [ "$(cat fit.txt)" = "two.exe does not fit fits.exe: it is not a build of Quorlinde.dll (no LoadStrings export under that name)" ]
printf '#include <windows.h>\n#include <quorlinde.h>\nint main(void) { char b[64];\n LoadStrings(GetModuleHandleA(0), 1, b, 0x13572468u); return b[0]; }\n' > other.c
x86_64-w64-mingw32-gcc -O2 -I"$source_dir/include" -o other.exe other.c "$win64/libQuorlinde.dll.a"
"$tool" host other.exe --dll "$win64/Quorlinde.dll" > fit.txt
check "--dll: a DLL with another token does not fit" \
  [ "$(cat fit.txt)" = "$win64/Quorlinde.dll does not fit other.exe: it accepts token $dll_token, the program passes 0x13572468" ]

# A program that does not use Quorlinde.dll, and a file that is no program.
echo 'int main(void) { return 0; }' > plain.c
x86_64-w64-mingw32-gcc -O2 -o plain.exe plain.c
check "a program without Quorlinde.dll" [ "$(field plain.exe 'report["loads_quorlinde"], report["call_sites"], report["accepted_token"]')" = "none [] None" ]
"$tool" host texts.catalog 2>err.txt
check "a file that is no program exits 1 with a reason" [ $? = 1 ]
check "and says why" grep -qx 'quorlinde: texts.catalog: not a PE file: no MZ header' err.txt

finish
