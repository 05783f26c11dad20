"""What the corpus scripts (wine-corpus, bench-corpus) read from a Windows program: its x64
headers, its executable sections, and its imports with the file offsets of their names, so
that a name can be rewritten in place. Every read is checked against the file's bytes and
every walk is bounded; a file this reader cannot follow raises Malformed.

usage: import pe_imports   (from a script in this folder)
"""
import struct
import subprocess

MACHINE_X64 = 0x8664
SCN_CNT_CODE = 0x20
SCN_MEM_EXECUTE = 0x20000000
IMPORT_DIRECTORY, DELAY_IMPORT_DIRECTORY, EXCEPTION_DIRECTORY = 1, 13, 3
MAX_DESCRIPTORS = 4096
MAX_THUNKS = 65536
MAX_NAME = 512


class Malformed(Exception):
    pass


class Image:
    """An x64 PE image read from DATA; raises Malformed for anything else."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Malformed("no MZ header")
        pe = self.unpack("<I", 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise Malformed("no PE signature")
        machine, sections, optional_size = self.unpack("<HH12xH", pe + 4)
        if machine != MACHINE_X64:
            raise Malformed(f"machine {machine:#06x}, not x64")
        optional = pe + 24
        if self.unpack("<H", optional)[0] != 0x20B:
            raise Malformed("not a PE32+ optional header")
        self.image_base = self.unpack("<Q", optional + 24)[0]
        count = min(self.unpack("<I", optional + 108)[0], 16)
        self.directories = [self.unpack("<II", optional + 112 + 8 * i) for i in range(count)]
        self.sections = []  # (rva, mapped size, file offset, file-backed size, characteristics)
        for i in range(sections):
            size, rva, raw_size, raw, flags = self.unpack("<8xIIII12xI", optional + optional_size + 40 * i)
            self.sections.append((rva, size or raw_size, raw, min(raw_size, size or raw_size), flags))

    def unpack(self, layout, offset):
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            raise Malformed(f"a read at offset {offset:#x} outside the file")
        return struct.unpack_from(layout, self.data, offset)

    def offset(self, rva):
        """The file offset of RVA, which must lie in a section's file-backed bytes."""
        for start, _, raw, backed, _ in self.sections:
            if start <= rva < start + backed:
                return raw + rva - start
        raise Malformed(f"RVA {rva:#x} outside the sections' bytes in the file")

    def c_string(self, rva):
        """(file offset, bytes) of the NUL-terminated string at RVA."""
        at = self.offset(rva)
        end = self.data.find(b"\0", at, at + MAX_NAME)
        if end < 0:
            raise Malformed(f"no end to the string at RVA {rva:#x}")
        return at, bytes(self.data[at:end])

    def code_bytes(self):
        """The file-backed bytes of the executable sections: what an analysis reads as code."""
        return sum(s[3] for s in self.sections if s[4] & (SCN_CNT_CODE | SCN_MEM_EXECUTE))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def descriptors(self, delay=False):
        """Each import (or delay-import) descriptor as (module name offset, module name,
        [(name offset, function name) or (None, ordinal), ...])."""
        rva = self.directory(DELAY_IMPORT_DIRECTORY if delay else IMPORT_DIRECTORY)[0]
        if rva == 0:
            return []
        size, name_field, thunk_fields = (32, 1, (4, 3)) if delay else (20, 3, (0, 4))
        found = []
        at = self.offset(rva)
        for i in range(MAX_DESCRIPTORS):
            fields = self.unpack("<8I" if delay else "<5I", at + size * i)
            if not any(fields[:size // 4]):
                return found
            name_at, name = self.c_string(fields[name_field])
            lookup = fields[thunk_fields[0]] or fields[thunk_fields[1]]
            found.append((name_at, name, self.thunks(lookup) if lookup else []))
        raise Malformed(f"more than {MAX_DESCRIPTORS} import descriptors")

    def thunks(self, rva):
        at, entries = self.offset(rva), []
        for i in range(MAX_THUNKS):
            thunk = self.unpack("<Q", at + 8 * i)[0]
            if thunk == 0:
                return entries
            if thunk >> 63:
                entries.append((None, thunk & 0xFFFF))
            else:
                name_at, name = self.c_string((thunk & 0x7FFFFFFF) + 2)
                entries.append((name_at, name))
        raise Malformed(f"more than {MAX_THUNKS} imports from one module")

    def function_ranges(self):
        """(begin, end) RVAs of every function in the exception directory."""
        rva, size = self.directory(EXCEPTION_DIRECTORY)
        if rva == 0:
            return []
        at = self.offset(rva)
        return [self.unpack("<II", at + 12 * i) for i in range(size // 12)]


def module_key(name):
    """A module name as Windows compares it: any case, no folder, trailing dots and spaces
    dropped, .dll added when there is no extension."""
    key = name.decode("latin-1").replace("/", "\\").rsplit("\\", 1)[-1].rstrip(". ").lower()
    return key if "." in key else key + ".dll"


def package_programs(package):
    """The package's x64 PE files, sorted, and (path, why) for each other file it ships in a
    folder of PE files (.../*-windows)."""
    listed = subprocess.run(["dpkg", "-L", package], check=True, capture_output=True, text=True).stdout
    programs, others = [], []
    for path in sorted(set(listed.split("\n"))):
        if "-windows/" not in path:
            continue
        try:
            with open(path, "rb") as file:
                Image(file.read())
        except IsADirectoryError:
            continue
        except (Malformed, OSError) as error:
            others.append((path, str(error)))
            continue
        programs.append(path)
    return programs, others
