// A small loader for PE images in the Unicorn emulator (32-bit x86 and ARM64 DLLs): maps the
// headers and sections with their protections, applies base relocations when the image does
// not sit at its preferred base, binds every import to a trap address, and finds exports. The
// file is read by pe/, the one reader of PE files; only the mapping is done here.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorlinde::emulated {

enum class Processor { X86, Arm64 };

// One imported function: the DLL and name it is imported by, and the trap it is bound to.
struct BoundImport {
    std::string library;
    std::string function;
};

struct MappedImage {
    std::uint64_t base = 0;
    std::uint64_t preferredBase = 0;
    std::uint32_t size = 0;
    std::uint64_t entryPoint = 0;          // absolute address, 0 when there is none
    std::uint32_t relocationsApplied = 0;  // count of patched addresses
    std::map<std::uint64_t, BoundImport> importsByTrap;
    std::map<std::string, std::uint64_t> exportsByName;
    std::map<std::uint32_t, std::uint64_t> exportsByOrdinal;
    std::string exportedLibraryName;
    // Each section's address and size in memory, by name.
    std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> sectionsByName;
};

// Little-endian 32-bit access to the emulated machine's memory, ignoring page protections.
// "0x1f": a value as problems and messages show it.
std::string Hex(std::uint64_t value);

std::uint32_t ReadGuest32(uc_engine* engine, std::uint64_t address);
void WriteGuest32(uc_engine* engine, std::uint64_t address, std::uint32_t value);

// Reads a whole file; throws std::runtime_error naming the file when it cannot.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// The processor a DLL is for; throws std::runtime_error for anything but a 32-bit x86 or an
// ARM64 DLL.
Processor ProcessorOf(const std::vector<std::uint8_t>& file);

// The image's preferred base, from its optional header.
std::uint64_t PreferredBaseOf(const std::vector<std::uint8_t>& file);

// Maps `file` at `base` (its preferred base when nullopt). Imports are bound to consecutive
// 16-byte slots from `trapBase`, which the caller maps and watches. Throws
// std::runtime_error on anything that is not a well-formed 32-bit x86 or ARM64 DLL.
MappedImage MapPeImage(uc_engine* engine, const std::vector<std::uint8_t>& file,
                       std::optional<std::uint64_t> base, std::uint64_t trapBase);

// The RCDATA resources of a 32- or 64-bit PE file with integer identifiers, by identifier;
// of several languages the first in the directory. Read from the file by pe/, without
// mapping it.
std::map<std::uint16_t, std::vector<std::uint8_t>> ReadRawDataResources(const std::vector<std::uint8_t>& file);

}  // namespace quorlinde::emulated
