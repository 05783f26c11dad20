// The export directory.
#include "pe/directory_readers.h"

#include "pe/bytes.h"
#include "pe/format.h"
#include "pe/pe_file.h"

#include <vector>

namespace quorlinde::pe {
namespace {

// Caps both the address and name counts, and doubles as the "no export here" mark in exportOf,
// since no index into the address table can reach 65536.
constexpr std::size_t MostExports = 65536;

}  // namespace

bool ReadExports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    // Checked before any field is read: U32 does not check bounds, so every fixed offset below
    // relies on the directory holding all 40 bytes.
    if (table.size < ExportDirectory::Size) {
        return table.Fail(error, Hex(table.size) + " bytes, too few for an export directory");
    }
    const std::optional<std::string_view> directory = table.Bytes(bytes, image, error);
    if (!directory) return false;
    const std::string_view fields = *directory;
    // A name that cannot be read is not a failure; exportName is simply left as it was.
    if (const std::optional<std::string_view> name = TextAtRva(bytes, image, U32(fields, ExportDirectory::NameRva), LongestName)) {
        image.exportName = std::string(*name);
    }
    const std::uint32_t base = U32(fields, ExportDirectory::OrdinalBase);
    const std::uint32_t functionCount = U32(fields, ExportDirectory::AddressTableEntries);
    const std::uint32_t nameCount = U32(fields, ExportDirectory::NumberOfNamePointers);
    // Capping the counts first keeps functionCount * 4 at most 262144, so the size products below
    // cannot wrap in 32 bits.
    for (const std::uint32_t count : {functionCount, nameCount}) {
        if (count > MostExports) return table.Fail(error, Hex(count) + " exports, more than 65536");
    }
    // Each table within the file, or a reason that names it. An empty table (a module that
    // exports by ordinal only has no names) needs no bytes, wherever its address points.
    auto tableAt = [&](std::uint32_t rva, std::uint32_t size, const char* what) {
        if (size == 0) return std::optional<std::string_view>(std::string_view{});
        const std::optional<std::string_view> found = BytesAtRva(bytes, image, rva, size);
        if (!found) table.Fail(error, std::string(what) + " at RVA " + Hex(rva) + " outside the file");
        return found;
    };
    const std::optional<std::string_view> functions = tableAt(U32(fields, ExportDirectory::ExportAddressTableRva), functionCount * 4, "address table");
    if (!functions) return false;
    const std::optional<std::string_view> names = tableAt(U32(fields, ExportDirectory::NamePointerRva), nameCount * 4, "name table");
    if (!names) return false;
    const std::optional<std::string_view> ordinals = tableAt(U32(fields, ExportDirectory::OrdinalTableRva), nameCount * 2, "ordinal table");
    if (!ordinals) return false;
    // Maps each address-table index to its Export's position in image.exports; entries with
    // address 0 keep the MostExports mark, so no name is attached to them.
    std::vector<std::size_t> exportOf(functionCount, MostExports);  // by index into the functions
    for (std::uint32_t i = 0; i < functionCount; ++i) {
        const std::uint32_t address = U32(*functions, i * 4);
        if (address == 0) continue;
        Export exported{{}, base + i, address, {}};
        // An address inside the export directory names another DLL's function, not code.
        if (address - table.rva < table.size) {
            const std::optional<std::string_view> forwarder = TextAtRva(bytes, image, address, LongestName);
            if (!forwarder) return table.Fail(error, "forwarder at RVA " + Hex(address) + " outside the file");
            exported.forwarder = std::string(*forwarder);
        }
        exportOf[i] = image.exports.size();
        image.exports.push_back(std::move(exported));
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        // The ordinal table holds unbiased indices into the address table, not ordinals; base is
        // not subtracted.
        const std::uint16_t index = U16(*ordinals, i * 2);
        const std::uint32_t nameRva = U32(*names, i * 4);
        const std::optional<std::string_view> name = TextAtRva(bytes, image, nameRva, LongestName);
        if (!name) return table.Fail(error, "exported name at RVA " + Hex(nameRva) + " outside the file");
        // Only the first name that reaches an exported index is kept. Names whose index is out of
        // range or points at an empty slot are dropped, though their bytes must still lie in the
        // file.
        if (index < functionCount && exportOf[index] != MostExports && image.exports[exportOf[index]].name.empty()) {
            image.exports[exportOf[index]].name = std::string(*name);
        }
    }
    return true;
}

}  // namespace quorlinde::pe
