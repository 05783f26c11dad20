// The PE/COFF format's layout: where each header field lies within its structure, the flags
// and the limits, named after Microsoft's PE format page (as LLVM's BinaryFormat/COFF.h names
// them). Every reader and writer in pe/ places a field by these names, never by a bare offset.
// Offsets are bytes from the start of the structure named by the enclosing namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorlinde::pe {

// The MS-DOS header at the start of the file: "MZ", and where the PE signature lies.
namespace DosHeader {
inline constexpr std::string_view Magic{"MZ", 2};
inline constexpr std::uint32_t AddressOfNewExeHeader = 0x3C;
inline constexpr std::uint32_t Size = 0x40;
}  // namespace DosHeader

// "PE\0\0", at AddressOfNewExeHeader; the COFF file header follows it.
inline constexpr std::string_view PeSignature{"PE\0\0", 4};

// The COFF file header.
namespace FileHeader {
inline constexpr std::uint32_t Machine = 0;
inline constexpr std::uint32_t NumberOfSections = 2;
inline constexpr std::uint32_t PointerToSymbolTable = 8;  // a file offset
inline constexpr std::uint32_t SizeOfOptionalHeader = 16;
inline constexpr std::uint32_t Characteristics = 18;
inline constexpr std::uint32_t Size = 20;
}  // namespace FileHeader

// FileHeader::Machine values.
inline constexpr std::uint16_t MachineI386 = 0x014C;
inline constexpr std::uint16_t MachineAmd64 = 0x8664;
inline constexpr std::uint16_t MachineArm64 = 0xAA64;

// FileHeader::Characteristics flags.
inline constexpr std::uint16_t ImageFileRelocsStripped = 0x0001;
inline constexpr std::uint16_t ImageFileDll = 0x2000;

// The optional header. Its fields up to SizeOfImage's neighbours lie at the same offsets in
// PE32 and PE32+, but for the image base and the data directory count, which PE32+ widens.
namespace OptionalHeader {
inline constexpr std::uint32_t Magic = 0;
inline constexpr std::uint32_t SizeOfInitializedData = 8;
inline constexpr std::uint32_t AddressOfEntryPoint = 16;
inline constexpr std::uint32_t ImageBase32 = 28;  // PE32: 4 bytes
inline constexpr std::uint32_t ImageBase64 = 24;  // PE32+: 8 bytes
inline constexpr std::uint32_t SectionAlignment = 32;
inline constexpr std::uint32_t FileAlignment = 36;
inline constexpr std::uint32_t SizeOfImage = 56;
inline constexpr std::uint32_t SizeOfHeaders = 60;
inline constexpr std::uint32_t CheckSum = 64;
inline constexpr std::uint32_t NumberOfRvaAndSizes32 = 92;   // PE32; the data directories follow
inline constexpr std::uint32_t NumberOfRvaAndSizes64 = 108;  // PE32+
}  // namespace OptionalHeader

// OptionalHeader::Magic values.
inline constexpr std::uint16_t MagicPe32 = 0x010B;
inline constexpr std::uint16_t MagicPe32Plus = 0x020B;

// One data directory entry: an address and a size.
namespace DataDirectory {
inline constexpr std::uint32_t RelativeVirtualAddress = 0;
inline constexpr std::uint32_t Size = 4;
inline constexpr std::uint32_t EntrySize = 8;
}  // namespace DataDirectory

// The data directories' indices.
inline constexpr std::uint32_t ExportDirectoryIndex = 0;
inline constexpr std::uint32_t ImportDirectoryIndex = 1;
inline constexpr std::uint32_t ResourceDirectoryIndex = 2;
inline constexpr std::uint32_t ExceptionDirectoryIndex = 3;
inline constexpr std::uint32_t SecurityDirectoryIndex = 4;  // holds a file offset, not an address
inline constexpr std::uint32_t RelocationDirectoryIndex = 5;
inline constexpr std::uint32_t DebugDirectoryIndex = 6;
inline constexpr std::uint32_t LoadConfigDirectoryIndex = 10;
inline constexpr std::uint32_t DelayImportDirectoryIndex = 13;
// The loader reads no more data directories than this, whatever the header declares.
inline constexpr std::uint32_t MostDirectories = 16;

// One section header of the section table, which follows the optional header.
namespace SectionHeader {
inline constexpr std::uint32_t Name = 0;
inline constexpr std::uint32_t NameSize = 8;
inline constexpr std::uint32_t VirtualSize = 8;
inline constexpr std::uint32_t VirtualAddress = 12;
inline constexpr std::uint32_t SizeOfRawData = 16;
inline constexpr std::uint32_t PointerToRawData = 20;
inline constexpr std::uint32_t Characteristics = 36;
inline constexpr std::uint32_t Size = 40;
}  // namespace SectionHeader

// SectionHeader::Characteristics flags.
inline constexpr std::uint32_t ImageScnCntCode = 0x00000020;
inline constexpr std::uint32_t ImageScnCntInitializedData = 0x00000040;
inline constexpr std::uint32_t ImageScnMemDiscardable = 0x02000000;
inline constexpr std::uint32_t ImageScnMemExecute = 0x20000000;
inline constexpr std::uint32_t ImageScnMemRead = 0x40000000;
inline constexpr std::uint32_t ImageScnMemWrite = 0x80000000;

// The Windows loader maps no image of more sections than this.
inline constexpr std::size_t MostSections = 96;

