// Laying a list of resources out as a resource section (BuildResourceSection, resource_tree.h).
#include "pe/bytes.h"
#include "pe/failure.h"
#include "pe/format.h"
#include "pe/image_layout.h"
#include "pe/resource_tree.h"

#include <algorithm>
#include <map>
#include <utility>

namespace quorlinde::pe {
namespace {

constexpr std::uint64_t DataAlignment = 8;
constexpr std::uint64_t LargestSection = std::uint64_t{1} << 31;

// One directory of the tree being laid out: its entries' keys and, per entry, the index of the
// directory below (type and name levels) or of the item (language level).
struct Directory {
    bool ofLanguages = false;  // the level whose entries are items
    std::vector<const ResourceKey*> keys;
    std::vector<std::size_t> targets;
    std::uint64_t offset = 0;
};

// Where each part of the section lies, from its start.
struct Layout {
    std::vector<Directory> directories;  // the root first
    std::uint64_t dataEntries = 0;       // the first data entry, one per item in order
    std::map<std::string_view, std::uint64_t> names;
    std::map<std::pair<const char*, std::size_t>, std::uint64_t> data;  // by the bytes' view
    std::uint64_t size = 0;
};

// The directories of `sorted` (in the tree's order, each place once), breadth first: the root,
// the types' directories, the names' directories; their keys point into `sorted`.
std::vector<Directory> DirectoriesOf(const std::vector<ResourceItem>& sorted) {
    std::vector<Directory> directories(1);
    std::size_t typeDirectory = 0;
    std::size_t nameDirectory = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const ResourceItem& item = sorted[i];
        const bool newType = i == 0 || !SameKey(sorted[i - 1].type, item.type);
        if (newType) {
            directories.push_back({});
            typeDirectory = directories.size() - 1;
            directories[0].keys.push_back(&item.type);
            directories[0].targets.push_back(typeDirectory);
        }
        if (newType || !SameKey(sorted[i - 1].name, item.name)) {
            directories.push_back({true, {}, {}, 0});
            nameDirectory = directories.size() - 1;
            directories[typeDirectory].keys.push_back(&item.name);
            directories[typeDirectory].targets.push_back(nameDirectory);
        }
        directories[nameDirectory].keys.push_back(&item.language);
        directories[nameDirectory].targets.push_back(i);
    }
    return directories;
}

// Places the directories (the type directories right after the root, then the name
// directories), the data entries, the names and the data, each datum once; false with `error`
// when the section would be too large.
bool Place(const std::vector<ResourceItem>& sorted, std::uint32_t sectionRva, Layout& layout, std::string& error) {
    std::vector<Directory>& directories = layout.directories;
    std::vector<std::size_t> order{0};
    for (std::size_t d : directories[0].targets) order.push_back(d);
    for (std::size_t d : directories[0].targets) {
        for (std::size_t n : directories[d].targets) order.push_back(n);
    }
    std::uint64_t& size = layout.size;
    for (std::size_t d : order) {
        directories[d].offset = size;
        size += ResourceDirectory::Size + ResourceDirectoryEntry::Size * directories[d].keys.size();
    }
    layout.dataEntries = size;
    size += ResourceDataEntry::Size * sorted.size();
    for (const Directory& directory : directories) {
        for (const ResourceKey* key : directory.keys) {
            if (key->named && layout.names.emplace(key->utf16, size).second) size += ResourceNameLengthSize + key->utf16.size();
        }
    }
    for (const ResourceItem& item : sorted) {
        if (layout.data.count({item.bytes.data(), item.bytes.size()}) != 0) continue;
        size = AlignUp(size, DataAlignment);
        layout.data.emplace(std::pair{item.bytes.data(), item.bytes.size()}, size);
        size += item.bytes.size();
        if (size > LargestSection) return Fail(error, "the resource section would be larger than 2 GiB");
    }
    if (sectionRva + size > 0xFFFFFFFFu) return Fail(error, "the resource section would end past 4 GiB of addresses");
    return true;
}

// Writes each directory of `layout` into `section`; false with `error` when one holds more
// entries of a kind than its count can say.
bool PutDirectories(const Layout& layout, std::string& section, std::string& error) {
    for (const Directory& directory : layout.directories) {
        const auto named = static_cast<std::size_t>(std::count_if(directory.keys.begin(), directory.keys.end(),
                                                                  [](const ResourceKey* key) { return key->named; }));
        if (named > 0xFFFF || directory.keys.size() - named > 0xFFFF) {
            return Fail(error, "more than 65535 resources of one kind in one directory");
        }
        Put16(section, directory.offset + ResourceDirectory::NumberOfNameEntries, static_cast<std::uint32_t>(named));
        Put16(section, directory.offset + ResourceDirectory::NumberOfIdEntries,
              static_cast<std::uint32_t>(directory.keys.size() - named));
        for (std::size_t k = 0; k < directory.keys.size(); ++k) {
            const ResourceKey& key = *directory.keys[k];
            const std::uint64_t entry = directory.offset + ResourceDirectory::Size + ResourceDirectoryEntry::Size * k;
            Put32(section, entry + ResourceDirectoryEntry::NameOrId,
                  key.named ? ResourceNameFlag | static_cast<std::uint32_t>(layout.names.at(key.utf16)) : key.id);
            const std::uint64_t target = directory.ofLanguages
                                             ? layout.dataEntries + ResourceDataEntry::Size * directory.targets[k]
                                             : ResourceSubdirectoryFlag | layout.directories[directory.targets[k]].offset;
            Put32(section, entry + ResourceDirectoryEntry::Offset, static_cast<std::uint32_t>(target));
        }
    }
    return true;
}

// Writes the names, the data entries and the data of `layout` into `section`.
void PutNamesAndData(const std::vector<ResourceItem>& sorted, std::uint32_t sectionRva, const Layout& layout,
                     std::string& section) {
    for (const auto& [name, offset] : layout.names) {
        Put16(section, offset, static_cast<std::uint32_t>(name.size() / 2));
        section.replace(static_cast<std::size_t>(offset + ResourceNameLengthSize), name.size(), name);
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const ResourceItem& item = sorted[i];
        const std::uint64_t data = layout.data.at({item.bytes.data(), item.bytes.size()});
        const std::uint64_t entry = layout.dataEntries + ResourceDataEntry::Size * i;
        Put32(section, entry + ResourceDataEntry::DataRva, static_cast<std::uint32_t>(sectionRva + data));
        Put32(section, entry + ResourceDataEntry::DataSize, static_cast<std::uint32_t>(item.bytes.size()));
        Put32(section, entry + ResourceDataEntry::Codepage, item.codePage);
        if (!item.bytes.empty()) section.replace(static_cast<std::size_t>(data), item.bytes.size(), item.bytes);
    }
}

}  // namespace

bool BuildResourceSection(const std::vector<ResourceItem>& items, std::uint32_t sectionRva, std::string& section,
                          std::string& error) {
    const std::vector<ResourceItem> sorted = InTreeOrder(items);
    Layout layout;
    layout.directories = DirectoriesOf(sorted);
    if (!Place(sorted, sectionRva, layout, error)) return false;
    section.assign(static_cast<std::size_t>(layout.size), '\0');
    if (!PutDirectories(layout, section, error)) return false;
    PutNamesAndData(sorted, sectionRva, layout, section);
    return true;
}

}  // namespace quorlinde::pe
