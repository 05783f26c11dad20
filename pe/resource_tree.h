// A program's whole resource tree, every resource of every type, named or not, as a flat list
// that can be changed and laid out again as a resource section (the format the Windows
// loader reads: type, then name, then language, each a directory of sorted entries).
#pragma once

#include "pe/pe_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde::pe {

// A type, name or language as the tree keys it: an integer, or a name (UTF-16LE).
struct ResourceKey {
    bool named = false;
    std::uint32_t id = 0;         // for an integer key, as the entry holds it
    std::string_view utf16;       // for a name: its code units, two bytes each, no length prefix

    static ResourceKey Integer(std::uint32_t value) { return {false, value, {}}; }
};

// The loader's order within a directory: names first, by code unit (a name before any longer
// one it begins), then integers ascending. The loader looks entries up by binary search.
bool KeyBefore(const ResourceKey& a, const ResourceKey& b);
bool SameKey(const ResourceKey& a, const ResourceKey& b);

// One resource: its place in the tree and its bytes.
struct ResourceItem {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    std::uint32_t codePage = 0;
    std::string_view bytes;  // into the file read, or into storage the caller keeps
};

// The most resources ReadResourceTree reads from one program.
inline constexpr std::size_t MostResourceItems = 65536;

// Every resource of `image`'s resource tree, in the tree's order.
//
// Reads:  `file` through BytesAtRva, within bounded work: at most 2^20 directory entries read
//         in all (directories may be shared), MostResourceItems resources.
// Writes: `items` (views into `file`, which must outlive them), or `error`, a short reason
//         that names the place ("resource name at RVA 0x5010 outside the file"). A program
//         without a resource directory gives no items.
// Never:  reads outside `file`, loops on a cycle, or throws on malformed input.
bool ReadResourceTree(std::string_view file, const PeFile& image, std::vector<ResourceItem>& items, std::string& error);

// The tree's order of resources: by type, then name, then language, each as KeyBefore orders
// keys.
bool ItemBefore(const ResourceItem& a, const ResourceItem& b);

// `items` in the tree's order (ItemBefore), each type, name and language once: the first of
// several in `items` counts, as UpdateResource replaces them.
// Reads:  `items`' keys alone. Writes: the list it returns. Never: looks at their bytes.
std::vector<ResourceItem> InTreeOrder(std::vector<ResourceItem> items);

// The resource section holding `items`, to be placed at relative virtual address
// `sectionRva`: directories (entries sorted as the loader needs them), then data entries,
// names and data, each datum aligned to 8 bytes. Of several items with one type, name and
// language, the first counts (InTreeOrder). Data and names that several
// items share are written once. Directory time stamps and versions are written as zero.
//
// Writes: `section`, or `error` when the section would not fit: more than 65535 entries of
//         one kind in a directory, or more than 2^31 bytes, or past the 4 GiB of addresses.
// Never:  changes `items` or reads outside their views.
bool BuildResourceSection(const std::vector<ResourceItem>& items, std::uint32_t sectionRva, std::string& section,
                          std::string& error);

}  // namespace quorlinde::pe
