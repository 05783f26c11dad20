// The base relocation directory, read as the loader applies it: the fields it fixes up when
// the image does not sit at its preferred base.
#include "pe/pe_file.h"

#include "pe/bytes.h"
#include "pe/format.h"

#include <algorithm>

namespace quorlinde::pe {
namespace {

// The most fields read; a table naming more is taken as not read (every pointer counts).
constexpr std::size_t MostRelocatedFields = std::size_t{1} << 22;

}  // namespace

std::optional<std::vector<std::uint32_t>> RelocatedPointers(std::string_view file, const PeFile& image) {
    if (image.relocationsStripped || image.relocationsRva == 0 || image.relocationsSize == 0) return std::nullopt;
    const std::optional<std::string_view> table = BytesAtRva(file, image, image.relocationsRva, image.relocationsSize);
    if (!table) return std::nullopt;
    const std::uint16_t pointerType = image.isPe32Plus ? RelocationDir64 : RelocationHighLow;
    std::vector<std::uint32_t> fields;
    for (std::uint64_t block = 0; block + BaseRelocationBlock::Size <= table->size();) {
        const std::uint32_t page = U32(*table, block + BaseRelocationBlock::PageRva);
        const std::uint32_t size = U32(*table, block + BaseRelocationBlock::BlockSize);
        if (size < BaseRelocationBlock::Size || !Holds(*table, block, size)) return std::nullopt;
        for (std::uint64_t entry = block + BaseRelocationBlock::Size; entry + BaseRelocationBlock::EntrySize <= block + size;
             entry += BaseRelocationBlock::EntrySize) {
            const std::uint16_t value = U16(*table, entry);
            const std::uint16_t type = static_cast<std::uint16_t>(value >> BaseRelocationBlock::EntryTypeShift);
            if (type == RelocationAbsolute) continue;
            // Another kind of fix-up (a field of another width, or an instruction's) is a
            // pointer this reader does not place: the caller must not rely on the list.
            if (type != pointerType || fields.size() == MostRelocatedFields) return std::nullopt;
            fields.push_back(page + (value & BaseRelocationBlock::EntryOffsetMask));
        }
        block += size;
    }
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    return fields;
}

}  // namespace quorlinde::pe
