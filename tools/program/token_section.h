// The caller token a build of Quorlinde.dll accepts: where the DLL keeps it, reading it, and
// a copy of the DLL that accepts another.
#pragma once

#include "pe/pe_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlinde {

// Whether `image` is an observing build of Quorlinde.dll ('quorlinde dll --observe'): one
// with the section QUORLINDE_OBSERVED_SECTION (library/observed_format.h).
bool IsObservingDll(const pe::PeFile& image);

// The file offset of the four bytes that hold the token the Quorlinde.dll in `file` (read
// into `image`) accepts: its section QUORLINDE_TOKEN_SECTION.
//
// Reads:  the section table of `image`; nothing of the code.
// Writes: `note`, why not, when there is no such place (another file, or an older build
//         that kept its token in its code).
// Never:  reads outside `file`.
std::optional<std::size_t> AcceptedTokenOffset(const pe::PeFile& image, std::string_view file, std::string& note);

// The token the Quorlinde.dll in `file` accepts, read from AcceptedTokenOffset; nullopt with
// `note` when it has no such place.
std::optional<std::uint32_t> ReadDllAcceptedToken(const pe::PeFile& image, std::string_view file, std::string& note);

// A copy of the Quorlinde.dll in `file` that accepts `token` (even): the same bytes but the
// token's four, and the image checksum, recomputed when the file sets one. nullopt with
// `note` when `file` has no place for the token.
std::optional<std::string> WithAcceptedToken(const pe::PeFile& image, std::string_view file, std::uint32_t token,
                                             std::string& note);

}  // namespace quorlinde
