// A call through Control Flow Guard's slots is the call it stands for: through the dispatch
// (x64), a call of the target in rax; the check (x86, ARM64) changes only the registers its
// convention lets it change, and the call of the target follows. A slot is trusted only where
// the load configuration names it, no code may write it and it holds the program's stand-in
// for the guard's function; any other is a function not known, and LoadStrings' address given
// to it is a use the analysis cannot resolve, never no use. Programs written here byte by byte
// and read as `host` reads them.
#include "pe/bytes.h"
#include "pe/format.h"
#include "tests/support/token_expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;

// The data section: the load configuration, then the guard's slot.
constexpr std::uint32_t SlotOffset = 0x80;

// How the slot is kept: as runtimes keep it, in a section the program may write, or holding
// another stand-in than the guard's (a return where the dispatch's jump should be).
enum class Slot { AsRuntimesKeepIt, Writable, OtherStandIn };

std::uint64_t SlotAddress(const Layout& layout) { return DataAddress(layout.machine, layout.codeSize) + SlotOffset; }

// Appends `value` to `data`, `bytes` wide, little-endian.
void Append(std::string& data, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data += static_cast<char>(value >> (8 * i));
}

// The data section of a program of `layout.machine`: a load configuration that names the slot
// as the dispatch's (or the check's), and the slot, holding `standIn`.
std::string GuardData(const Layout& layout, bool dispatch, std::uint64_t standIn) {
    const bool is64 = layout.machine != MachineX86;
    const int width = is64 ? 8 : 4;
    namespace config = pe::LoadConfigDirectory;
    std::string data(SlotOffset, '\0');
    const std::uint32_t field = dispatch ? (is64 ? config::GuardCFDispatchFunctionPointer64 : config::GuardCFDispatchFunctionPointer32)
                                         : (is64 ? config::GuardCFCheckFunctionPointer64 : config::GuardCFCheckFunctionPointer32);
    std::string size, slot;
    Append(size, SlotOffset, 4);
    Append(slot, SlotAddress(layout), width);
    data.replace(config::StructureSize, 4, size);
    data.replace(field, static_cast<std::size_t>(width), slot);
    Append(data, standIn, width);
    return data;
}

// `file` (a program of `machine` whose third section holds GuardData) with the load
// configuration directory pointing there, that section read-only unless `slot` says otherwise.
std::string WithLoadConfig(std::string file, std::uint16_t machine, Slot slot) {
    const std::size_t coff = pe::DosHeader::Size + pe::PeSignature.size(), optional = coff + pe::FileHeader::Size;
    const std::size_t directories = optional + 4 +
        (machine == MachineX86 ? pe::OptionalHeader::NumberOfRvaAndSizes32 : pe::OptionalHeader::NumberOfRvaAndSizes64);
    const std::size_t data = optional + pe::U16(file, coff + pe::FileHeader::SizeOfOptionalHeader) + 2 * pe::SectionHeader::Size;
    std::string entry;
    Append(entry, pe::U32(file, data + pe::SectionHeader::VirtualAddress), 4);
    Append(entry, SlotOffset, 4);
    file.replace(directories + pe::DataDirectory::EntrySize * pe::LoadConfigDirectoryIndex, entry.size(), entry);
    std::string rights;
    const std::uint32_t readOnly = pe::ImageScnCntInitializedData | pe::ImageScnMemRead;
    Append(rights, slot == Slot::Writable ? readOnly | pe::ImageScnMemWrite : readOnly, 4);
    file.replace(data + pe::SectionHeader::Characteristics, rights.size(), rights);
    return file;
}

// A program, and the address of its call through the guard's slot.
struct Guarded {
    std::string file;
    std::uint64_t call = 0;
};

