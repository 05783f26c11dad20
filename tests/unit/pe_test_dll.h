// Small PE32 DLLs built for the tests of pe/'s reader: headers with the sections given and
// 16 data directories, and one .data section into which a test writes resources, imports,
// exports and delay-load descriptors, each field placed by pe/format.h's names.
#pragma once

#include "pe/format.h"
#include "pe/pe_file.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlinde::pe::test {

inline constexpr std::uint32_t SignatureAt = DosHeader::Size;
inline constexpr std::uint32_t CoffAt = SignatureAt + PeSignature.size();
inline constexpr std::uint32_t OptionalAt = CoffAt + FileHeader::Size;
inline constexpr std::uint32_t DirectoriesAt = OptionalAt + OptionalHeader::NumberOfRvaAndSizes32 + 4;
// PE32 with 16 data directories.
inline constexpr std::uint16_t FullOptionalSize = DirectoriesAt - OptionalAt + DataDirectory::EntrySize * MostDirectories;
inline constexpr std::uint32_t HeadersSize = 0x400;
inline constexpr std::uint32_t ExportIndex = ExportDirectoryIndex;
inline constexpr std::uint32_t ImportIndex = ImportDirectoryIndex;
inline constexpr std::uint32_t ResourceIndex = ResourceDirectoryIndex;
inline constexpr std::uint32_t DelayImportIndex = DelayImportDirectoryIndex;
inline constexpr std::uint32_t SubdirectoryFlag = ResourceSubdirectoryFlag;
inline constexpr std::uint32_t TextId = 2001;
inline constexpr std::uint32_t NoSection = 0x90000;  // an address that no image here maps

inline void PutBytes(std::string& file, std::size_t at, std::string_view bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
}

inline void PutNumber(std::string& file, std::size_t at, std::uint32_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
    PutBytes(file, at, bytes);
}

struct SectionSpec {
    std::string name;
    std::uint32_t rva, virtualSize, rawOffset, rawSize;
};

// A PE32 DLL's headers: `sections` (their bytes are the caller's to write) and 16 empty data
// directories in an optional header of `optionalSize` bytes.
inline std::string DllHeaders(const std::vector<SectionSpec>& sections, std::uint16_t optionalSize = FullOptionalSize) {
    std::string file(HeadersSize, '\0');
    PutBytes(file, 0, DosHeader::Magic);
    PutNumber(file, DosHeader::AddressOfNewExeHeader, SignatureAt, 4);
    PutBytes(file, SignatureAt, PeSignature);
    PutNumber(file, CoffAt + FileHeader::Machine, MachineI386, 2);
    PutNumber(file, CoffAt + FileHeader::NumberOfSections, static_cast<std::uint32_t>(sections.size()), 2);
    PutNumber(file, CoffAt + FileHeader::SizeOfOptionalHeader, optionalSize, 2);
    PutNumber(file, CoffAt + FileHeader::Characteristics, 0x2102, 2);  // a DLL, 32-bit, executable
    PutNumber(file, OptionalAt + OptionalHeader::Magic, MagicPe32, 2);
    PutNumber(file, OptionalAt + OptionalHeader::ImageBase32, 0x10000000, 4);
    PutNumber(file, OptionalAt + OptionalHeader::SizeOfImage, 0x100000, 4);
    PutNumber(file, OptionalAt + OptionalHeader::SizeOfHeaders, HeadersSize, 4);
    PutNumber(file, OptionalAt + OptionalHeader::NumberOfRvaAndSizes32, MostDirectories, 4);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t at = OptionalAt + optionalSize + SectionHeader::Size * i;
        PutBytes(file, at + SectionHeader::Name, sections[i].name.substr(0, SectionHeader::NameSize));
        PutNumber(file, at + SectionHeader::VirtualSize, sections[i].virtualSize, 4);
        PutNumber(file, at + SectionHeader::VirtualAddress, sections[i].rva, 4);
        PutNumber(file, at + SectionHeader::SizeOfRawData, sections[i].rawSize, 4);
        PutNumber(file, at + SectionHeader::PointerToRawData, sections[i].rawOffset, 4);
        PutNumber(file, at + SectionHeader::Characteristics, ImageScnCntInitializedData | ImageScnMemRead, 4);
    }
    return file;
}

