// Small PE32+ programs built for the tests of the resource tree, the writer and patch: the
// sections given, one of them holding a resource tree, each field placed by pe/format.h's
// names; and how the tests read and write them back.
#pragma once

#include "pe/bytes.h"
#include "pe/format.h"
#include "pe/pe_checksum.h"
#include "pe/pe_file.h"
#include "pe/resource_tree.h"
#include "pe/resource_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde::test {

using pe::Put16;
using pe::Put32;
using pe::U32;

// A synthetic PE32+ program: headers of 0x400 bytes, file alignment 0x200, sections aligned
// to 0x1000, each section's bytes given. Offsets of the fields it sets, for the checks.
inline constexpr std::size_t SignatureAt = 0x80;
inline constexpr std::size_t CoffAt = SignatureAt + pe::PeSignature.size();
inline constexpr std::size_t Optional = CoffAt + pe::FileHeader::Size;
inline constexpr std::size_t SectionTable = Optional + 240;
inline constexpr std::size_t Directories = Optional + pe::OptionalHeader::NumberOfRvaAndSizes64 + 4;
inline constexpr std::size_t ResourceEntry = Directories + pe::DataDirectory::EntrySize * pe::ResourceDirectoryIndex;
inline constexpr std::size_t SecurityEntry = Directories + pe::DataDirectory::EntrySize * pe::SecurityDirectoryIndex;

struct SectionSpec {
    std::string name;
    std::string bytes;  // in the file, padded to the file alignment
    std::uint32_t characteristics = 0x40000040u;
};

// The sections follow one another in memory and in the file; `resourceSection` (its index, or
// -1) holds a resource tree built from `resources`, placed at its start.
inline std::string MakeProgram(std::vector<SectionSpec> sections, int resourceSection,
                        const std::vector<pe::ResourceItem>& resources, std::uint32_t checksum = 0) {
    std::string file(0x400, '\0');
    file.replace(0, pe::DosHeader::Magic.size(), pe::DosHeader::Magic);
    Put32(file, pe::DosHeader::AddressOfNewExeHeader, SignatureAt);
    file.replace(SignatureAt, pe::PeSignature.size(), pe::PeSignature);
    Put16(file, CoffAt + pe::FileHeader::Machine, pe::MachineAmd64);
    Put16(file, CoffAt + pe::FileHeader::NumberOfSections, static_cast<std::uint32_t>(sections.size()));
    Put16(file, CoffAt + pe::FileHeader::SizeOfOptionalHeader, SectionTable - Optional);
    Put16(file, CoffAt + pe::FileHeader::Characteristics, 0x0022);  // executable, large addresses
    Put16(file, Optional + pe::OptionalHeader::Magic, pe::MagicPe32Plus);
    Put32(file, Optional + pe::OptionalHeader::ImageBase64, 0x40000000);
    Put32(file, Optional + pe::OptionalHeader::SectionAlignment, 0x1000);
    Put32(file, Optional + pe::OptionalHeader::FileAlignment, 0x200);
    Put32(file, Optional + pe::OptionalHeader::SizeOfHeaders, 0x400);
    Put32(file, Optional + pe::OptionalHeader::CheckSum, checksum);
    Put32(file, Optional + pe::OptionalHeader::NumberOfRvaAndSizes64, pe::MostDirectories);
    std::uint32_t rva = 0x1000;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        SectionSpec& section = sections[k];
        if (static_cast<int>(k) == resourceSection) {
            std::string tree;
            std::string error;
            EXPECT_TRUE(pe::BuildResourceSection(resources, rva, tree, error)) << error;
            Put32(file, ResourceEntry + pe::DataDirectory::RelativeVirtualAddress, rva);
            Put32(file, ResourceEntry + pe::DataDirectory::Size, static_cast<std::uint32_t>(tree.size()));
            section.bytes = tree + section.bytes;
        }
        const std::size_t header = SectionTable + pe::SectionHeader::Size * k;
        file.replace(header + pe::SectionHeader::Name, section.name.size(), section.name);
        const auto rawSize = static_cast<std::uint32_t>((section.bytes.size() + 0x1FF) / 0x200 * 0x200);
        Put32(file, header + pe::SectionHeader::VirtualSize, static_cast<std::uint32_t>(section.bytes.size()));
        Put32(file, header + pe::SectionHeader::VirtualAddress, rva);
        Put32(file, header + pe::SectionHeader::SizeOfRawData, rawSize);
        Put32(file, header + pe::SectionHeader::PointerToRawData, static_cast<std::uint32_t>(file.size()));
        Put32(file, header + pe::SectionHeader::Characteristics, section.characteristics);
        file += section.bytes;
        file.resize(file.size() + (rawSize - section.bytes.size()), '\0');
        rva += (static_cast<std::uint32_t>(section.bytes.size()) + 0xFFF) / 0x1000 * 0x1000;
    }
    Put32(file, Optional + pe::OptionalHeader::SizeOfImage, rva);
    const std::size_t checksumAt = Optional + pe::OptionalHeader::CheckSum;
    if (checksum != 0) Put32(file, checksumAt, pe::ImageChecksum(file, checksumAt));
    return file;
}

