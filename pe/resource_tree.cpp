#include "pe/resource_tree.h"

#include "pe/bytes.h"
#include "pe/failure.h"
#include "pe/format.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace quorlinde::pe {
namespace {

constexpr std::uint64_t DataAlignment = 8;
constexpr std::uint64_t LargestSection = std::uint64_t{1} << 31;

using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The tree below the resource directory at `root`: every structure is read through BytesAtRva,
// at root + its offset.
struct TreeReader {
    std::string_view file;
    const PeFile& image;
    std::uint32_t root;
    std::vector<ResourceItem>& items;
    std::string& error;
    std::uint64_t entriesRead = 0;

    std::optional<std::string_view> At(std::uint64_t offset, std::uint64_t size, const char* what) {
        const std::uint64_t rva = root + offset;
        // Nothing to read (an empty directory's entries, an empty name) needs no bytes: a
        // directory may end its section.
        if (size == 0) return file.substr(0, 0);
        std::optional<std::string_view> bytes;
        if (rva + size <= 0xFFFFFFFFu) {
            bytes = BytesAtRva(file, image, static_cast<std::uint32_t>(rva), static_cast<std::uint32_t>(size));
        }
        if (!bytes) Fail(error, std::string(what) + " at RVA " + Hex(rva) + " outside the file");
        return bytes;
    }

    bool ReadEntries(std::uint32_t offset, Entries& entries) {
        const std::optional<std::string_view> header = At(offset, ResourceDirectory::Size, "resource directory");
        if (!header) return false;
        const std::uint64_t count = std::uint64_t{U16(*header, ResourceDirectory::NumberOfNameEntries)} +
                                    U16(*header, ResourceDirectory::NumberOfIdEntries);
        entriesRead += count;
        if (entriesRead > MostResourceEntriesRead) return Fail(error, "resource tree too large: more than 2^20 entries");
        const std::optional<std::string_view> list = At(std::uint64_t{offset} + ResourceDirectory::Size,
                                                        count * ResourceDirectoryEntry::Size, "resource directory entries");
        if (!list) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = ResourceDirectoryEntry::Size * i;
            entries.emplace_back(U32(*list, entry + ResourceDirectoryEntry::NameOrId),
                                 U32(*list, entry + ResourceDirectoryEntry::Offset));
        }
        return true;
    }

    bool ReadKey(std::uint32_t raw, ResourceKey& key) {
        if (!(raw & ResourceNameFlag)) {
            key = ResourceKey::Integer(raw);
            return true;
        }
        const std::uint32_t offset = raw & ~ResourceNameFlag;
        const std::optional<std::string_view> length = At(offset, ResourceNameLengthSize, "resource name");
        if (!length) return false;
        const std::optional<std::string_view> units =
            At(std::uint64_t{offset} + ResourceNameLengthSize, 2u * U16(*length, 0), "resource name");
        if (!units) return false;
        key = {true, 0, *units};
        return true;
    }

    // Reads the level below `target`, which must be a directory (`what` names it in errors).
    bool Below(std::uint32_t target, const char* what, Entries& entries) {
        // A leaf where a directory belongs is malformed; the depth is fixed, so no tree loops.
        if (!(target & ResourceSubdirectoryFlag)) return Fail(error, std::string(what) + " without a directory");
        return ReadEntries(target & ~ResourceSubdirectoryFlag, entries);
    }

    bool Walk() {
        Entries types;
        if (!ReadEntries(0, types)) return false;
        for (const auto& [typeKey, typeTarget] : types) {
            ResourceItem item;
            Entries names;
            if (!ReadKey(typeKey, item.type) || !Below(typeTarget, "resource type", names)) return false;
            for (const auto& [nameKey, nameTarget] : names) {
                Entries languages;
                if (!ReadKey(nameKey, item.name) || !Below(nameTarget, "resource", languages)) return false;
                for (const auto& [languageKey, dataEntry] : languages) {
                    if (!ReadKey(languageKey, item.language)) return false;
                    if (dataEntry & ResourceSubdirectoryFlag) return Fail(error, "resource language entry is a directory");
                    if (!ReadData(dataEntry, item)) return false;
                }
            }
        }
        return true;
    }

