// The architecture table as the tool's code reads it (quorlinde_architectures.h, written from
// cmake/Architecture.cmake): each machine's name and preset, and the lists in its messages.
#include "quorlinde_architectures.h"
#include "tools/program/carried_dlls.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace quorlinde {
namespace {

// What users rely on: the names in host's JSON and in the package's folders, and the presets
// the README and host's configure line name.
struct KnownMachine {
    pe::Machine machine;
    const char* name;
    const char* preset;
};
const KnownMachine Known[] = {
    {pe::Machine::X86, "x86", "win32"},
    {pe::Machine::X64, "x64", "win64"},
    {pe::Machine::Arm64, "arm64", "winarm64"},
};

TEST(ArchitectureTable, EachMachineHasItsNameAndPreset) {
    for (const KnownMachine& known : Known) {
        SCOPED_TRACE(known.name);
        EXPECT_STREQ(MachineName(known.machine), known.name);
        EXPECT_STREQ(PresetOf(known.machine), known.preset);
        EXPECT_EQ(MachineNamed(known.name), known.machine);
    }
    EXPECT_EQ(MachineNamed("X64"), std::nullopt);
    EXPECT_EQ(MachineNamed("ia64"), std::nullopt);
}

TEST(ArchitectureTable, EveryRowIsReachedByItsNameAndMachine) {
    std::set<std::string> names, presets;
    for (const ArchitectureRow& row : ArchitectureRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MachineNamed(row.name), row.machine);
        EXPECT_STREQ(PresetOf(row.machine), row.preset);
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_TRUE(presets.insert(row.preset).second);
    }
}

TEST(ArchitectureTable, ListsNameEveryRowInOrder) {
    std::string names, presets;
    const std::size_t count = std::size(ArchitectureRows);
    for (std::size_t i = 0; i < count; ++i) {
        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + ArchitectureRows[i].name;
        presets += std::string(i == 0 ? "" : "|") + ArchitectureRows[i].preset;
    }
    EXPECT_EQ(MachineNames("or"), names);
    EXPECT_EQ(PresetChoices(), presets);
    EXPECT_EQ(MachineNames("and").find(" or "), std::string::npos);
}

}  // namespace
}  // namespace quorlinde
