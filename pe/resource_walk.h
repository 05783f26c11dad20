// The one walk of a resource tree, inside pe/ alone: ReadPeFile's resources
// (resource_directory.cpp) and the whole tree for a writer (resource_tree.cpp) both go through
// it. The tree has three levels, type, then name, then language, each a directory of entries;
// an entry of the first two levels must point to a directory and one of the last to a data
// entry, so the depth is fixed and no tree loops, and the entries read in all are bounded
// (directories may be shared). Where the tree's bytes come from, how a damage is worded, which
// subtrees are read and what a resource becomes are the reader's: its ResourceWalkReader.
#pragma once

#include "pe/pe_file.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorlinde::pe {

// A level of the tree.
enum class ResourceLevel { Type, Name, Language };

// A structure of the tree that the walk reads.
enum class ResourceStructure { Directory, Entries, DataEntry };

// A tree whose shape is wrong.
enum class ResourceShape {
    TooManyEntries,       // more than MostResourceEntriesRead entries to read in all
    TypeWithoutDirectory, // a type entry whose target is a data entry
    NameWithoutDirectory, // a name entry whose target is a data entry
    LanguageIsDirectory,  // a language entry whose target is a directory
};

// Where the walk is: the keys of the entries above, as the entries hold them (0 below the
// walk's depth).
struct ResourcePath {
    std::uint32_t type = 0;
    std::uint32_t name = 0;
    std::uint32_t language = 0;
};

// A resource data entry, and the data it names.
struct ResourceData {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    std::optional<std::string_view> bytes;  // ResourceBytes(rva, size)
};

// What a reader of the tree gives the walk, and is told by it. Each function that returns
// bool returns false after it has put the failure's reason in the reader's error; the walk
// then stops.
class ResourceWalkReader {
public:
    virtual ~ResourceWalkReader() = default;

    // The `size` bytes of structure `what` at `offset` from the tree's root (`directory`: the
    // offset of the directory being read, for the entries); nullopt after failing.
    virtual std::optional<std::string_view> Bytes(std::uint64_t offset, std::uint64_t size, ResourceStructure what,
                                                  std::uint32_t directory) = 0;
    // Takes the key `key` of an entry at `level`, before its target is looked at.
    virtual bool Key(ResourceLevel level, std::uint32_t key) = 0;
    // Whether the walk reads the directory below the type or name entry `path` names.
    virtual bool Descends(ResourceLevel level, const ResourcePath& path) = 0;
    // Fails with the tree's shape `shape`, found at `path`.
    virtual bool Misshapen(ResourceShape shape, const ResourcePath& path) = 0;
    // Whether there is room for the resource at `path`, before its data entry is decoded.
    virtual bool Admits(const ResourcePath& path) = 0;
    // Takes the resource at `path` and its data entry (`data.bytes` nullopt when its data does
    // not lie in the file).
    virtual bool Found(const ResourcePath& path, const ResourceData& data) = 0;
};

// Walks the tree whose root directory is at offset 0, calling `reader` at each step in the
// tree's order: for each entry its Key, then the check of its target, then (Descends) the
// level below, or at the language level Admits and Found.
// Reads:  the tree through reader.Bytes alone, at most MostResourceEntriesRead entries; each
//         resource's data in `file` through ResourceBytes.
// Writes: nothing of its own; returns false as soon as `reader` fails.
// Never:  reads a level below the language's (so no tree loops), or outside `file`.
bool WalkResourceTree(std::string_view file, const PeFile& image, ResourceWalkReader& reader);

// The data a resource data entry at relative virtual address `rva` of `size` bytes names:
// empty when `size` is 0, wherever it is said to lie (empty data may end its section, and
// needs no bytes); else as BytesAtRva. nullopt when the bytes do not lie in the file.
std::optional<std::string_view> ResourceBytes(std::string_view file, const PeFile& image, std::uint32_t rva,
                                              std::uint32_t size);

}  // namespace quorlinde::pe
