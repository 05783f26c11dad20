// A program written by a test in two passes: the first learns its code's size and labels, the
// second writes the code with them. For the tests of the code analysis.
#pragma once

#include "tests/support/code_image.h"
#include "tests/support/x86_code.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quorlinde::testing {

// Where the parts of a program lie once its code's size is known, with the labels its code
// placed (the first writing of the code gives both; addresses are 0 until then).
struct Layout {
    std::uint16_t machine = MachineX86;
    std::size_t codeSize = 0;
    std::map<std::string, std::size_t> labels;

    // The address of `function`'s import slot.
    std::uint64_t SlotOf(ImportedFunction function) const { return ImportSlotAddress(machine, codeSize, function); }
    // The address `offset` bytes into the data section (x86).
    std::uint32_t Data(std::size_t offset) const {
        return static_cast<std::uint32_t>(DataAddress(machine, codeSize) + offset);
    }
    // The address of `label` in the code.
    std::uint64_t Code(const std::string& label) const {
        const auto found = labels.find(label);
        return found == labels.end() ? 0 : CodeImageBase(machine) + CodeRva + found->second;
    }
};

// A program's code and the bytes of its data section.
struct Parts {
    X86Code code;
    std::string data;
};

using Writer = std::function<void(Parts&, const Layout&)>;

// The program of `machine` that `write` writes: first to learn its code's size and labels,
// then with them (so every encoding must keep its size whatever the addresses).
inline std::string Program(std::uint16_t machine, const Writer& write) {
    Parts sized{X86Code(machine), {}};
    write(sized, Layout{machine, 0, {}});
    const Layout layout{machine, sized.code.Assembled().size(), sized.code.Labels()};
    Parts parts{X86Code(machine), {}};
    write(parts, layout);
    return CodeImage(machine, parts.code.Assembled(), parts.data);
}

}  // namespace quorlinde::testing
