// The resource directory as ReadPeFile reads it: the resources with integer types and
// identifiers (pe/resource_tree.h reads the whole tree, for a writer).
#include "pe/directory_readers.h"

#include "pe/bytes.h"
#include "pe/format.h"
#include "pe/pe_file.h"
#include "pe/resource_walk.h"

namespace quorlinde::pe {
namespace {

constexpr std::size_t MostTexts = 65536;

// The tree within the resource directory's stated size, its offsets taken within it; named
// types and identifiers are passed over unread.
class DirectoryReader final : public ResourceWalkReader {
public:
    DirectoryReader(const Directory& table, std::string_view tree, std::vector<Resource>& found, std::string& error)
        : table_(table), tree_(tree), found_(found), error_(error) {}

    std::optional<std::string_view> Bytes(std::uint64_t offset, std::uint64_t size, ResourceStructure what,
                                          std::uint32_t directory) override {
        if (Holds(tree_, offset, size)) return tree_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
        switch (what) {
            case ResourceStructure::Directory: Outside("directory", directory); break;
            case ResourceStructure::Entries: Outside("entries of the directory", directory); break;
            case ResourceStructure::DataEntry: Outside("data entry", offset); break;
        }
        return std::nullopt;
    }

    bool Key(ResourceLevel, std::uint32_t) override { return true; }

    bool Descends(ResourceLevel level, const ResourcePath& path) override {
        // Named types are not the system's, and named resources are not texts.
        return ((level == ResourceLevel::Type ? path.type : path.name) & ResourceNameFlag) == 0;
    }

    bool Misshapen(ResourceShape shape, const ResourcePath& path) override {
        const std::string resource = "resource " + Hex(path.type) + "/" + Hex(path.name);
        switch (shape) {
            case ResourceShape::TooManyEntries:
                return table_.Fail(error_, "more than " + std::to_string(MostResourceEntriesRead) +
                                               " directory entries to read (subdirectories shared too often)");
            case ResourceShape::TypeWithoutDirectory: return table_.Fail(error_, "type " + Hex(path.type) + " without a directory");
            case ResourceShape::NameWithoutDirectory: return table_.Fail(error_, resource + " without a language directory");
            case ResourceShape::LanguageIsDirectory:
                return table_.Fail(error_, resource + " has a directory where its language's data belongs");
        }
        return false;
    }

    bool Admits(const ResourcePath& path) override {
        if (path.type == RawDataType && ++texts_ > MostTexts) {
            return table_.Fail(error_, "more than " + std::to_string(MostTexts) + " texts (RCDATA resources)");
        }
        return true;
    }

    bool Found(const ResourcePath& path, const ResourceData& data) override {
        if (!data.bytes) {
            return table_.Fail(error_, "data of resource " + Hex(path.type) + "/" + Hex(path.name) + " at RVA " +
                                           Hex(data.rva) + " (" + Hex(data.size) + " bytes) outside the file");
        }
        found_.push_back({path.type, path.name, path.language & 0xFFFF, *data.bytes});
        return true;
    }

private:
    bool Outside(const char* what, std::uint64_t offset) {
        return table_.Fail(error_, std::string(what) + " at offset " + Hex(offset) + " outside the table's " +
                                       Hex(table_.size) + " bytes");
    }

    const Directory& table_;
    std::string_view tree_;  // the directory's bytes
    std::vector<Resource>& found_;
    std::string& error_;
    std::size_t texts_ = 0;
};

}  // namespace

bool ReadResourceDirectory(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    const std::optional<std::string_view> tree = table.Bytes(bytes, image, error);
    if (!tree) return false;
    DirectoryReader reader(table, *tree, image.resources, error);
    return WalkResourceTree(bytes, image, reader);
}

}  // namespace quorlinde::pe
