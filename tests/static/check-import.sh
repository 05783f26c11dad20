#!/usr/bin/env bash
# Checks that a host program imports LoadStrings by its plain name from Quorlinde.dll.
# usage: check-import.sh OBJDUMP PROGRAM
set -u
imports=$("$(dirname "$0")/../../scripts/dll-tables" "$1" "$2" | grep '^import Quorlinde.dll!' || true)
if ! grep -qx 'import Quorlinde.dll!LoadStrings' <<<"$imports"; then
  echo "FAIL: $2 does not import LoadStrings from Quorlinde.dll:" >&2
  echo "$imports" >&2
  exit 1
fi
echo "$2 imports Quorlinde.dll!LoadStrings"