// One entry of the debug directory, and the fields that place the record it describes.
namespace DebugDirectoryEntry {
inline constexpr std::uint32_t AddressOfRawData = 20;  // an address, 0 when not mapped
inline constexpr std::uint32_t PointerToRawData = 24;  // a file offset, 0 when not in the file
inline constexpr std::uint32_t Size = 28;
}  // namespace DebugDirectoryEntry

// The load configuration directory. Its fields past the first few are pointer-sized, so their
// offsets differ between PE32 and PE32+; the Control Flow Guard's function pointers are
// addresses (not relative) of the slots that hold the guard's check and dispatch functions.
namespace LoadConfigDirectory {
inline constexpr std::uint32_t StructureSize = 0;  // the structure's own size: no field past it is read
inline constexpr std::uint32_t GuardCFCheckFunctionPointer32 = 0x48;
inline constexpr std::uint32_t GuardCFDispatchFunctionPointer32 = 0x4C;
inline constexpr std::uint32_t GuardCFCheckFunctionPointer64 = 0x70;
inline constexpr std::uint32_t GuardCFDispatchFunctionPointer64 = 0x78;
}  // namespace LoadConfigDirectory

// One entry of the import directory; an entry without a name or an address table ends it.
namespace ImportDescriptor {
inline constexpr std::uint32_t ImportLookupTableRva = 0;
inline constexpr std::uint32_t NameRva = 12;
inline constexpr std::uint32_t ImportAddressTableRva = 16;
inline constexpr std::uint32_t Size = 20;
}  // namespace ImportDescriptor

// A hint/name table entry: a 2-byte hint, then the name.
inline constexpr std::uint32_t HintSize = 2;

// One entry of the delay-load import directory: its attributes, then addresses (relative, or
// virtual when attribute bit 0 is clear).
namespace DelayImportDescriptor {
inline constexpr std::uint32_t Attributes = 0;
inline constexpr std::uint32_t Name = 4;
inline constexpr std::uint32_t ModuleHandle = 8;
inline constexpr std::uint32_t DelayImportAddressTable = 12;
inline constexpr std::uint32_t DelayImportNameTable = 16;
inline constexpr std::uint32_t BoundDelayImportTable = 20;
inline constexpr std::uint32_t UnloadDelayImportTable = 24;
inline constexpr std::uint32_t Size = 32;
}  // namespace DelayImportDescriptor

// DelayImportDescriptor::Attributes: the descriptor's addresses are relative.
inline constexpr std::uint32_t DelayAttributeRvaBased = 1;

// The export directory table.
namespace ExportDirectory {
inline constexpr std::uint32_t NameRva = 12;
inline constexpr std::uint32_t OrdinalBase = 16;
inline constexpr std::uint32_t AddressTableEntries = 20;
inline constexpr std::uint32_t NumberOfNamePointers = 24;
inline constexpr std::uint32_t ExportAddressTableRva = 28;
inline constexpr std::uint32_t NamePointerRva = 32;
inline constexpr std::uint32_t OrdinalTableRva = 36;
inline constexpr std::uint32_t Size = 40;
}  // namespace ExportDirectory

// A resource directory table: its counts of named and of integer entries, then its entries.
namespace ResourceDirectory {
inline constexpr std::uint32_t NumberOfNameEntries = 12;
inline constexpr std::uint32_t NumberOfIdEntries = 14;
inline constexpr std::uint32_t Size = 16;
}  // namespace ResourceDirectory

// A resource directory entry: a name or an integer, then a subdirectory or a data entry.
namespace ResourceDirectoryEntry {
inline constexpr std::uint32_t NameOrId = 0;
inline constexpr std::uint32_t Offset = 4;
inline constexpr std::uint32_t Size = 8;
}  // namespace ResourceDirectoryEntry

// In ResourceDirectoryEntry::NameOrId: the key is a name, at the offset in the other bits.
inline constexpr std::uint32_t ResourceNameFlag = 0x80000000u;
// In ResourceDirectoryEntry::Offset: the target is a subdirectory, not a data entry.
inline constexpr std::uint32_t ResourceSubdirectoryFlag = 0x80000000u;

// A resource name: its length in UTF-16 code units, then the units.
inline constexpr std::uint32_t ResourceNameLengthSize = 2;

// A resource data entry.
namespace ResourceDataEntry {
inline constexpr std::uint32_t DataRva = 0;
inline constexpr std::uint32_t DataSize = 4;
inline constexpr std::uint32_t Codepage = 8;
inline constexpr std::uint32_t Size = 16;
}  // namespace ResourceDataEntry

// A base relocation block: the page it fixes up, its size with its header, then 2-byte entries
// (the type in the top 4 bits, the offset within the page in the low 12).
namespace BaseRelocationBlock {
inline constexpr std::uint32_t PageRva = 0;
inline constexpr std::uint32_t BlockSize = 4;
inline constexpr std::uint32_t Size = 8;  // the header; the entries follow
inline constexpr std::uint32_t EntrySize = 2;
inline constexpr int EntryTypeShift = 12;              // an entry's type, in its top 4 bits
inline constexpr std::uint16_t EntryOffsetMask = 0x0FFF;  // its offset within the page
}  // namespace BaseRelocationBlock

// Base relocation types.
inline constexpr std::uint16_t RelocationAbsolute = 0;
inline constexpr std::uint16_t RelocationHighLow = 3;
inline constexpr std::uint16_t RelocationDir64 = 10;

// Directories may share subdirectories; the entries a reader walks in all are bounded, so that
// no tree makes the walk take longer than reading a few megabytes.
inline constexpr std::uint64_t MostResourceEntriesRead = std::uint64_t{1} << 20;

}  // namespace quorlinde::pe
