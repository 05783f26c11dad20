// What the program's data tells the code analysis: its sections' spans and rights, the
// pointers its data holds, and the code its exception handlers cover.
#include "tools/analysis/program.h"

#include "pe/bytes.h"
#include "pe/format.h"

#include <algorithm>

namespace quorlinde::analysis {
namespace {

// x64 unwind information: flags in the first byte's high 5 bits.
constexpr unsigned UnwindExceptionHandler = 1, UnwindTerminationHandler = 2, UnwindChained = 4;
// The most links of a chain of x64 unwind information followed.
constexpr int MostChainedUnwinds = 32;

}  // namespace

const pe::Section* Program::SectionOf(std::uint64_t address) const {
    const std::optional<std::uint32_t> rva = RelativeAddress(address);
    if (!rva) return nullptr;
    for (const pe::Section& section : image_.sections) {
        const std::uint32_t span = std::max(section.virtualSize, section.rawSize);
        if (*rva >= section.virtualAddress && *rva - section.virtualAddress < span) return &section;
    }
    return nullptr;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Program::SectionSpan(std::uint64_t address) const {
    const pe::Section* section = SectionOf(address);
    if (section == nullptr) return std::nullopt;
    const std::uint64_t start = image_.imageBase + section->virtualAddress;
    return std::make_pair(start, start + std::max(section->virtualSize, section->rawSize));
}

bool Program::IsWritable(std::uint64_t address) const {
    const pe::Section* section = SectionOf(address);
    return section != nullptr && (section->characteristics & pe::ImageScnMemWrite) != 0;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Program::DataPointers() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pointers;
    const int width = PointerBits() / 8;
    const std::uint64_t low = image_.imageBase, high = image_.imageBase + image_.imageSize;
    // A relocatable image names every address its linker stored: a value elsewhere that falls
    // in the image (debug information, tables of numbers) is no pointer the program holds.
    if (const std::optional<std::vector<std::uint32_t>> relocated = pe::RelocatedPointers(file_, image_)) {
        for (const std::uint32_t rva : *relocated) {
            const pe::Section* section = SectionOf(image_.imageBase + rva);
            if (section == nullptr || (section->characteristics & pe::ImageScnMemExecute)) continue;
            const std::optional<std::string_view> bytes = pe::BytesAtRva(file_, image_, rva, static_cast<std::uint32_t>(width));
            if (!bytes) continue;  // past the file's bytes: zeros, which the loader moves off the image
            const std::uint64_t value = pe::Little(*bytes, 0, width);
            if (value >= low && value < high) pointers.emplace_back(image_.imageBase + rva, value);
        }
        return pointers;
    }
    for (const pe::Section& section : image_.sections) {
        if (section.characteristics & pe::ImageScnMemExecute) continue;
        const std::string_view bytes = pe::SectionFileBytes(file_, section);
        for (std::size_t at = 0; at + static_cast<std::size_t>(width) <= bytes.size(); at += static_cast<std::size_t>(width)) {
            const std::uint64_t value = pe::Little(bytes, at, width);
            if (value >= low && value < high) pointers.emplace_back(image_.imageBase + section.virtualAddress + at, value);
        }
    }
    return pointers;
}

void Program::ForEachRelativeAddress(const std::function<void(std::uint64_t, std::uint64_t)>& each) const {
    // The image's own tables hold relative addresses of every kind: they are the loader's.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;
    for (std::uint32_t index = 0; index < image_.directoryCount; ++index) {
        const std::optional<std::uint64_t> entry = pe::DirectoryEntry(image_, index);
        if (index == pe::SecurityDirectoryIndex || !entry || !pe::Holds(file_, *entry, pe::DataDirectory::EntrySize)) continue;
        const std::uint32_t rva = pe::U32(file_, *entry + pe::DataDirectory::RelativeVirtualAddress);
        const std::uint32_t size = pe::U32(file_, *entry + pe::DataDirectory::Size);
        if (rva != 0 && size != 0) directories.emplace_back(rva, size);
    }
    const auto inDirectory = [&](std::uint32_t rva) {
        return std::any_of(directories.begin(), directories.end(), [&](const auto& directory) {
            return rva >= directory.first && rva - directory.first < directory.second;
        });
    };
    const std::uint32_t lowest = image_.headersSize;
    for (const pe::Section& section : image_.sections) {
        if (section.characteristics & (pe::ImageScnMemExecute | pe::ImageScnMemDiscardable)) continue;
        const std::string_view bytes = pe::SectionFileBytes(file_, section);
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            const std::uint32_t value = pe::U32(bytes, at);
            if (value < lowest || value >= image_.imageSize) continue;
            const std::uint32_t rva = section.virtualAddress + static_cast<std::uint32_t>(at);
            if (!inDirectory(rva)) each(image_.imageBase + rva, image_.imageBase + value);
        }
    }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> Program::HandledCode() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> handled;
    if (image_.machine == pe::Machine::X86 || image_.exceptionRva == 0) return handled;
    const bool arm64 = image_.machine == pe::Machine::Arm64;
    const std::uint32_t entrySize = arm64 ? 8 : 12;
    const std::optional<std::string_view> table =
        pe::BytesAtRva(file_, image_, image_.exceptionRva, image_.exceptionSize / entrySize * entrySize);
    if (!table) return handled;
    for (std::size_t at = 0; at + entrySize <= table->size(); at += entrySize) {
        const auto begin = pe::U32(*table, at);
        if (arm64) {
            // Packed unwind data (low bits non-zero) has no handler; otherwise the .xdata
            // header's X bit says exception data follows.
            const auto unwind = pe::U32(*table, at + 4);
            if ((unwind & 3) != 0) continue;
            const std::optional<std::string_view> header = pe::BytesAtRva(file_, image_, unwind, 4);
            const std::uint32_t word = header ? pe::U32(*header, 0) : 0;
            if (!header || ((word >> 20) & 1) != 0) {
                handled.emplace_back(image_.imageBase + begin, image_.imageBase + begin + std::uint64_t{(word & 0x3FFFF) * 4u});
            }
            continue;
        }
        const auto end = pe::U32(*table, at + 4);
        std::uint32_t unwind = pe::U32(*table, at + 8);
        // Chained information (a function's later part) takes its handler from the first.
        bool withHandler = false;
        for (int link = 0; link < MostChainedUnwinds; ++link) {
            const std::optional<std::string_view> header = pe::BytesAtRva(file_, image_, unwind, 4);
            if (!header) {
                withHandler = true;  // unreadable: it may have one
                break;
            }
            const unsigned flags = static_cast<unsigned char>((*header)[0]) >> 3;
            if (flags & (UnwindExceptionHandler | UnwindTerminationHandler)) {
                withHandler = true;
                break;
            }
            if (!(flags & UnwindChained)) break;
            const unsigned codes = static_cast<unsigned char>((*header)[2]);
            const std::optional<std::string_view> chained =
                pe::BytesAtRva(file_, image_, unwind + 4 + 2 * ((codes + 1) & ~1u) + 8, 4);
            if (!chained) {
                withHandler = true;
                break;
            }
            unwind = pe::U32(*chained, 0);
        }
        if (withHandler) handled.emplace_back(image_.imageBase + begin, image_.imageBase + end);
    }
    return handled;
}

}  // namespace quorlinde::analysis
