#!/usr/bin/env bash
# What rc and patch read of a catalog: never more than a catalog may hold. Endless zero bytes
# (a device, a FIFO) are refused at once, by their first bytes, as the parser refuses them
# whatever follows; a file larger than the limit is refused unread; a stream of endless text
# is refused once it passes the limit. Nothing is written then.
#
# usage: catalog_input_test.sh QUORLINDE WIN64_BUILD
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
program=$2/Quorlinde.dll
cd "$work"

# Endless zero bytes on standard output, until the reader goes away.
endless() { python3 -c 'import signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
zeros = bytes(1 << 16)
while True: sys.stdout.buffer.write(zeros)'; }

utf16="the catalog is in UTF-16: save it as UTF-8 (in Visual Studio: File > Save As, Save with Encoding, Unicode (UTF-8))"
limit="larger than a catalog can be (1 GiB)"

# refused WHAT REASON COMMAND...: the command exits 1 well within its guard, saying why, and
# writes nothing.
refused() {
  local what=$1 reason=$2; shift 2
  rm -rf out && mkdir out
  timeout 120 "$tool" "$@" >stdout.txt 2>err.txt
  local status=$?
  check "$what exits 1 (got $status: $(head -c 200 err.txt))" [ "$status" = 1 ]
  check "$what says why" [ "$(cat err.txt)" = "quorlinde: $reason" ]
  check "$what writes nothing" [ ! -s stdout.txt -a -z "$(ls -A out)" ]
}

# Each catalog, for rc and for patch (which reads the program first).
# catalog NAME REASON: refused by both.
catalog() {
  refused "rc $1" "$2" rc "$1" -o out/texts.rc
  refused "patch with the catalog $1" "$2" patch "$program" "$1" -o out/patched.dll
}

catalog /dev/zero "/dev/zero:1:1: $utf16"
if mknod zero c 1 5 2>/dev/null; then
  catalog zero "zero:1:1: $utf16"
else
  echo "not root: the device-node rows are left out"
fi
mkfifo zeros.fifo
for command in rc patch; do
  endless > zeros.fifo & writer=$!
  case $command in
    rc) refused "rc from a FIFO of zeros" "zeros.fifo:1:1: $utf16" rc zeros.fifo -o out/texts.rc ;;
    patch) refused "patch from a FIFO of zeros" "zeros.fifo:1:1: $utf16" patch "$program" zeros.fifo -o out/p.dll ;;
  esac
  kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
done

# A sparse file of 2 GiB, refused by its size before its zero bytes are read.
truncate -s 2G huge.catalog
catalog huge.catalog "huge.catalog: 2147483648 bytes, $limit"
rm -f huge.catalog

# A catalog that also names the huge one: rc refuses it alike.
printf '1 Welcome.\n' > texts.catalog
truncate -s 2G other.catalog
refused "rc --also a file past the limit" "other.catalog: 2147483648 bytes, $limit" \
  rc texts.catalog --also other.catalog -o out/texts.rc
rm -f other.catalog

# Endless text on standard input: read to the limit, and no further (once: a GiB to read).
refused "rc from endless text" "<stdin>: more than 1073741824 bytes, $limit" rc - -o out/texts.rc < <(yes '1 Welcome.')

# The catalog itself still reads as it did.
"$tool" rc texts.catalog -o texts.rc 2>err.txt
check "rc reads a catalog well below the limit (got $(cat err.txt))" [ $? = 0 -a -s texts-2001.bin ]

finish
