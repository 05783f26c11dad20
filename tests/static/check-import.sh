#!/usr/bin/env bash
# Checks that a host program imports LoadStrings by its plain name from Quorlinde.dll.
# usage: check-import.sh OBJDUMP PROGRAM
set -u
imports=$("$1" -p "$2" | sed -n '/DLL Name: Quorlinde.dll/,/^$/p')
if ! awk 'NR > 2 && NF >= 3 { print $3 }' <<<"$imports" | grep -qx LoadStrings; then
  echo "FAIL: $2 does not import LoadStrings from Quorlinde.dll:" >&2
  echo "$imports" >&2
  exit 1
fi
echo "$2 imports Quorlinde.dll!LoadStrings"
