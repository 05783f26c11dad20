#!/usr/bin/env bash
# Checks what a built Quorlinde.dll shows the Windows loader and a host's linker:
# its format and machine, a single export "LoadStrings" at ordinal 1 (base 1) that points
# into code, the library name, an import table of KERNEL32.dll with exactly the four
# resource functions, and a size of a few kilobytes. (pe_check.py reads its resources and
# unwind data.)
#
# usage: check-dll.sh OBJDUMP DLL 32|64
set -u
objdump=$1 dll=$2 bits=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$dll" ] || { echo "FAIL: $dll does not exist" >&2; exit 1; }
headers=$("$objdump" -p "$dll") || { echo "FAIL: $objdump cannot read $dll" >&2; exit 1; }

if [ "$bits" = 32 ]; then format=pei-i386 magic='010b	(PE32)'; else format=pei-x86-64 magic='020b	(PE32+)'; fi
grep -q "file format $format\$" <<<"$headers" || fail "not in format $format"
grep -q "^Magic[[:space:]]*$magic" <<<"$headers" || fail "optional header magic is not $magic"

characteristics=$(awk '/^Characteristics/ { print $2; exit }' <<<"$headers")
(( characteristics & 0x2000 )) || fail "characteristics $characteristics lack the DLL flag"

grep -q '^Name[[:space:]].* Quorlinde\.dll$' <<<"$headers" || fail "the export table does not name Quorlinde.dll"
grep -q 'Ordinal Base 1$' <<<"$headers" || fail "the ordinal base is not 1"

address_rows=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$headers" | grep -c 'RVA')
[ "$address_rows" = 1 ] || fail "expected one export address, found $address_rows"
grep -q '^	\[   0\] +base\[   1\] [0-9a-f]* Export RVA$' <<<"$headers" || fail "ordinal 1 is not an exported function address"

tables=$("$(dirname "$0")/../../scripts/dll-tables" "$objdump" "$dll")
names=$(sed -n 's/^export //p' <<<"$tables" | paste -sd ' ')
[ "$names" = LoadStrings ] || fail "exported names are not exactly LoadStrings: $names"

# No data export: the one export address lies inside the executable .text section.
export_rva=$(sed -n 's/.*+base\[ *1\] *\([0-9a-f]*\) Export RVA$/\1/p' <<<"$headers" | head -n 1)
image_base=$(awk '/^ImageBase/ { print $2; exit }' <<<"$headers")
sections=$("$objdump" -h "$dll")
read -r text_vma text_size < <(awk '$2 == ".text" { print $4, $3; exit }' <<<"$sections")
if [ -n "${export_rva:-}" ] && [ -n "${text_vma:-}" ]; then
  address=$(( 0x$image_base + 0x$export_rva ))
  (( address >= 0x$text_vma && address < 0x$text_vma + 0x$text_size )) ||
    fail "the export does not point into .text"
  grep -A1 '^ *[0-9]* \.text ' <<<"$sections" | grep -q CODE || fail ".text is not code"
else
  fail "cannot locate the export or the .text section"
fi

imports=$(sed -n 's/^import //p' <<<"$tables" | sort | paste -sd ' ')
[ "$imports" = "KERNEL32.dll!FindResourceA KERNEL32.dll!LoadResource KERNEL32.dll!LockResource KERNEL32.dll!SizeofResource" ] ||
  fail "imports are not exactly the four KERNEL32 resource functions: $imports"

size=$(stat -c %s "$dll")
(( size <= 16384 )) || fail "the DLL is $size bytes, more than 16 KiB"

if [ "$failures" -ne 0 ]; then
  echo "$dll: $failures check(s) failed" >&2
  exit 1
fi
echo "$dll: $format, exports LoadStrings @1 only, imports KERNEL32 resource functions only, $size bytes"
