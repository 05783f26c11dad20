#!/usr/bin/env python3
"""Reads what objdump does not show plainly from a built Quorlinde.dll and checks it:

- DllCharacteristics: exactly DYNAMIC_BASE and NX_COMPAT, with NO_SEH on 32-bit (the DLL has
  no exception handlers) and HIGH_ENTROPY_VA on 64-bit;
- resources: the only resource is the version resource (type 16), so LoadStrings on the DLL's
  own module finds no RT_RCDATA text; its fixed file and product versions and its strings
  (FileVersion, ProductVersion, OriginalFilename, FileDescription) match VERSION;
- unwind data (64-bit): the exception directory's function table entries are ordered, lie in
  .text and cover all of it, but for alignment padding (int3 and the nop forms), the linker's import jump stubs (leaf
  code that touches no register and no stack slot) and the linker's empty constructor and
  destructor lists that close .text;
- the caller token: four bytes, TOKEN, in a read-only data section of their own (.qtoken), the
  one place where builds for two tokens differ.

usage: pe_check.py DLL VERSION TOKEN   (VERSION as MAJOR.MINOR.PATCH)
Prints one line per finding; exits 1 when any check fails.
"""
import re
import struct
import subprocess
import sys

RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
PADDING = {0x90, 0xCC}
IMPORT_STUB = (b"\xff\x25", 6)  # jmp [rip + rel32]
CONSTRUCTOR_LISTS = (b"\xff" * 8 + b"\x00" * 8) * 2


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.machine, sections = struct.unpack_from("<HH", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.bits = 64 if magic == 0x20B else 32
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        self.image_base = struct.unpack_from("<Q" if magic == 0x20B else "<I", data, optional + (24 if magic == 0x20B else 28))[0]
        directories = optional + (112 if self.bits == 64 else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        self.characteristics = {}
        for i in range(sections):
            header = optional + optional_size + 40 * i
            name = data[header:header + 8].rstrip(b"\0").decode()
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            self.sections.append((name, rva, virtual_size, raw_offset, raw_size))
            self.characteristics[name] = struct.unpack_from("<I", data, header + 36)[0]

    def offset(self, rva):
        for _, start, size, raw, _ in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def bytes_at(self, rva, size):
        start = self.offset(rva)
        return self.data[start:start + size]

    def section(self, name):
        return next(s for s in self.sections if s[0] == name)


def resource_entries(image, directory_rva, table_offset):
    """The (id, is_directory, target) entries of one resource directory table."""
    base = image.offset(directory_rva)
    named, numbered = struct.unpack_from("<HH", image.data, base + table_offset + 12)
    entries = []
    for i in range(named + numbered):
        name, target = struct.unpack_from("<II", image.data, base + table_offset + 16 + 8 * i)
        entries.append((name, bool(target & 0x80000000), target & 0x7FFFFFFF))
    return entries


def version_resource(image, failures):
    rva, size = image.directories[2]
    if size == 0:
        failures.append("there is no resource directory: the version resource is missing")
        return None
    types = resource_entries(image, rva, 0)
    type_ids = [name for name, _, _ in types]
    if type_ids != [RT_VERSION]:
        failures.append(f"resource types are {type_ids}, expected the version resource (16) alone")
    for name, is_directory, target in types:
        if name != RT_VERSION:
            continue
        # type -> name -> language -> data entry
        for _ in range(2):
            entries = resource_entries(image, rva, target)
            _, is_directory, target = entries[0]
        data_rva, data_size = struct.unpack_from("<II", image.data, image.offset(rva) + target)
        return image.bytes_at(data_rva, data_size)
    return None


def version_strings(block):
    """The StringFileInfo values of a VS_VERSIONINFO block, by name."""
    values = {}

    def walk(offset, end, depth):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                break
            key_end = block.index(b"\0\0", offset + 6)
            while (key_end - offset - 6) % 2:
                key_end = block.index(b"\0\0", key_end + 1)
            key = block[offset + 6:key_end].decode("utf-16-le")
            value_start = (key_end + 2 + 3) & ~3
            if depth == 2 and kind == 1:
                raw = block[value_start:value_start + 2 * value_length]
                values[key] = raw.decode("utf-16-le").rstrip("\0")
            elif depth < 2:
                walk(value_start, offset + length, depth + 1)
            offset = (offset + length + 3) & ~3

    root_length = struct.unpack_from("<H", block, 0)[0]
    fixed = (6 + len("VS_VERSION_INFO\0") * 2 + 3) & ~3
    fixed_length = struct.unpack_from("<H", block, 2)[0]
    walk((fixed + fixed_length + 3) & ~3, root_length, 0)
    return fixed, values


def check_version(image, expected, failures):
    block = version_resource(image, failures)
    if block is None:
        return
    fixed, strings = version_strings(block)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", block, fixed)
    major, minor, patch = (int(part) for part in expected.split("."))
    want_ms, want_ls = (major << 16) | minor, patch << 16
    if signature != FIXED_FILE_INFO_SIGNATURE:
        failures.append(f"the fixed file information has signature {signature:#x}")
    if (file_ms, file_ls) != (want_ms, want_ls) or (product_ms, product_ls) != (want_ms, want_ls):
        failures.append(f"fixed versions are {file_ms:#x}.{file_ls:#x} / {product_ms:#x}.{product_ls:#x}, "
                        f"expected {expected}.0")
    wanted = {"FileVersion": f"{expected}.0", "ProductVersion": f"{expected}.0",
              "OriginalFilename": "Quorlinde.dll"}
    for key, value in wanted.items():
        if strings.get(key) != value:
            failures.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
    if not strings.get("FileDescription"):
        failures.append("FileDescription is missing")
    if not failures:
        print(f"version resource: {strings['FileVersion']}, {strings['OriginalFilename']}, "
              f"\"{strings['FileDescription']}\"")


def padding_length(code, at):
    """The length of the alignment padding instruction at `at` (int3, nop, or the multi-byte
    nop forms compilers align with: 66/2E prefixes, 90 or 0F 1F /0), or 0 for anything else."""
    start = at
    while at < len(code) and code[at] in (0x66, 0x2E):
        at += 1
    if at < len(code) and code[at] in PADDING:
        return at + 1 - start
    if code[at:at + 2] != b"\x0f\x1f" or at + 2 >= len(code):
        return 0
    modrm = code[at + 2]
    mod, rm = modrm >> 6, modrm & 7
    length = 3 + (1 if rm == 4 and mod != 3 else 0)
    length += {1: 1, 2: 4}.get(mod, 4 if mod == 0 and rm == 5 else 0)
    return at + length - start


DYNAMIC_BASE, NX_COMPAT, NO_SEH, HIGH_ENTROPY_VA = 0x40, 0x100, 0x400, 0x20


def check_characteristics(image, failures):
    expected = DYNAMIC_BASE | NX_COMPAT | (NO_SEH if image.bits == 32 else HIGH_ENTROPY_VA)
    if image.dll_characteristics != expected:
        failures.append(f"DllCharacteristics are {image.dll_characteristics:#06x}, expected {expected:#06x}")
    else:
        print(f"DllCharacteristics {expected:#06x}")


def function_table(image, entry_format, failures):
    """.text (start, size, bytes) and the exception directory's entries, each unpacked with
    `entry_format`; None, with a failure, when the directory is empty."""
    _, text_start, text_size, _, _ = image.section(".text")
    rva, size = image.directories[3]
    width = struct.calcsize(entry_format)
    entries = [struct.unpack_from(entry_format, image.data, image.offset(rva) + width * i) for i in range(size // width)]
    if not entries:
        failures.append("the exception directory is empty")
        return None
    return text_start, text_size, image.bytes_at(text_start, text_size), entries


def check_unwind(image, failures):
    table = function_table(image, "<III", failures)
    if table is None:
        return
    text_start, text_size, text, entries = table
    covered = text_start
    gaps = []
    for begin, end, unwind in entries:
        if begin < covered or end <= begin or end > text_start + text_size:
            failures.append(f"function entry {begin:#x}-{end:#x} is out of order or outside .text")
            return
        image.offset(unwind)  # the unwind information must exist in the image
        if begin > covered:
            gaps.append((covered, begin))
        covered = end
    if covered < text_start + text_size:
        gaps.append((covered, text_start + text_size))

    for gap_start, gap_end in gaps:
        position = gap_start
        while position < gap_end:
            at = position - text_start
            padding = padding_length(text, at)
            if padding:
                position += padding
            elif text.startswith(IMPORT_STUB[0], at):
                position += IMPORT_STUB[1]
            elif text[at:text_size] == CONSTRUCTOR_LISTS[:text_size - at] and gap_end == text_start + text_size \
                    and len(CONSTRUCTOR_LISTS) >= text_size - at:
                position = gap_end
            else:
                failures.append(f"code at {position:#x} (in {gap_start:#x}-{gap_end:#x}) has no function table entry")
                break
    if not failures:
        print(f"unwind data: {len(entries)} function table entries cover all code in .text")


ARM64 = 0xAA64
ARM64_PADDING = {b"\0\0\0\0", b"\x1f\x20\x03\xd5"}  # zeros, nop


def arm64_function_length(image, word):
    """The length in bytes of the function an ARM64 .pdata entry's second word describes."""
    flag = word & 3
    if flag:  # packed unwind data: FunctionLength in bits 2-12, in instructions
        return ((word >> 2) & 0x7FF) * 4
    header = struct.unpack_from("<I", image.data, image.offset(word))[0]  # .xdata record
    return (header & 0x3FFFF) * 4


def arm64_instructions(path, image_base, begin, end):
    """The instructions in [begin, end) (RVAs) as llvm-objdump shows them: (address, text)."""
    listing = subprocess.run(["llvm-objdump-14", "-d", f"--start-address={image_base + begin:#x}",
                              f"--stop-address={image_base + end:#x}", path],
                             check=True, capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} ){4}\s*(.*)", line)
        if match:
            found.append((int(match.group(1), 16), match.group(2).strip()))
    return found


def is_frameless_leaf(instruction):
    """Whether an ARM64 instruction keeps a function a leaf without a frame: it neither calls
    nor touches sp, the frame pointer or the link register, nor any callee-saved register."""
    mnemonic, _, operands = instruction.partition("\t")
    if mnemonic in ("bl", "blr"):
        return False
    if re.search(r"\bsp\b|\bx(19|2[0-9]|30)\b|\bw(19|2[0-9]|30)\b|\b(fp|lr)\b", operands):
        return False
    return True


def check_unwind_arm64(image, failures, path):
    table = function_table(image, "<II", failures)
    if table is None:
        return
    text_start, text_size, text, entries = table
    covered = text_start
    for begin, word in entries + [(text_start + text_size, None)]:
        if begin < covered:
            failures.append(f"function entry at {begin:#x} is out of order or overlaps the one before")
            return
        # Code without an entry must be padding or frameless leaves (which the system unwinds
        # through the link register, as it unwinds a leaf on x64 through the stack).
        if begin > covered and any(bytes(text[at:at + 4]) not in ARM64_PADDING
                                   for at in range(covered - text_start, begin - text_start, 4)):
            for address, instruction in arm64_instructions(path, image.image_base, covered, begin):
                if not is_frameless_leaf(instruction):
                    failures.append(f"code at {address:#x} ({instruction}) has no function table entry")
                    return
        if word is not None:
            covered = begin + arm64_function_length(image, word)
            if covered > text_start + text_size:
                failures.append(f"function entry at {begin:#x} runs past .text")
                return
    print(f"unwind data: {len(entries)} function table entries; the rest of .text is padding or frameless leaves")


def c_string(image, rva):
    start = image.offset(rva)
    return image.data[start:image.data.index(b"\0", start)].decode()


def check_tables(image, failures):
    """Exactly LoadStrings, as ordinal 1 (base 1), into .text; imports exactly KERNEL32's four
    resource functions; the library named Quorlinde.dll; a few kilobytes."""
    export_rva, _ = image.directories[0]
    name, base, functions, names, address_table, name_table, ordinal_table = struct.unpack_from(
        "<12xIIIIIII", image.data, image.offset(export_rva))
    exported = [c_string(image, struct.unpack_from("<I", image.data, image.offset(name_table) + 4 * i)[0])
                for i in range(names)]
    ordinals = [base + struct.unpack_from("<H", image.data, image.offset(ordinal_table) + 2 * i)[0] for i in range(names)]
    if (c_string(image, name), base, functions, exported, ordinals) != ("Quorlinde.dll", 1, 1, ["LoadStrings"], [1]):
        failures.append(f"exports are {exported} at ordinals {ordinals} (base {base}, {functions} addresses)")
    _, text_start, text_size, _, _ = image.section(".text")
    address = struct.unpack_from("<I", image.data, image.offset(address_table))[0]
    if not text_start <= address < text_start + text_size:
        failures.append(f"the export {address:#x} does not point into .text")
    imports = []
    descriptor = image.offset(image.directories[1][0])
    while True:
        lookup, _, _, dll, _ = struct.unpack_from("<IIIII", image.data, descriptor)
        if dll == 0:
            break
        width = 8 if image.bits == 64 else 4
        for i in range(1 << 16):
            thunk = struct.unpack_from("<Q" if width == 8 else "<I", image.data, image.offset(lookup) + width * i)[0]
            if thunk == 0:
                break
            imports.append(f"{c_string(image, dll)}!{c_string(image, (thunk & 0x7FFFFFFF) + 2)}")
        descriptor += 20
    expected = [f"KERNEL32.dll!{f}" for f in ("FindResourceA", "LoadResource", "LockResource", "SizeofResource")]
    if sorted(imports) != expected:
        failures.append(f"imports are {imports}, expected the four KERNEL32 resource functions")
    if len(image.data) > 16384:
        failures.append(f"the DLL is {len(image.data)} bytes, more than 16 KiB")
    if not failures:
        print(f"exports LoadStrings @1 only, imports the four KERNEL32 resource functions, {len(image.data)} bytes")


INITIALIZED_DATA, EXECUTE, READ, WRITE = 0x40, 0x20000000, 0x40000000, 0x80000000


def check_token(image, token, failures):
    """The section .qtoken: four bytes holding `token`, initialised data to read, not to write
    or run."""
    if ".qtoken" not in image.characteristics:
        failures.append("there is no .qtoken section holding the caller token")
        return
    _, rva, size, _, _ = image.section(".qtoken")
    flags = image.characteristics[".qtoken"] & (INITIALIZED_DATA | EXECUTE | READ | WRITE)
    held = struct.unpack_from("<I", image.bytes_at(rva, 4))[0] if size == 4 else None
    if (size, flags, held) != (4, INITIALIZED_DATA | READ, token):
        failures.append(f".qtoken holds {size} bytes ({held}), flags {flags:#x}: expected the token {token:#010x}, read-only")
    else:
        print(f".qtoken: the token {token:#010x}, read-only")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    path, version, token = sys.argv[1:]
    with open(path, "rb") as file:
        image = Image(file.read())
    failures = []
    check_characteristics(image, failures)
    check_tables(image, failures)
    check_version(image, version, failures)
    check_token(image, int(token.rstrip("uU"), 0), failures)
    if image.machine == ARM64:
        check_unwind_arm64(image, failures, path)
    elif image.bits == 64:
        check_unwind(image, failures)
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
