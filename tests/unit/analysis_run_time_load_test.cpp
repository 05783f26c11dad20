// LoadStrings found at run time: GetProcAddress on a handle of Quorlinde.dll gives it by name or
// ordinal 1; on another named module it gives nothing; on a module not known it may give it,
// which leaves a use the analysis cannot resolve. Programs written here byte by byte, read as
// `host` reads them.
#include "tests/support/token_expectations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;

// LoadStrings from GetProcAddress(LoadLibrary(`module`), `name`): the token stored at
// [esp+0x1c] before the two calls and read back from there after them, so that the bytes
// each removes from the stack count.
struct RunTimeLoad {
    bool wide = false;
    std::optional<std::string> module;  // else the function's argument: a name not known here
    std::optional<std::string> name;    // else ordinal 1
};

Writer LoadAtRunTime(const RunTimeLoad& load) {
    return [load](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        parts.data = Text(load.module.value_or(""), load.wide);
        parts.data.resize(64, '\0');
        if (load.name) parts.data += Text(*load.name, false);
        // sub esp, 0x20; mov dword [esp+0x1c], Token
        code.Bytes({0x83, 0xEC, 0x20, 0xC7, 0x44, 0x24, 0x1C}).Word(Token);
        if (load.module) {
            code.PushImmediate(layout.Data(0));
        } else {
            code.Bytes({0xFF, 0x74, 0x24, 0x24});  // push dword [esp+0x24]: the argument
        }
        const ImportedFunction loader = load.wide ? ImportedFunction::LoadLibraryW : ImportedFunction::LoadLibraryA;
        code.CallThroughSlot(layout.SlotOf(loader));
        code.PushImmediate(load.name ? layout.Data(64) : 1).Bytes({0x50});  // push name; push eax
        code.CallThroughSlot(layout.SlotOf(ImportedFunction::GetProcAddress));
        code.Bytes({0xFF, 0x74, 0x24, 0x1C}).PushZeros(3).Bytes({0xFF, 0xD0});  // push dword [esp+0x1c]; ...; call eax
        code.Bytes({0x83, 0xC4, 0x20}).Return();                                 // add esp, 0x20
    };
}

TEST(AnalysisSoundness, ARunTimeLoadGivesLoadStringsOnlyFromQuorlinde) {
    const struct {
        const char* what;
        RunTimeLoad load;
        std::optional<std::uint32_t> token;  // nullopt: no call of LoadStrings
    } cases[] = {
        {"LoadLibraryA, by name", {false, "Quorlinde.dll", "LoadStrings"}, Token},
        {"LoadLibraryW, by name", {true, "Quorlinde.dll", "LoadStrings"}, Token},
        {"LoadLibraryA, ordinal 1", {false, "Quorlinde.dll", std::nullopt}, Token},
        {"LoadLibraryW, ordinal 1", {true, "QUORLINDE", std::nullopt}, Token},
        // Windows takes the name after the last folder, with either separator.
        {"LoadLibraryA, a path with /", {false, "plugins/Quorlinde.dll", "LoadStrings"}, Token},
        {"LoadLibraryA, a path with \\", {false, "C:\\App\\Quorlinde.dll", "LoadStrings"}, Token},
        {"LoadLibraryA, a folder named Quorlinde.dll", {false, "Quorlinde.dll/Other.dll", "LoadStrings"}, std::nullopt},
        {"another module's ordinal 1", {false, "Other.dll", std::nullopt}, std::nullopt},
        {"another module's LoadStrings", {true, "Other.dll", "LoadStrings"}, std::nullopt},
    };
    for (const auto& row : cases) {
        const std::string file = Program(MachineX86, LoadAtRunTime(row.load));
        const HostReport report = ExpectToken(file, row.token ? 1 : 0, row.token, row.what);
        EXPECT_EQ(report.code.loadsAtRunTime, row.token.has_value()) << row.what;
    }
}

// A module whose name the code does not state may be Quorlinde.dll, even in a program that
// names it nowhere (the name may be put together at run time): what GetProcAddress gives for
// LoadStrings' name or ordinal, or for a name not known here, may be LoadStrings. Its call
// is a use the analysis cannot resolve, never "no call".
TEST(AnalysisSoundness, GetProcAddressOnAModuleNotKnownMayGiveLoadStrings) {
    const struct {
        const char* what;
        RunTimeLoad load;
        bool loadsQuorlinde;  // LoadStrings' own name or ordinal asked for
    } cases[] = {
        {"ordinal 1", {false, std::nullopt, std::nullopt}, true},
        {"LoadStrings", {false, std::nullopt, "LoadStrings"}, true},
        {"a name not known here", {false, std::nullopt, "Other"}, false},
    };
    for (const auto& row : cases) {
        std::string file = Program(MachineX86, LoadAtRunTime(row.load));
        // The name "Other" stands for one the code does not state: spoil it, so that the text
        // at its address is no zero-terminated name.
        if (row.load.name == std::optional<std::string>("Other")) {
            const std::size_t at = file.find(std::string("Other") + '\0');
            ASSERT_NE(at, std::string::npos);
            file.replace(at, 6, std::string(6, '\x7F'));
        }
        // Nor does the program name Quorlinde.dll anywhere: its import becomes another module's.
        for (std::size_t at = file.find("Quorlinde"); at != std::string::npos; at = file.find("Quorlinde", at)) file[at + 8] = 'f';
        const HostReport report = Report(file);
        EXPECT_TRUE(report.code.callSites.empty()) << row.what;
        EXPECT_EQ(report.code.unresolved.size(), 1u) << row.what;
        EXPECT_EQ(report.code.loadsAtRunTime, row.loadsQuorlinde) << row.what;
        EXPECT_EQ(report.acceptedToken, std::nullopt) << row.what;
    }
}

}  // namespace
