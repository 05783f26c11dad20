// The import and delay-load import directories, and the delay-load descriptors a linker left
// without a directory.
#include "pe/directory_readers.h"

#include "pe/bytes.h"
#include "pe/format.h"
#include "pe/pe_file.h"

#include <vector>

namespace quorlinde::pe {

namespace {

constexpr std::size_t MostImports = 65536;

// The functions one library's lookup table at `names` names, with their slots in the address
// table at `slots`, appended to `found` (which holds at most MostImports). `table` places errors.
bool ReadImportedFunctions(std::string_view bytes, const PeFile& image, const Directory& table,
                           std::string_view library, std::uint32_t names, std::uint32_t slots,
                           std::vector<Import>& found, std::string& error) {
    const std::uint32_t width = image.isPe32Plus ? 8 : 4;
    for (std::uint64_t k = 0;; ++k) {
        if (found.size() == MostImports) return table.Fail(error, "more than 65536 imports");
        const std::uint64_t thunkRva = names + k * width;
        const std::optional<std::string_view> thunk =
            thunkRva <= 0xFFFFFFFFu ? BytesAtRva(bytes, image, static_cast<std::uint32_t>(thunkRva), width)
                                    : std::nullopt;
        if (!thunk) {
            return table.Fail(error, "lookup table of " + std::string(library) + " at RVA " + Hex(thunkRva) +
                                         " outside the file");
        }
        const std::uint64_t item = image.isPe32Plus ? U64(*thunk, 0) : U32(*thunk, 0);
        if (item == 0) return true;
        Import import;
        import.library = std::string(library);
        import.slotRva = static_cast<std::uint32_t>(slots + k * width);
        const bool byOrdinal = (item >> (width * 8 - 1)) != 0;
        if (byOrdinal) {
            import.ordinal = static_cast<std::uint16_t>(item & 0xFFFF);
        } else {
            const std::uint32_t hint = static_cast<std::uint32_t>(item & 0x7FFFFFFF);
            const std::optional<std::string_view> name = TextAtRva(bytes, image, hint + HintSize, LongestName);
            if (!name) return table.Fail(error, "imported name at RVA " + Hex(hint + HintSize) + " outside the file");
            import.name = std::string(*name);
        }
        found.push_back(std::move(import));
    }
}

// One delay-load descriptor (32 bytes: attributes, then the addresses of the library's name,
// its module handle, its address table, its name table, the bound and unload address tables,
// and a time stamp), its addresses made relative. Descriptors of old linkers hold virtual
// addresses instead of relative ones (attribute bit 0 clear); an address of 0 stays 0.
struct DelayDescriptor {
    std::uint32_t attributes = 0;
    std::uint32_t name = 0;
    std::uint32_t handle = 0;
    std::uint32_t slots = 0;
    std::uint32_t names = 0;
    std::uint32_t boundSlots = 0;
    std::uint32_t unloadSlots = 0;
};

DelayDescriptor DecodeDelayDescriptor(std::string_view fields, const PeFile& image) {
    namespace Field = DelayImportDescriptor;
    const std::uint32_t attributes = U32(fields, Field::Attributes);
    const bool relative = (attributes & DelayAttributeRvaBased) != 0;
    const std::uint32_t base = relative ? 0 : static_cast<std::uint32_t>(image.imageBase);
    auto address = [&](std::uint64_t at) { return U32(fields, at) == 0 ? 0 : U32(fields, at) - base; };
    return {attributes,
            address(Field::Name),
            address(Field::ModuleHandle),
            address(Field::DelayImportAddressTable),
            address(Field::DelayImportNameTable),
            address(Field::BoundDelayImportTable),
            address(Field::UnloadDelayImportTable)};
}

// Reads the library `descriptor` (at `descriptorRva`) names and its functions into `found`;
// `table` places errors.
bool ReadDelayDescriptor(std::string_view bytes, const PeFile& image, const Directory& table, std::uint32_t descriptorRva,
                         const DelayDescriptor& descriptor, std::vector<Import>& found, std::string& error) {
    const std::optional<std::string_view> library = TextAtRva(bytes, image, descriptor.name, LongestName);
    if (!library) return table.Fail(error, "library name at RVA " + Hex(descriptor.name) + " outside the file");
    const std::size_t first = found.size();
    if (!ReadImportedFunctions(bytes, image, table, *library, descriptor.names, descriptor.slots, found, error)) return false;
    for (std::size_t i = first; i < found.size(); ++i) found[i].descriptorRva = descriptorRva;
    return true;
}

}  // namespace

bool ReadImports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    const std::optional<std::string_view> descriptors = table.Bytes(bytes, image, error);
    if (!descriptors) return false;
    for (std::size_t offset = 0;; offset += ImportDescriptor::Size) {
        if (descriptors->size() - offset < ImportDescriptor::Size) {
            return table.Fail(error, "no terminating entry in its " + Hex(table.size) + " bytes");
        }
        const std::string_view fields = descriptors->substr(offset, ImportDescriptor::Size);
        const std::uint32_t lookup = U32(fields, ImportDescriptor::ImportLookupTableRva);
        const std::uint32_t nameRva = U32(fields, ImportDescriptor::NameRva);
        const std::uint32_t slots = U32(fields, ImportDescriptor::ImportAddressTableRva);
        // The loader stops at the first entry without a name or an address table.
        if (nameRva == 0 || slots == 0) return true;
        const std::optional<std::string_view> library = TextAtRva(bytes, image, nameRva, LongestName);
        if (!library) return table.Fail(error, "library name at RVA " + Hex(nameRva) + " outside the file");
        // The lookup table names the functions; without one, the address table does (before
        // binding, both hold the same).
        if (!ReadImportedFunctions(bytes, image, table, *library, lookup != 0 ? lookup : slots, slots, image.imports,
                                   error)) {
            return false;
        }
    }
}

