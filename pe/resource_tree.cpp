#include "pe/resource_tree.h"

#include "pe/bytes.h"
#include "pe/failure.h"
#include "pe/format.h"
#include "pe/resource_walk.h"

#include <algorithm>

namespace quorlinde::pe {
namespace {

// The tree below the resource directory at `root`, read through BytesAtRva at root + each
// structure's offset: every resource, its keys read in full.
class TreeReader final : public ResourceWalkReader {
public:
    TreeReader(std::string_view file, const PeFile& image, std::uint32_t root, std::vector<ResourceItem>& items,
               std::string& error)
        : file_(file), image_(image), root_(root), items_(items), error_(error) {}

    std::optional<std::string_view> Bytes(std::uint64_t offset, std::uint64_t size, ResourceStructure what,
                                          std::uint32_t) override {
        switch (what) {
            case ResourceStructure::Directory: return At(offset, size, "resource directory");
            case ResourceStructure::Entries: return At(offset, size, "resource directory entries");
            case ResourceStructure::DataEntry: return At(offset, size, "resource data entry");
        }
        return std::nullopt;
    }

    bool Key(ResourceLevel level, std::uint32_t raw) override {
        ResourceKey& key = level == ResourceLevel::Type   ? item_.type
                           : level == ResourceLevel::Name ? item_.name
                                                          : item_.language;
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

    bool Descends(ResourceLevel, const ResourcePath&) override { return true; }

    bool Misshapen(ResourceShape shape, const ResourcePath&) override {
        switch (shape) {
            case ResourceShape::TooManyEntries: return Fail(error_, "resource tree too large: more than 2^20 entries");
            case ResourceShape::TypeWithoutDirectory: return Fail(error_, "resource type without a directory");
            case ResourceShape::NameWithoutDirectory: return Fail(error_, "resource without a directory");
            case ResourceShape::LanguageIsDirectory: return Fail(error_, "resource language entry is a directory");
        }
        return false;
    }

    bool Admits(const ResourcePath&) override {
        if (items_.size() < MostResourceItems) return true;
        return Fail(error_, "more than " + std::to_string(MostResourceItems) + " resources");
    }

    bool Found(const ResourcePath&, const ResourceData& data) override {
        if (!data.bytes) {
            return Fail(error_, "resource data at RVA " + Hex(data.rva) + " (" + Hex(data.size) + " bytes) outside the file");
        }
        item_.codePage = data.codePage;
        item_.bytes = *data.bytes;
        items_.push_back(item_);
        return true;
    }

private:
    // The `size` bytes at `offset` from the root; nothing to read (an empty directory's
    // entries, an empty name) needs no bytes, as a directory may end its section.
    std::optional<std::string_view> At(std::uint64_t offset, std::uint64_t size, const char* what) {
        const std::uint64_t rva = root_ + offset;
        std::optional<std::string_view> bytes;
        if (size == 0 || rva + size <= 0xFFFFFFFFu) {
            bytes = ResourceBytes(file_, image_, static_cast<std::uint32_t>(rva), static_cast<std::uint32_t>(size));
        }
        if (!bytes) Fail(error_, std::string(what) + " at RVA " + Hex(rva) + " outside the file");
        return bytes;
    }

    std::string_view file_;
    const PeFile& image_;
    std::uint32_t root_;
    std::vector<ResourceItem>& items_;
    std::string& error_;
    ResourceItem item_;  // the resource being read: its keys so far
};

// The code unit at `k` of a name.
std::uint16_t Unit(std::string_view utf16, std::size_t k) { return U16(utf16, 2 * k); }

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
    const std::optional<std::uint64_t> entry = DirectoryEntry(image, ResourceDirectoryIndex);
    if (!entry) return true;
    if (*entry + DataDirectory::EntrySize > file.size()) return Fail(error, "data directories outside the file");
    const std::uint32_t root = U32(file, static_cast<std::size_t>(*entry + DataDirectory::RelativeVirtualAddress));
    if (root == 0) return true;
    TreeReader reader(file, image, root, items, error);
    return WalkResourceTree(file, image, reader);
}

bool ItemBefore(const ResourceItem& a, const ResourceItem& b) {
    if (!SameKey(a.type, b.type)) return KeyBefore(a.type, b.type);
    if (!SameKey(a.name, b.name)) return KeyBefore(a.name, b.name);
    return KeyBefore(a.language, b.language);
}

std::vector<ResourceItem> InTreeOrder(std::vector<ResourceItem> items) {
    std::stable_sort(items.begin(), items.end(), ItemBefore);
    const auto samePlace = [](const ResourceItem& a, const ResourceItem& b) { return !ItemBefore(a, b) && !ItemBefore(b, a); };
    items.erase(std::unique(items.begin(), items.end(), samePlace), items.end());
    return items;
}

}  // namespace quorlinde::pe