// Checks that `program` calls LoadStrings at one place, passing `token` (nullopt: none
// known), and leaves nothing unresolved.
void ExpectCall(const Guarded& program, std::optional<std::uint32_t> token, const std::string& what) {
    const HostReport report = Report(program.file);
    ASSERT_EQ(report.code.callSites.size(), 1u) << what;
    EXPECT_EQ(report.code.callSites[0].token, token) << what << ": " << report.code.callSites[0].note;
    EXPECT_TRUE(report.code.unresolved.empty()) << what;
    EXPECT_EQ(report.acceptedToken, token) << what << ": " << report.acceptedTokenNote;
}

// Checks that `program` gives LoadStrings' address to a function not known: no call site,
// a use not resolved at the call through the slot, no token.
void ExpectUnresolved(const Guarded& program, const std::string& what) {
    const HostReport report = Report(program.file);
    EXPECT_TRUE(report.code.callSites.empty()) << what;
    EXPECT_TRUE(std::any_of(report.code.unresolved.begin(), report.code.unresolved.end(),
                            [&](const UnresolvedUse& use) { return use.address == program.call; }))
        << what;
    EXPECT_EQ(report.acceptedToken, std::nullopt) << what;
}

// x64 main: rax = LoadStrings, r9d = Token, call [slot] (the dispatch's), with "jmp rax" as
// its stand-in (or a return, with OtherStandIn).
Guarded DispatchProgram(Slot slot) {
    Guarded program;
    program.file = WithLoadConfig(Program(MachineX64, [&](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Bytes({0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x05});  // sub rsp, 0x28; mov rax, [rip+slot]
        code.RipDisplacement(layout.SlotOf(ImportedFunction::LoadStrings));
        code.Bytes({0x31, 0xC9, 0x31, 0xD2, 0x45, 0x31, 0xC0, 0x41, 0xB9}).Word(Token);  // rcx, rdx, r8 0; r9d Token
        code.Label("call").CallThroughSlot(SlotAddress(layout)).Bytes({0x48, 0x83, 0xC4, 0x28}).Return();
        code.Label("jump").Bytes({0xFF, 0xE0}).Label("return").Return();  // jmp rax; ret
        parts.data = GuardData(layout, true, layout.Code(slot == Slot::OtherStandIn ? "return" : "jump"));
        program.call = layout.Code("call");
    }), MachineX64, slot);
    return program;
}

// x86 main: esi = LoadStrings, the check's call with esi in ecx, then a call of esi. `before`
// comes before the check, `after` between it and the call of esi.
Guarded X86CheckProgram(Slot slot, const std::vector<int>& before, const std::vector<int>& after) {
    Guarded program;
    program.file = WithLoadConfig(Program(MachineX86, [&](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Bytes({0x8B, 0x35}).Word(static_cast<std::uint32_t>(layout.SlotOf(ImportedFunction::LoadStrings)));  // mov esi, [slot]
        code.Bytes(before).Bytes({0x89, 0xF1}).Label("call").CallThroughSlot(SlotAddress(layout));  // mov ecx, esi; call [check]
        code.Bytes(after).Bytes({0xFF, 0xD6}).Return();                               // call esi
        code.Label("return").Return();
        parts.data = GuardData(layout, false, layout.Code("return"));
        program.call = layout.Code("call");
    }), MachineX86, slot);
    return program;
}

// ARM64 instructions, by register number.
std::uint32_t Adrp(int rd, std::uint64_t at, std::uint64_t target) {
    const auto pages = static_cast<std::uint32_t>((target >> 12) - (at >> 12)) & 0x1FFFFF;
    return 0x90000000u | ((pages & 3) << 29) | ((pages >> 2) << 5) | static_cast<std::uint32_t>(rd);
}
std::uint32_t LoadX(int rt, int rn, std::uint64_t target) {  // ldr xt, [xn, #(target's offset in its page)]
    return 0xF9400000u | static_cast<std::uint32_t>(((target & 0xFFF) / 8) << 10) | static_cast<std::uint32_t>(rn << 5) |
           static_cast<std::uint32_t>(rt);
}
std::uint32_t MoveTokenTo(int rd, bool high) {  // movz wd, #low; movk wd, #high, lsl #16
    return high ? 0x72A00000u | ((Token >> 16) << 5) | static_cast<std::uint32_t>(rd)
                : 0x52800000u | ((Token & 0xFFFF) << 5) | static_cast<std::uint32_t>(rd);
}
constexpr std::uint32_t MoveX15X8 = 0xAA0803EF, CallX9 = 0xD63F0120, CallX8 = 0xD63F0100, MoveW3W10 = 0x2A0A03E3;
constexpr std::uint32_t Push = 0xA9BF7BFD, Pop = 0xA8C17BFD, Ret = 0xD65F03C0;  // stp/ldp x29, x30

