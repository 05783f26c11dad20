// The resource directory as ReadPeFile reads it: the resources with integer types and
// identifiers (pe/resource_tree.h reads the whole tree, for a writer).
#include "pe/directory_readers.h"

#include "pe/bytes.h"
#include "pe/format.h"

#include <utility>
#include <vector>

namespace quorlinde::pe {
namespace {

constexpr std::size_t MostTexts = 65536;

using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The resource tree: type, then identifier, then language, each a directory of entries, all
// within the resource directory's stated size.
struct ResourceWalk {
    std::string_view file;
    const PeFile& image;
    const Directory& table;
    std::string_view tree;  // the directory's bytes
    std::vector<Resource>& found;
    std::string& error;
    std::uint64_t entriesRead = 0;
    std::size_t texts = 0;

    bool Outside(const char* what, std::uint64_t offset) {
        return table.Fail(error, std::string(what) + " at offset " + Hex(offset) + " outside the table's " +
                                     Hex(table.size) + " bytes");
    }

    // The entries of the directory at `offset` (from the root): (name or id, target) pairs.
    bool Read(std::uint32_t offset, Entries& entries) {
        if (!Holds(tree, offset, ResourceDirectory::Size)) return Outside("directory", offset);
        const std::uint64_t count = std::uint64_t{U16(tree, offset + ResourceDirectory::NumberOfNameEntries)} +
                                    U16(tree, offset + ResourceDirectory::NumberOfIdEntries);
        entriesRead += count;
        if (entriesRead > MostResourceEntriesRead) {
            return table.Fail(error, "more than " + std::to_string(MostResourceEntriesRead) +
                                         " directory entries to read (subdirectories shared too often)");
        }
        const std::uint64_t first = std::uint64_t{offset} + ResourceDirectory::Size;
        if (!Holds(tree, first, count * ResourceDirectoryEntry::Size)) return Outside("entries of the directory", offset);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = first + ResourceDirectoryEntry::Size * i;
            entries.emplace_back(U32(tree, entry + ResourceDirectoryEntry::NameOrId),
                                 U32(tree, entry + ResourceDirectoryEntry::Offset));
        }
        return true;
    }

    bool Walk() {
        Entries types;
        if (!Read(0, types)) return false;
        for (const auto& [type, typeTarget] : types) {
            // Every level must point one level down: a leaf where a directory belongs, or a
            // directory where a leaf belongs, is malformed (and a tree cannot loop, since each
            // level is read once and the depth is fixed).
            if (!(typeTarget & ResourceSubdirectoryFlag)) {
                return table.Fail(error, "type " + Hex(type) + " without a directory");
            }
            if (type & ResourceNameFlag) continue;  // named types are not the system's
            Entries identifiers;
            if (!Read(typeTarget & ~ResourceSubdirectoryFlag, identifiers)) return false;
            for (const auto& [identifier, identifierTarget] : identifiers) {
                if (!(identifierTarget & ResourceSubdirectoryFlag)) {
                    return table.Fail(error, "resource " + Hex(type) + "/" + Hex(identifier) + " without a language directory");
                }
                if (identifier & ResourceNameFlag) continue;  // named resources are not texts
                Entries languages;
                if (!Read(identifierTarget & ~ResourceSubdirectoryFlag, languages)) return false;
                for (const auto& [language, dataEntry] : languages) {
                    if (dataEntry & ResourceSubdirectoryFlag) {
                        return table.Fail(error, "resource " + Hex(type) + "/" + Hex(identifier) +
                                                     " has a directory where its language's data belongs");
                    }
                    if (!Data(type, identifier, language & 0xFFFF, dataEntry)) return false;
                }
            }
        }
        return true;
    }

    bool Data(std::uint32_t type, std::uint32_t identifier, std::uint32_t language, std::uint32_t entry) {
        if (!Holds(tree, entry, ResourceDataEntry::Size)) return Outside("data entry", entry);
        if (type == RawDataType && ++texts > MostTexts) {
            return table.Fail(error, "more than " + std::to_string(MostTexts) + " texts (RCDATA resources)");
        }
        const std::uint32_t rva = U32(tree, std::uint64_t{entry} + ResourceDataEntry::DataRva);
        const std::uint32_t size = U32(tree, std::uint64_t{entry} + ResourceDataEntry::DataSize);
        // Empty data needs no bytes, wherever it is said to lie (it may end its section).
        const std::optional<std::string_view> data = size == 0 ? file.substr(0, 0) : BytesAtRva(file, image, rva, size);
        if (!data) {
            return table.Fail(error, "data of resource " + Hex(type) + "/" + Hex(identifier) + " at RVA " + Hex(rva) +
                                         " (" + Hex(size) + " bytes) outside the file");
        }
        found.push_back({type, identifier, language, *data});
        return true;
    }
};

}  // namespace

bool ReadResourceDirectory(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    const std::optional<std::string_view> tree = table.Bytes(bytes, image, error);
    if (!tree) return false;
    ResourceWalk walk{bytes, image, table, *tree, image.resources, error};
    return walk.Walk();
}

}  // namespace quorlinde::pe