    bool ReadData(std::uint32_t offset, ResourceItem& item) {
        const std::optional<std::string_view> entry = At(offset, ResourceDataEntry::Size, "resource data entry");
        if (!entry) return false;
        if (items.size() == MostResourceItems) {
            return Fail(error, "more than " + std::to_string(MostResourceItems) + " resources");
        }
        const std::uint32_t rva = U32(*entry, ResourceDataEntry::DataRva);
        const std::uint32_t size = U32(*entry, ResourceDataEntry::DataSize);
        // Empty data needs no bytes, wherever it is said to lie (it may end its section).
        const std::optional<std::string_view> bytes = size == 0 ? file.substr(0, 0) : BytesAtRva(file, image, rva, size);
        if (!bytes) return Fail(error, "resource data at RVA " + Hex(rva) + " (" + Hex(size) + " bytes) outside the file");
        item.codePage = U32(*entry, ResourceDataEntry::Codepage);
        item.bytes = *bytes;
        items.push_back(item);
        return true;
    }
};

// The code unit at `k` of a name.
std::uint16_t Unit(std::string_view utf16, std::size_t k) { return U16(utf16, 2 * k); }

bool ItemBefore(const ResourceItem* a, const ResourceItem* b) {
    if (!SameKey(a->type, b->type)) return KeyBefore(a->type, b->type);
    if (!SameKey(a->name, b->name)) return KeyBefore(a->name, b->name);
    return KeyBefore(a->language, b->language);
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// One directory of the tree being laid out: its entries' keys and, per entry, the index of the
// directory below (type and name levels) or of the item (language level).
struct Directory {
    bool ofLanguages = false;  // the level whose entries are items
    std::vector<const ResourceKey*> keys;
    std::vector<std::size_t> targets;
    std::uint64_t offset = 0;
};

}  // namespace

bool KeyBefore(const ResourceKey& a, const ResourceKey& b) {
    if (a.named != b.named) return a.named;
    if (!a.named) return a.id < b.id;
    const std::size_t common = std::min(a.utf16.size(), b.utf16.size()) / 2;
    for (std::size_t k = 0; k < common; ++k) {
        if (Unit(a.utf16, k) != Unit(b.utf16, k)) return Unit(a.utf16, k) < Unit(b.utf16, k);
    }
    return a.utf16.size() < b.utf16.size();
}

bool SameKey(const ResourceKey& a, const ResourceKey& b) {
    return a.named == b.named && (a.named ? a.utf16 == b.utf16 : a.id == b.id);
}

bool ReadResourceTree(std::string_view file, const PeFile& image, std::vector<ResourceItem>& items, std::string& error) {
    items.clear();
    if (image.directoryCount <= ResourceDirectoryIndex) return true;
    const std::uint64_t entry = std::uint64_t{image.directoryTableOffset} + DataDirectory::EntrySize * ResourceDirectoryIndex;
    if (entry + DataDirectory::EntrySize > file.size()) return Fail(error, "data directories outside the file");
    const std::uint32_t root = U32(file, static_cast<std::size_t>(entry + DataDirectory::RelativeVirtualAddress));
    if (root == 0) return true;
    TreeReader reader{file, image, root, items, error};
    return reader.Walk();
}

