// Lists every resource of a program, as the PE module reads its whole tree: one line each,
// "<type> <name> <language> <code page> <bytes in hexadecimal>", names quoted, in the tree's
// order. The patch tests compare a program's resources before and after, byte for byte.
//
// usage: quorlinde_resource_listing PROGRAM
#include "pe/pe_file.h"
#include "pe/resource_tree.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string Shown(const quorlinde::pe::ResourceKey& key) {
    if (!key.named) return std::to_string(key.id);
    std::string name = "\"";
    for (std::size_t k = 0; k + 1 < key.utf16.size(); k += 2) {
        const unsigned unit = static_cast<unsigned char>(key.utf16[k]) | (static_cast<unsigned char>(key.utf16[k + 1]) << 8);
        name += unit >= 0x20 && unit < 0x7F ? std::string(1, static_cast<char>(unit)) : "?";
    }
    return name + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    quorlinde::pe::PeFile image;
    std::vector<quorlinde::pe::ResourceItem> items;
    std::string error;
    if (!in.good() && !in.eof()) error = "cannot read the file";
    if (!error.empty() || !quorlinde::pe::ReadPeFile(file, image, error) ||
        !quorlinde::pe::ReadResourceTree(file, image, items, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const quorlinde::pe::ResourceItem& item : items) {
        std::printf("%s %s %s %u ", Shown(item.type).c_str(), Shown(item.name).c_str(), Shown(item.language).c_str(),
                    static_cast<unsigned>(item.codePage));
        for (const char c : item.bytes) std::printf("%02x", static_cast<unsigned char>(c));
        std::printf("\n");
    }
    return 0;
}
