// The load configuration directory: where Control Flow Guard's function pointers are kept.
#include "pe/directory_readers.h"

#include "pe/bytes.h"
#include "pe/format.h"
#include "pe/pe_file.h"

#include <algorithm>

namespace quorlinde::pe {

void ReadLoadConfig(std::string_view bytes, PeFile& image, const Directory& table) {
    std::string unused;
    const std::optional<std::string_view> directory = table.Bytes(bytes, image, unused);
    if (!directory || !Holds(*directory, LoadConfigDirectory::StructureSize, 4)) return;
    // The loader reads no field past the structure's own size; nor does this past the directory's.
    const std::string_view fields =
        directory->substr(0, std::min<std::size_t>(directory->size(), U32(*directory, LoadConfigDirectory::StructureSize)));
    const int width = image.isPe32Plus ? 8 : 4;
    const auto pointer = [&](std::uint32_t at) { return Holds(fields, at, width) ? Little(fields, at, width) : 0; };
    image.guardCheckSlot = pointer(image.isPe32Plus ? LoadConfigDirectory::GuardCFCheckFunctionPointer64
                                                    : LoadConfigDirectory::GuardCFCheckFunctionPointer32);
    image.guardDispatchSlot = pointer(image.isPe32Plus ? LoadConfigDirectory::GuardCFDispatchFunctionPointer64
                                                       : LoadConfigDirectory::GuardCFDispatchFunctionPointer32);
}

}  // namespace quorlinde::pe
