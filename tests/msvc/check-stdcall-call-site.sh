#!/usr/bin/env bash
# Checks how a 32-bit host calls LoadStrings: through its import of the plain name from
# Quorlinde.dll, with 16 bytes of arguments pushed and no stack cleanup after the call (the
# callee removes them: __stdcall).
#
# usage: check-stdcall-call-site.sh OBJDUMP HOST
set -u
objdump=$1 host=$2
headers=$("$objdump" -p "$host")
# The import descriptor row just before "DLL Name: Quorlinde.dll" ends with its first thunk.
thunk=$(awk '/^ [0-9a-f]+\t[0-9a-f]+ / { row = $NF } /DLL Name: Quorlinde.dll/ { print row; exit }' <<<"$headers")
base=$(awk '/^ImageBase/ { print $2; exit }' <<<"$headers")
[ -n "$thunk" ] && [ -n "$base" ] || { echo "FAIL: $host imports nothing from Quorlinde.dll" >&2; exit 1; }
"$(dirname "$0")/../../scripts/dll-tables" "$objdump" "$host" | grep -qx 'import Quorlinde.dll!LoadStrings' ||
  { echo "FAIL: $host does not import LoadStrings by its plain name" >&2; exit 1; }
slot=$(printf '0x%x' $((0x$base + 0x$thunk)))
code=$("$objdump" -d --no-show-raw-insn "$host" | sed -n 's/^ *[0-9a-f]*:\t//p')
calls=$(grep -c "call   \*$slot\$" <<<"$code")
[ "$calls" -ge 1 ] || { echo "FAIL: no call through the LoadStrings import slot $slot" >&2; exit 1; }
failures=0
while read -r line_number; do
  pushes=$(sed -n "$((line_number - 4)),$((line_number - 1))p" <<<"$code" | grep -c '^push ')
  after=$(sed -n "$((line_number + 1))p" <<<"$code")
  [ "$pushes" = 4 ] || { echo "FAIL: the call at line $line_number is not preceded by four pushes" >&2; failures=1; }
  grep -q '^add    \$0x10,%esp' <<<"$after" && { echo "FAIL: the caller removes the arguments itself" >&2; failures=1; }
done < <(grep -n "call   \*$slot\$" <<<"$code" | cut -d: -f1)
[ "$failures" = 0 ] || exit 1
echo "$host: $calls call(s) of Quorlinde.dll!LoadStrings, 16 bytes pushed, callee cleans up"
