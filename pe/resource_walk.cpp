#include "pe/resource_walk.h"

#include "pe/bytes.h"
#include "pe/format.h"

#include <utility>
#include <vector>

namespace quorlinde::pe {
namespace {

// A directory's entries: (name or integer key, target) pairs, as the entries hold them.
using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Walk {
    std::string_view file;
    const PeFile& image;
    ResourceWalkReader& reader;
    std::uint64_t entriesRead = 0;
    ResourcePath path;

    // The entries of the directory at `offset` from the root.
    bool Read(std::uint32_t offset, Entries& entries) {
        const std::optional<std::string_view> header =
            reader.Bytes(offset, ResourceDirectory::Size, ResourceStructure::Directory, offset);
        if (!header) return false;
        const std::uint64_t count = std::uint64_t{U16(*header, ResourceDirectory::NumberOfNameEntries)} +
                                    U16(*header, ResourceDirectory::NumberOfIdEntries);
        entriesRead += count;
        if (entriesRead > MostResourceEntriesRead) return reader.Misshapen(ResourceShape::TooManyEntries, path);
        const std::optional<std::string_view> list = reader.Bytes(
            std::uint64_t{offset} + ResourceDirectory::Size, count * ResourceDirectoryEntry::Size, ResourceStructure::Entries, offset);
        if (!list) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = ResourceDirectoryEntry::Size * i;
            entries.emplace_back(U32(*list, entry + ResourceDirectoryEntry::NameOrId),
                                 U32(*list, entry + ResourceDirectoryEntry::Offset));
        }
        return true;
    }

    // Puts `key` in the path at `level`, and clears the levels below.
    void Place(ResourceLevel level, std::uint32_t key) {
        switch (level) {
            case ResourceLevel::Type: path = {key, 0, 0}; break;
            case ResourceLevel::Name: path = {path.type, key, 0}; break;
            case ResourceLevel::Language: path.language = key; break;
        }
    }

    // The directory at `offset`, at `level`, and every level below it.
    bool Level(ResourceLevel level, std::uint32_t offset) {
        Entries entries;
        if (!Read(offset, entries)) return false;
        for (const auto& [key, target] : entries) {
            Place(level, key);
            if (!reader.Key(level, key)) return false;
            const bool toDirectory = (target & ResourceSubdirectoryFlag) != 0;
            if (level == ResourceLevel::Language) {
                if (toDirectory) return reader.Misshapen(ResourceShape::LanguageIsDirectory, path);
                if (!Leaf(target)) return false;
                continue;
            }
            if (!toDirectory) {
                return reader.Misshapen(
                    level == ResourceLevel::Type ? ResourceShape::TypeWithoutDirectory : ResourceShape::NameWithoutDirectory,
                    path);
            }
            if (!reader.Descends(level, path)) continue;
            const ResourceLevel below = level == ResourceLevel::Type ? ResourceLevel::Name : ResourceLevel::Language;
            if (!Level(below, target & ~ResourceSubdirectoryFlag)) return false;
        }
        return true;
    }

    // The resource whose data entry is at `offset`.
    bool Leaf(std::uint32_t offset) {
        const std::optional<std::string_view> entry =
            reader.Bytes(offset, ResourceDataEntry::Size, ResourceStructure::DataEntry, offset);
        if (!entry || !reader.Admits(path)) return false;
        ResourceData data;
        data.rva = U32(*entry, ResourceDataEntry::DataRva);
        data.size = U32(*entry, ResourceDataEntry::DataSize);
        data.codePage = U32(*entry, ResourceDataEntry::Codepage);
        data.bytes = ResourceBytes(file, image, data.rva, data.size);
        return reader.Found(path, data);
    }
};

}  // namespace

std::optional<std::string_view> ResourceBytes(std::string_view file, const PeFile& image, std::uint32_t rva,
                                              std::uint32_t size) {
    if (size == 0) return file.substr(0, 0);
    return BytesAtRva(file, image, rva, size);
}

bool WalkResourceTree(std::string_view file, const PeFile& image, ResourceWalkReader& reader) {
    Walk walk{file, image, reader, 0, {}};
    return walk.Level(ResourceLevel::Type, 0);
}

}  // namespace quorlinde::pe