bool BuildResourceSection(const std::vector<ResourceItem>& items, std::uint32_t sectionRva, std::string& section,
                          std::string& error) {
    std::vector<const ResourceItem*> sorted;
    for (const ResourceItem& item : items) sorted.push_back(&item);
    std::stable_sort(sorted.begin(), sorted.end(), ItemBefore);
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const ResourceItem* a, const ResourceItem* b) { return !ItemBefore(a, b) && !ItemBefore(b, a); }),
                 sorted.end());

    // Breadth first: the root, the types' directories, the names' directories.
    std::vector<Directory> directories(1);
    std::size_t typeDirectory = 0;
    std::size_t nameDirectory = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const ResourceItem& item = *sorted[i];
        const bool newType = i == 0 || !SameKey(sorted[i - 1]->type, item.type);
        if (newType) {
            directories.push_back({});
            typeDirectory = directories.size() - 1;
            directories[0].keys.push_back(&item.type);
            directories[0].targets.push_back(typeDirectory);
        }
        if (newType || !SameKey(sorted[i - 1]->name, item.name)) {
            directories.push_back({true, {}, {}, 0});
            nameDirectory = directories.size() - 1;
            directories[typeDirectory].keys.push_back(&item.name);
            directories[typeDirectory].targets.push_back(nameDirectory);
        }
        directories[nameDirectory].keys.push_back(&item.language);
        directories[nameDirectory].targets.push_back(i);
    }
    // The type directories come right after the root, then the name directories.
    std::vector<std::size_t> order{0};
    for (std::size_t d : directories[0].targets) order.push_back(d);
    for (std::size_t d : directories[0].targets) {
        for (std::size_t n : directories[d].targets) order.push_back(n);
    }
    std::uint64_t size = 0;
    for (std::size_t d : order) {
        directories[d].offset = size;
        size += ResourceDirectory::Size + ResourceDirectoryEntry::Size * directories[d].keys.size();
    }
    const std::uint64_t dataEntries = size;
    size += ResourceDataEntry::Size * sorted.size();
    std::map<std::string_view, std::uint64_t> nameOffsets;
    for (const Directory& directory : directories) {
        for (const ResourceKey* key : directory.keys) {
            if (key->named && nameOffsets.emplace(key->utf16, size).second) size += ResourceNameLengthSize + key->utf16.size();
        }
    }
    std::map<std::pair<const char*, std::size_t>, std::uint64_t> dataOffsets;
    for (const ResourceItem* item : sorted) {
        if (dataOffsets.count({item->bytes.data(), item->bytes.size()}) != 0) continue;
        size = AlignUp(size, DataAlignment);
        dataOffsets.emplace(std::pair{item->bytes.data(), item->bytes.size()}, size);
        size += item->bytes.size();
        if (size > LargestSection) return Fail(error, "the resource section would be larger than 2 GiB");
    }
    if (sectionRva + size > 0xFFFFFFFFu) return Fail(error, "the resource section would end past 4 GiB of addresses");

    section.assign(static_cast<std::size_t>(size), '\0');
    for (const Directory& directory : directories) {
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
                  key.named ? ResourceNameFlag | static_cast<std::uint32_t>(nameOffsets.at(key.utf16)) : key.id);
            const std::uint64_t target = directory.ofLanguages
                                             ? dataEntries + ResourceDataEntry::Size * directory.targets[k]
                                             : ResourceSubdirectoryFlag | directories[directory.targets[k]].offset;
            Put32(section, entry + ResourceDirectoryEntry::Offset, static_cast<std::uint32_t>(target));
        }
    }
    for (const auto& [name, offset] : nameOffsets) {
        Put16(section, offset, static_cast<std::uint32_t>(name.size() / 2));
        section.replace(static_cast<std::size_t>(offset + ResourceNameLengthSize), name.size(), name);
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const ResourceItem& item = *sorted[i];
        const std::uint64_t data = dataOffsets.at({item.bytes.data(), item.bytes.size()});
        const std::uint64_t entry = dataEntries + ResourceDataEntry::Size * i;
        Put32(section, entry + ResourceDataEntry::DataRva, static_cast<std::uint32_t>(sectionRva + data));
        Put32(section, entry + ResourceDataEntry::DataSize, static_cast<std::uint32_t>(item.bytes.size()));
        Put32(section, entry + ResourceDataEntry::Codepage, item.codePage);
        if (!item.bytes.empty()) section.replace(static_cast<std::size_t>(data), item.bytes.size(), item.bytes);
    }
    return true;
}

}  // namespace quorlinde::pe