// A resource of integer type, name and language, with `bytes` (kept alive by the caller).
inline pe::ResourceItem Item(std::uint32_t type, std::uint32_t name, std::uint32_t language, const std::string& bytes) {
    pe::ResourceItem item;
    item.type = pe::ResourceKey::Integer(type);
    item.name = pe::ResourceKey::Integer(name);
    item.language = pe::ResourceKey::Integer(language);
    item.bytes = bytes;
    return item;
}

// "NAME" as a resource name's code units.
inline std::string Utf16(std::string_view ascii) {
    std::string units;
    for (const char c : ascii) units += std::string{c, '\0'};
    return units;
}

inline pe::PeFile Read(const std::string& file) {
    pe::PeFile image;
    std::string error;
    EXPECT_TRUE(pe::ReadPeFile(file, image, error)) << error;
    return image;
}

inline std::vector<pe::ResourceItem> Tree(const std::string& file) {
    std::vector<pe::ResourceItem> items;
    std::string error;
    EXPECT_TRUE(pe::ReadResourceTree(file, Read(file), items, error)) << error;
    return items;
}

inline std::string Describe(const pe::ResourceKey& key) {
    if (!key.named) return std::to_string(key.id);
    std::string name;
    for (std::size_t k = 0; k < key.utf16.size(); k += 2) name += key.utf16[k];
    return "\"" + name + "\"";
}

// Each item as "type/name/language codepage: bytes", in the tree's order.
inline std::vector<std::string> Listing(const std::vector<pe::ResourceItem>& items) {
    std::vector<std::string> lines;
    for (const pe::ResourceItem& item : items) {
        lines.push_back(Describe(item.type) + "/" + Describe(item.name) + "/" + Describe(item.language) + " " +
                        std::to_string(item.codePage) + ": " + std::string(item.bytes));
    }
    return lines;
}

inline const std::string Icon = "icon-bytes";
inline const std::string Version = "version-bytes";
inline const std::string Old = std::string("\x10\x20\x30", 3);
inline const std::string NameA = Utf16("A");
inline const std::string NameAb = Utf16("AB");
inline const std::string NameB = Utf16("B");

// Icons, version information, named resources and one text in two languages.
inline std::vector<pe::ResourceItem> ProgramResources() {
    std::vector<pe::ResourceItem> items{Item(16, 1, 0x409, Version), Item(3, 1, 0x409, Icon), Item(10, 2001, 0, Old),
                                        Item(10, 2001, 0x407, Old)};
    pe::ResourceItem named = Item(10, 0, 0, Icon);
    named.name = {true, 0, NameB};
    items.push_back(named);
    named.name = {true, 0, NameAb};
    named.codePage = 1252;
    items.push_back(named);
    named.type = {true, 0, NameA};
    items.push_back(named);
    return items;
}

// What WriteResources gives for `program` with `items`, or the error.
struct Written {
    bool ok = false;
    std::string file;
    pe::ResourceWriteReport report;
    std::string error;
};
inline Written Write(const std::string& program, const std::vector<pe::ResourceItem>& items, bool removeSignature = false) {
    Written written;
    pe::ResourceWriteOptions options;
    options.removeSignature = removeSignature;
    written.ok = pe::WriteResources(program, Read(program), items, options, written.file, written.report, written.error);
    return written;
}

}  // namespace quorlinde::test
