#!/usr/bin/env bash
# What host, extract and patch read of a program: its headers first, then only as far as they
# say (patch: on to its end, which it keeps). Input that does not start like a program (a
# device that never ends, a FIFO of zeros) is refused at once; a file larger than a PE file
# can be is refused unread; a program followed by endless bytes is read to its end and no
# further. A damaged export or import directory
# stops host with the directory and address, and not extract. A forwarded LoadStrings is no
# code to read a token from. An ARM64 Quorlinde.dll whose LoadStrings lies at the very end of
# its .text still tells its token.
#
# usage: program_input_test.sh QUORLINDE DLL_TOKEN WINARM64_BUILD
set -u
. "$(dirname "$0")/../support/shell_checks.sh"
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dll_token=$(printf '0x%08X' "$(($2))") winarm64=$3
cd "$work"

# Endless zero bytes on standard output, until the reader goes away.
endless() { python3 -c 'import signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
zeros = bytes(1 << 16)
while True: sys.stdout.buffer.write(zeros)'; }

# pe_edit.py FILE ACTION: edits a PE file in place and prints the RVA of what it changed.
cat > pe_edit.py <<'PY'
import struct, sys
path, action = sys.argv[1], sys.argv[2]
data = bytearray(open(path, 'rb').read())
u16 = lambda at: struct.unpack_from('<H', data, at)[0]
u32 = lambda at: struct.unpack_from('<I', data, at)[0]
header = u32(0x3C)
optional = header + 24
directories = optional + (112 if u16(optional) == 0x20B else 96)
sections = []
for i in range(u16(header + 6)):
    at = optional + u16(header + 20) + 40 * i
    virtual_size, rva, raw_size, raw_offset = struct.unpack_from('<IIII', data, at + 8)
    sections.append((data[at:at + 8].rstrip(b'\0').decode(), rva, virtual_size, raw_offset))
def offset(rva):
    for name, start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    sys.exit('RVA 0x%X is in no section' % rva)
directory = lambda index: u32(directories + 8 * index)
if action == 'damage-exports':    # a function count of 0x40000001
    struct.pack_into('<I', data, offset(directory(0)) + 20, 0x40000001)
    print('0x%X' % directory(0))
elif action == 'damage-imports':  # the first library's name far outside the file
    struct.pack_into('<I', data, offset(directory(1)) + 12, 0x7FFFFFF0)
    print('0x%X' % directory(1))
elif action == 'loadstrings-at-end-of-text':
    # LoadStrings' first 48 bytes (to its token's compare) copied to the last 48 of .text,
    # and the export pointed there.
    exports = offset(directory(0))
    functions = offset(u32(exports + 28))
    name, start, size, raw = next(s for s in sections if s[0] == '.text')
    moved = start + (size & ~3) - 48
    original = u32(functions)
    data[offset(moved):offset(moved) + 48] = data[offset(original):offset(original) + 48]
    struct.pack_into('<I', data, functions, moved)
    print('0x%X' % moved)
open(path, 'wb').write(data)
PY

# A DLL with texts, an export and an import.
printf '1 Welcome.\n2 Quorlinde\n' > texts.catalog
"$tool" rc texts.catalog -o texts.rc
cat > dll.c <<'C'
#include <windows.h>
__declspec(dllexport) DWORD Ticks(void) { return GetTickCount(); }
BOOL WINAPI Entry(HINSTANCE module, DWORD reason, LPVOID reserved) { return TRUE; }
C
if ! x86_64-w64-mingw32-windres texts.rc -O coff -o texts.o ||
   ! x86_64-w64-mingw32-gcc -nostdlib -shared -Wl,-e,Entry -o texts.dll dll.c texts.o -lkernel32 2>build.log; then
  check "the fixture DLL builds ($(tail -n 3 build.log))" false
  finish; exit
fi
"$tool" extract texts.dll -o texts-back.catalog
"$tool" host --json texts.dll > texts.json
check "the fixture DLL's texts come back" [ "$(catalog_texts texts-back.catalog)" = "$(catalog_texts texts.catalog)" ]

# refused COMMAND INPUT REASON: the command exits 1 within seconds, saying why; patch is
# given a catalog and an output, which it must not write.
refused() {
  local arguments=()
  [ "$1" = patch ] && arguments=(texts.catalog -o patched.dll)
  rm -f patched.dll
  timeout 20 "$tool" "$1" "$2" "${arguments[@]}" >out.txt 2>err.txt
  local status=$?
  check "$1 $2 exits 1 at once (got $status: $(head -c 200 err.txt))" [ "$status" = 1 ]
  check "$1 $2 says why" [ "$(cat err.txt)" = "quorlinde: $3" ]
  check "$1 $2 writes nothing" [ ! -s out.txt -a ! -e patched.dll ]
}

# A character device of endless zeros, made here (root only).
if mknod zero c 1 5 2>/dev/null; then
  for command in host extract patch; do refused $command zero 'zero: not a PE file: no MZ header'; done
else
  echo "not root: the device-node rows are left out"
fi

# FIFOs: endless zeros; a program followed by endless zeros.
mkfifo zeros.fifo program.fifo
for command in host extract patch; do
  endless > zeros.fifo & writer=$!
  refused $command zeros.fifo 'zeros.fifo: not a PE file: no MZ header'
  kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
done
{ cat texts.dll; endless; } > program.fifo & writer=$!
timeout 20 "$tool" host --json program.fifo > fifo.json 2>err.txt
status=$?
check "host reads a program from a FIFO to its end and stops (got $status: $(head -c 200 err.txt))" [ "$status" = 0 ]
check "with the report the file gets" cmp -s fifo.json texts.json
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
{ cat texts.dll; endless; } | timeout 20 "$tool" extract - -o stdin.catalog 2>err.txt
status=$?
check "extract reads a program from standard input to its end and stops (got $status: $(head -c 200 err.txt))" [ "$status" = 0 ]
check "with the texts the file gets" [ "$(catalog_texts stdin.catalog)" = "$(catalog_texts texts.catalog)" ]

# A sparse file of 5 GiB that starts with the program.
cp texts.dll huge.dll && truncate -s 5G huge.dll
for command in host extract patch; do
  refused $command huge.dll 'huge.dll: 5368709120 bytes, larger than a PE file can be (4 GiB)'
done
rm -f huge.dll

# patch keeps what follows the sections (here appended bytes), so it reads a program to its
# end, from a file and from a FIFO.
{ cat texts.dll; printf 'appended'; } > appended.dll
"$tool" patch appended.dll texts.catalog -o patched.dll 2>err.txt
check "patch reads a program with appended bytes ($(head -c 200 err.txt))" [ $? = 0 ]
check "and keeps them" [ "$(tail -c 8 patched.dll)" = appended ]
cat appended.dll > program.fifo & writer=$!
"$tool" patch program.fifo texts.catalog -o fifo-patched.dll 2>err.txt
check "patch reads a program from a FIFO to its end ($(head -c 200 err.txt))" [ $? = 0 ]
check "and writes what the file gives" cmp -s fifo-patched.dll patched.dll
wait "$writer"

# Damaged directories: host names them; extract, which needs the resources alone, goes on.
for directory in exports imports; do
  cp texts.dll "$directory.dll"
  rva=$(python3 pe_edit.py "$directory.dll" "damage-$directory")
  case $directory in
    exports) reason="export table at RVA $rva: 0x40000001 exports, more than 65536" ;;
    imports) reason="import table at RVA $rva: library name at RVA 0x7FFFFFF0 outside the file" ;;
  esac
  refused host "$directory.dll" "$directory.dll: $reason"
  "$tool" extract "$directory.dll" -o "$directory.catalog" 2>err.txt
  status=$?
  check "extract reads a DLL with damaged $directory (got $status: $(head -c 200 err.txt))" [ "$status" = 0 ]
  check "and gives its texts" [ "$(catalog_texts "$directory.catalog")" = "$(catalog_texts texts.catalog)" ]
done

# A Quorlinde.dll whose LoadStrings forwards to another DLL has no code to read a token from.
printf 'LIBRARY Quorlinde.dll\nEXPORTS\nLoadStrings = Other.LoadStrings @1\n' > forward.def
x86_64-w64-mingw32-gcc -nostdlib -shared -Wl,-e,Entry -o forward.dll dll.c forward.def -lkernel32
check "a forwarded LoadStrings gives no token, and says why" \
  [ "$("$tool" host --json forward.dll | python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["accepted_token"], r["accepted_token_note"].endswith("LoadStrings is forwarded to Other.LoadStrings"))')" = "None True" ]

# The ARM64 DLL with LoadStrings in the last bytes of .text.
cp "$winarm64/Quorlinde.dll" arm64-end.dll
python3 pe_edit.py arm64-end.dll loadstrings-at-end-of-text > /dev/null
check "an ARM64 DLL whose LoadStrings ends .text tells its token" \
  [ "$("$tool" host --json arm64-end.dll | python3 -c 'import json, sys; print(json.load(sys.stdin)["accepted_token"])')" = "$dll_token" ]

finish