// A DLL whose one section, .data at RVA 0x1000, holds `size` bytes from the file: the tables
// a case writes by address.
struct DataDll {
    static constexpr std::uint32_t Rva = 0x1000;
    std::string file;
    explicit DataDll(std::uint32_t size = 0x1000, std::vector<SectionSpec> more = {}) {
        more.insert(more.begin(), {".data", Rva, size, HeadersSize, size});
        file = DllHeaders(more);
        file.resize(HeadersSize + size, '\0');
    }
    void Put(std::uint32_t rva, std::string_view bytes) { PutBytes(file, HeadersSize + rva - Rva, bytes); }
    void Put32(std::uint32_t rva, std::uint32_t value) { PutNumber(file, HeadersSize + rva - Rva, value, 4); }
    void Directory(std::uint32_t index, std::uint32_t rva, std::uint32_t size) {
        const std::size_t entry = DirectoriesAt + DataDirectory::EntrySize * index;
        PutNumber(file, entry + DataDirectory::RelativeVirtualAddress, rva, 4);
        PutNumber(file, entry + DataDirectory::Size, size, 4);
    }
    // One resource directory at `rva`: `named` entries by name first, then the rest by id.
    void ResourceDirectory(std::uint32_t rva, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries,
                           std::uint32_t named = 0) {
        std::string bytes(pe::ResourceDirectory::Size, '\0');
        PutNumber(bytes, pe::ResourceDirectory::NumberOfNameEntries, named, 2);
        PutNumber(bytes, pe::ResourceDirectory::NumberOfIdEntries, static_cast<std::uint32_t>(entries.size()) - named, 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t entry = pe::ResourceDirectory::Size + ResourceDirectoryEntry::Size * i;
            PutNumber(bytes, entry + ResourceDirectoryEntry::NameOrId, entries[i].first, 4);
            PutNumber(bytes, entry + ResourceDirectoryEntry::Offset, entries[i].second, 4);
        }
        Put(rva, bytes);
    }
    // A resource tree at Rva with one text (RT_RCDATA 2001, language 0x409) of `size` bytes at
    // `data`; the tree takes 0x58 bytes.
    void OneText(std::uint32_t data, std::uint32_t size) {
        ResourceDirectory(Rva, {{RawDataType, SubdirectoryFlag | 0x18}});
        ResourceDirectory(Rva + 0x18, {{TextId, SubdirectoryFlag | 0x30}});
        ResourceDirectory(Rva + 0x30, {{0x409, 0x48}});
        Put32(Rva + 0x48, data);
        Put32(Rva + 0x4C, size);
        Directory(ResourceIndex, Rva, 0x58);
    }
    // An import directory at 0x1800 naming `library` with no functions, `size` bytes long.
    void EmptyImport(std::uint32_t library, std::uint32_t size = 40) {
        Put32(0x1800, 0x1A00);  // lookup table: empty
        Put32(0x1800 + ImportDescriptor::NameRva, library);
        Put32(0x1800 + ImportDescriptor::ImportAddressTableRva, 0x1A00);
        Directory(ImportIndex, 0x1800, size);
    }
    // An export directory at 0x1C00 of `count` functions at 0x1C40, one name at `name`.
    void Exports(std::uint32_t count, std::uint32_t name, std::uint32_t size = 0x100) {
        Put32(0x1C00 + ExportDirectory::OrdinalBase, 1);
        Put32(0x1C00 + ExportDirectory::AddressTableEntries, count);
        Put32(0x1C00 + ExportDirectory::NumberOfNamePointers, 1);
        Put32(0x1C00 + ExportDirectory::ExportAddressTableRva, 0x1C40);
        Put32(0x1C00 + ExportDirectory::NamePointerRva, 0x1C60);
        Put32(0x1C00 + ExportDirectory::OrdinalTableRva, 0x1C70);
        Put32(0x1C40, 0x1100);
        Put32(0x1C60, name);  // its ordinal at 0x1C70 stays 0: the first function
        Directory(ExportIndex, 0x1C00, size);
    }
};

// A DataDll with one text, whose resource directory states `size` bytes rather than the tree's.
inline std::string OneTextStating(std::uint32_t size) {
    DataDll dll;
    dll.OneText(0x1100, 4);
    dll.Directory(ResourceIndex, DataDll::Rva, size);
    return dll.file;
}

// A delay-load descriptor at `at` (relative addresses: attribute bit 0 set) for the library
// whose name is at `name`, its module handle at 0x1600, its functions named by the table at
// `names`, their slots at 0x1500.
inline void PutDelayDescriptor(DataDll& dll, std::uint32_t at, std::uint32_t name, std::uint32_t names) {
    dll.Put32(at + DelayImportDescriptor::Attributes, DelayAttributeRvaBased);
    dll.Put32(at + DelayImportDescriptor::Name, name);
    dll.Put32(at + DelayImportDescriptor::ModuleHandle, 0x1600);
    dll.Put32(at + DelayImportDescriptor::DelayImportAddressTable, 0x1500);
    dll.Put32(at + DelayImportDescriptor::DelayImportNameTable, names);
}

// Two delay-loaded libraries, each with one function: Quorlinde.dll's LoadStrings at 0x1400
// and Other.dll's Other at 0x1420; the table at 0x1400 is `size` bytes.
inline void TwoDelayLoads(DataDll& dll, std::uint32_t size) {
    dll.Put(0x1480, "Quorlinde.dll");
    dll.Put(0x1490, "Other.dll");
    dll.Put32(0x14A0, 0x14C0);
    dll.Put32(0x14B0, 0x14E0);
    dll.Put(0x14C2, "LoadStrings");
    dll.Put(0x14E2, "Other");
    PutDelayDescriptor(dll, 0x1400, 0x1480, 0x14A0);
    PutDelayDescriptor(dll, 0x1420, 0x1490, 0x14B0);
    dll.Directory(DelayImportIndex, 0x1400, size);
}

// A DLL with TwoDelayLoads in a table of `size` bytes, then `change`d.
inline std::string DelayLoadDll(std::uint32_t size, const std::function<void(DataDll&)>& change = nullptr) {
    DataDll dll;
    TwoDelayLoads(dll, size);
    if (change) change(dll);
    return dll.file;
}

}  // namespace quorlinde::pe::test
