#!/usr/bin/env bash
# Checks Quorlinde.lib, the MSVC-style import library: it imports LoadStrings by its plain
# name from Quorlinde.dll under the symbol an MSVC-ABI host refers to (on x86 the stdcall
# __imp__LoadStrings@16 with name type "undecorate"), carries no build path, and comes out
# byte for byte the same when made again.
#
# usage: check-msvc-lib.sh LLVM_READOBJ LLVM_DLLTOOL LIB DEF MACHINE SOURCE_DIR
#   MACHINE: llvm-dlltool's -m (i386, i386:x86-64, arm64)
set -u
readobj=$1 dlltool=$2 lib=$3 def=$4 machine=$5 source=$6
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$lib" ] || { echo "FAIL: $lib does not exist" >&2; exit 1; }
members=$("$readobj" "$lib")
if [ "$machine" = i386 ]; then symbol=__imp__LoadStrings@16 type=undecorate
else symbol=__imp_LoadStrings type=name; fi
imports=$(awk '/Format: COFF-import-file/ { on = 1 } on' <<<"$members")
grep -q "^File: Quorlinde.dll$" <<<"$members" || fail "the import names no Quorlinde.dll"
grep -q "^Type: code$" <<<"$imports" || fail "LoadStrings is not imported as code"
grep -q "^Name type: $type$" <<<"$imports" || fail "the import's name type is not $type"
grep -q "^Symbol: $symbol$" <<<"$imports" || fail "no symbol $symbol"
[ "$(grep -c '^Symbol: ' <<<"$imports")" = 2 ] || fail "more than LoadStrings is imported"
grep -aq "$source" "$lib" && fail "the library holds the build path $source"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
(cd "$work" && "$dlltool" -m "$machine" -k -d "$def" -l Quorlinde.lib) && cmp -s "$lib" "$work/Quorlinde.lib" ||
  fail "made again, the library differs"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "$lib: imports Quorlinde.dll!LoadStrings as $symbol ($type), reproducible"