// ARM64 main: x8 = LoadStrings, the token into `tokenRegister` (3 or 10), x15 = x8, the check's
// call through x9, then `after` and a call of x8.
Guarded Arm64CheckProgram(Slot slot, int tokenRegister, const std::vector<std::uint32_t>& after) {
    Guarded program;
    program.file = WithLoadConfig(Program(MachineArm64, [&](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        const auto put = [&](std::uint32_t instruction) { code.Word(instruction); };
        const auto here = [&] { return CodeImageBase(MachineArm64) + CodeRva + code.Assembled().size(); };
        const std::uint64_t loadStrings = layout.SlotOf(ImportedFunction::LoadStrings), check = SlotAddress(layout);
        put(Push);
        put(Adrp(8, here(), loadStrings));
        put(LoadX(8, 8, loadStrings));
        put(MoveTokenTo(tokenRegister, false));
        put(MoveTokenTo(tokenRegister, true));
        put(MoveX15X8);
        put(Adrp(9, here(), check));
        put(LoadX(9, 9, check));
        code.Label("call");
        put(CallX9);
        for (const std::uint32_t instruction : after) put(instruction);
        put(CallX8);
        put(Pop);
        put(Ret);
        code.Label("return");
        put(Ret);
        parts.data = GuardData(layout, false, layout.Code("return"));
        program.call = layout.Code("call");
    }), MachineArm64, slot);
    return program;
}

TEST(AnalysisGuard, ACallThroughTheDispatchIsACallOfItsTarget) {
    ExpectCall(DispatchProgram(Slot::AsRuntimesKeepIt), Token, "x64: call [dispatch] with LoadStrings in rax");
}

TEST(AnalysisGuard, TheCheckChangesOnlyWhatItsConventionLetsItChange) {
    const std::vector<int> pushToken = {0x68, 0xE0, 0xAC, 0x68, 0x24, 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00};
    ExpectCall(X86CheckProgram(Slot::AsRuntimesKeepIt, pushToken, {}), Token,
               "x86: the arguments pushed before the check are the call's");
    // mov edx, Token before the check; push edx, then three more, after it.
    ExpectCall(X86CheckProgram(Slot::AsRuntimesKeepIt, {0xBA, 0xE0, 0xAC, 0x68, 0x24},
                               {0x52, 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00}),
               std::nullopt, "x86: edx may change across the check");
    ExpectCall(Arm64CheckProgram(Slot::AsRuntimesKeepIt, 3, {}), Token, "ARM64: x8 and w3 stay across the check");
    ExpectCall(Arm64CheckProgram(Slot::AsRuntimesKeepIt, 10, {MoveW3W10}), std::nullopt,
               "ARM64: x10 may change across the check");
}

TEST(AnalysisGuard, LoadStringsGivenToASlotNotTrustedIsUnresolved) {
    ExpectUnresolved(DispatchProgram(Slot::Writable), "x64: the dispatch's slot in a writable section");
    ExpectUnresolved(DispatchProgram(Slot::OtherStandIn), "x64: the dispatch's slot holds a return");
    ExpectUnresolved(Arm64CheckProgram(Slot::Writable, 3, {}), "ARM64: the check's slot in a writable section");
}

}  // namespace
