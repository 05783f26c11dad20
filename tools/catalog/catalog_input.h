// Reading a catalog: whole, and never more than a catalog may hold.
#pragma once

#include "tools/files/file_io.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorlinde {

// The most a catalog may hold, so that a device or stream of endless bytes is refused rather
// than read until memory runs out. Far above any catalog a program can use: 65,535 set
// numbers in 20 languages, each line with a name of 30 characters and a text of 300, come to
// some 450 MB.
inline constexpr InputLimit CatalogLimit{std::uint64_t{1} << 30, "a catalog"};

// The catalog `path` ("-" for standard input), for ParseCatalog.
//
// Reads:  `path`, a piece at a time, at most CatalogLimit bytes; only its first bytes when they
//         show a catalog in UTF-16 (or zero bytes), which ParseCatalog refuses whatever follows.
// Writes: the bytes read; or `error`, "NAME: reason" (`displayName` names the input), when the
//         input cannot be read, when a regular file is larger than a catalog may be (refused
//         unread), or as soon as a stream passes that.
// Never:  holds more than CatalogLimit bytes.
std::optional<std::string> ReadCatalog(const std::string& path, const std::string& displayName, FileError& error);

}  // namespace quorlinde
