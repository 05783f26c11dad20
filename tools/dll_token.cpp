/*
 * Reads and rewrites a four-byte accepted token, kept in a section of its own in a Quorlinde.dll
 * build. AcceptedTokenOffset checks the image, finds that section and returns the file offset of
 * its bytes, or puts the reason in `note`. Both ReadDllAcceptedToken and WithAcceptedToken go
 * through it, so they agree on where the token lies. The token is stored least significant byte
 * first.
 */
#include "tools/dll_token.h"

#include "include/quorlinde_format.h"
#include "pe/pe_checksum.h"
#include "tools/host_report.h"

namespace quorlinde {

std::optional<std::size_t> AcceptedTokenOffset(const pe::PeFile& image, std::string_view file, std::string& note) {
    if (!IsQuorlindeDll(image)) {
        note = "not a build of Quorlinde.dll";
        return std::nullopt;
    }
    for (const pe::Section& section : image.sections) {
        // Only the first section with this name is looked at; it decides the outcome on its own.
        if (section.name != QUORLINDE_TOKEN_SECTION) continue;
        const std::optional<std::string_view> bytes = pe::BytesAtRva(file, image, section.virtualAddress, 4);
        // The section must be exactly four bytes long, and those bytes must be found in the file.
        if (section.virtualSize != 4 || !bytes) {
            note = "its section " QUORLINDE_TOKEN_SECTION " does not hold four bytes";
            return std::nullopt;
        }
        return static_cast<std::size_t>(bytes->data() - file.data());
    }
    note = "it has no section " QUORLINDE_TOKEN_SECTION;
    return std::nullopt;
}

std::optional<std::uint32_t> ReadDllAcceptedToken(const pe::PeFile& image, std::string_view file, std::string& note) {
    const std::optional<std::size_t> offset = AcceptedTokenOffset(image, file, note);
    if (!offset) return std::nullopt;
    std::uint32_t token = 0;
    // Least significant byte first: the bytes 78 56 34 12 give 0x12345678.
    for (int i = 3; i >= 0; --i) token = (token << 8) | static_cast<unsigned char>(file[*offset + i]);
    return token;
}

std::optional<std::string> WithAcceptedToken(const pe::PeFile& image, std::string_view file, std::uint32_t token,
                                             std::string& note) {
    const std::optional<std::size_t> offset = AcceptedTokenOffset(image, file, note);
    if (!offset) return std::nullopt;
    // The change is made on a copy; `file` itself stays as it was.
    std::string copy(file);
    for (int i = 0; i < 4; ++i) copy[*offset + i] = static_cast<char>((token >> (8 * i)) & 0xFF);
    // The checksum step runs after the token bytes change, so it sees the new bytes.
    pe::UpdateChecksumIfSet(copy);
    return copy;
}

}  // namespace quorlinde