// The delay-load directory: descriptors within its stated size, up to an empty one or the
// size's end.
bool ReadDelayImports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    const std::optional<std::string_view> descriptors = table.Bytes(bytes, image, error);
    if (!descriptors) return false;
    for (std::size_t offset = 0; offset < descriptors->size(); offset += DelayImportDescriptor::Size) {
        if (descriptors->size() - offset < DelayImportDescriptor::Size) {
            return table.Fail(error, "descriptor at RVA " + Hex(table.rva + offset) + " runs past the table's " +
                                         Hex(table.size) + " bytes");
        }
        const DelayDescriptor descriptor =
            DecodeDelayDescriptor(descriptors->substr(offset, DelayImportDescriptor::Size), image);
        if (descriptor.name == 0) return true;
        if (!ReadDelayDescriptor(bytes, image, table, static_cast<std::uint32_t>(table.rva + offset), descriptor,
                                 image.delayImports, error)) {
            return false;
        }
    }
    return true;
}

namespace {

// The search for descriptors without a directory reads the functions of at most this many
// records that name a wanted library: a linker leaves one per library.
constexpr std::size_t MostDescriptorsTried = 16;

// Whether `descriptor` looks like one a linker wrote: relative or virtual addresses, every
// address it needs in the image, the module handle's in a section, and the optional tables
// absent or in the image. Its library name and functions are read after.
bool PlausibleDelayDescriptor(std::string_view file, const PeFile& image, const DelayDescriptor& descriptor) {
    auto inImage = [&](std::uint32_t rva) { return rva != 0 && rva < image.imageSize; };
    auto absentOrInImage = [&](std::uint32_t rva) { return rva == 0 || rva < image.imageSize; };
    // The comparisons first: most records fail them, and zeros fail them all.
    return descriptor.attributes <= 1 && inImage(descriptor.name) && inImage(descriptor.slots) &&
           inImage(descriptor.names) && absentOrInImage(descriptor.boundSlots) &&
           absentOrInImage(descriptor.unloadSlots) && Locate(file, image, descriptor.handle).has_value();
}

}  // namespace

FoundDelayImports FindDelayImports(std::string_view file, const PeFile& image,
                                   bool (*wanted)(std::string_view library)) {
    FoundDelayImports found;
    const std::uint32_t width = image.isPe32Plus ? 8 : 4;
    std::size_t tried = 0;
    for (const Section& section : image.sections) {
        if (section.characteristics & ImageScnMemDiscardable) continue;
        const std::string_view bytes = SectionFileBytes(file, section);
        for (std::size_t offset = 0; bytes.size() - offset >= DelayImportDescriptor::Size; offset += 4) {
            const DelayDescriptor descriptor =
                DecodeDelayDescriptor(bytes.substr(offset, DelayImportDescriptor::Size), image);
            if (!PlausibleDelayDescriptor(file, image, descriptor)) continue;
            const std::optional<std::string_view> library = TextAtRva(file, image, descriptor.name, LongestName);
            if (!library || !wanted(*library)) continue;
            if (++tried > MostDescriptorsTried) {
                found.stopped = true;
                return found;
            }
            const Directory place{"delay-load descriptor", static_cast<std::uint32_t>(section.virtualAddress + offset),
                                  DelayImportDescriptor::Size};
            std::vector<Import> imports;
            std::string ignored;
            // Its functions named, each with its slot in the file: the slots hold the thunks
            // that load the library.
            if (!ReadDelayDescriptor(file, image, place, place.rva, descriptor, imports, ignored) ||
                !BytesAtRva(file, image, descriptor.slots, static_cast<std::uint32_t>(imports.size() * width))) {
                continue;
            }
            if (found.imports.size() + imports.size() > MostImports) {
                found.stopped = true;
                return found;
            }
            found.imports.insert(found.imports.end(), imports.begin(), imports.end());
        }
    }
    return found;
}

}  // namespace quorlinde::pe
