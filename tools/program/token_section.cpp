/*
 * Finds the four-byte token a build of Quorlinde.dll accepts, which is kept in the section named
 * QUORLINDE_TOKEN_SECTION. AcceptedTokenOffset turns that section into a file offset.
 * ReadDllAcceptedToken reads the token at that offset, and WithAcceptedToken overwrites it in a
 * copy and then updates the image checksum.
 */
#include "tools/program/token_section.h"

#include "include/quorlinde_format.h"
#include "library/observed_format.h"
#include "pe/bytes.h"
#include "pe/pe_checksum.h"
#include "tools/analysis/call_sites.h"

#include <algorithm>

namespace quorlinde {

bool IsObservingDll(const pe::PeFile& image) {
    return IsQuorlindeDll(image) && std::any_of(image.sections.begin(), image.sections.end(), [](const pe::Section& section) {
               return section.name == QUORLINDE_OBSERVED_SECTION;
           });
}

std::optional<std::size_t> AcceptedTokenOffset(const pe::PeFile& image, std::string_view file, std::string& note) {
    if (!IsQuorlindeDll(image)) {
        note = "not a build of Quorlinde.dll";
        return std::nullopt;
    }
    for (const pe::Section& section : image.sections) {
        // The first section with that name decides; any later one is not looked at.
        if (section.name != QUORLINDE_TOKEN_SECTION) continue;
        const std::optional<std::string_view> bytes = pe::BytesAtRva(file, image, section.virtualAddress, 4);
        // The section's virtual size must be exactly 4, and BytesAtRva must find all four bytes
        // backed by the file.
        if (section.virtualSize != 4 || !bytes) {
            note = "its section " QUORLINDE_TOKEN_SECTION " does not hold four bytes";
            return std::nullopt;
        }
        // The view points into `file`, so the pointer difference is the file offset.
        return static_cast<std::size_t>(bytes->data() - file.data());
    }
    note = "it has no section " QUORLINDE_TOKEN_SECTION;
    return std::nullopt;
}

std::optional<std::uint32_t> ReadDllAcceptedToken(const pe::PeFile& image, std::string_view file, std::string& note) {
    const std::optional<std::size_t> offset = AcceptedTokenOffset(image, file, note);
    if (!offset) return std::nullopt;
    return pe::U32(file, *offset);
}

std::optional<std::string> WithAcceptedToken(const pe::PeFile& image, std::string_view file, std::uint32_t token,
                                             std::string& note) {
    const std::optional<std::size_t> offset = AcceptedTokenOffset(image, file, note);
    if (!offset) return std::nullopt;
    std::string copy(file);
    pe::Put32(copy, *offset, token);
    // The checksum is updated after the token is written, so it covers the new bytes.
    pe::UpdateChecksumIfSet(copy);
    return copy;
}

}  // namespace quorlinde
