// The code analysis vouches for a caller token only where the code states it on every path to
// a call of LoadStrings; whatever it does not model is unknown, never the value held before.
// A register partly overwritten, a stack slot whose address a called function gets, a global
// that some instruction writes, an argument of a function that unseen code may call, a token
// passed through too many calls and a function left through an indirect jump all give no
// token. Where the code does state it (through wrappers, a 32-bit write on x64, paths that
// agree) the token is found: through programs written here
// byte by byte and read as `host` reads them (the joins themselves: analysis_lattice_test).
#include "tests/support/token_expectations.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;

// --- Programs --------------------------------------------------------------------------------

// main: `mov eax, Token`, then `between`, then LoadStrings with eax as the token.
Writer TokenInRegister(std::vector<int> between) {
    return [between](Parts& parts, const Layout& layout) {
        parts.code.Bytes({0xB8}).Word(Token).Bytes(between).Bytes({0x50});  // mov eax, Token; ...; push eax
        CallLoadStrings(parts.code, layout);
        parts.code.Return();
    };
}

// The token in the slot [esp+8] of a 16-byte frame; then, when `escaped` is given, the
// address [esp+escaped] is passed to a function that writes through it (else 0 is); then
// LoadStrings with the slot's value.
Writer TokenInStackSlot(std::optional<int> escaped) {
    return [escaped](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        // sub esp, 0x10; mov dword [esp+8], Token
        code.Bytes({0x83, 0xEC, 0x10, 0xC7, 0x44, 0x24, 0x08}).Word(Token);
        if (escaped) {
            code.Bytes({0x8D, 0x44, 0x24, *escaped, 0x50});  // lea eax, [esp+escaped]; push eax
        } else {
            code.PushZeros(1);
        }
        code.Call("write").Bytes({0x83, 0xC4, 0x04, 0xFF, 0x74, 0x24, 0x08});  // add esp, 4; push dword [esp+8]
        CallLoadStrings(code, layout);
        code.Bytes({0x83, 0xC4, 0x10}).Return();  // add esp, 0x10
        // write: mov eax, [esp+4]; mov dword [eax], 0x11
        code.Label("write").Bytes({0x8B, 0x44, 0x24, 0x04, 0xC7, 0x00, 0x11, 0x00, 0x00, 0x00}).Return();
    };
}

// A local above the token's slot escapes to a call; the token is stored after it; then the
// first argument's address escapes to another call, and LoadStrings gets the slot's value.
// The first address still reaches the token's slot (code may step back from it), whatever
// the second reaches.
Writer TokenAfterTwoEscapes() {
    return [](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Bytes({0x83, 0xEC, 0x10, 0x8D, 0x44, 0x24, 0x0C, 0x50});  // sub esp, 0x10; lea eax, [esp+0xc]; push eax
        code.Call("write").Bytes({0x83, 0xC4, 0x04, 0xC7, 0x44, 0x24, 0x08}).Word(Token);  // add esp, 4; mov [esp+8], Token
        code.Bytes({0x8D, 0x44, 0x24, 0x14, 0x50});                        // lea eax, [esp+0x14]; push eax
        code.Call("write").Bytes({0x83, 0xC4, 0x04, 0xFF, 0x74, 0x24, 0x08});  // add esp, 4; push dword [esp+8]
        CallLoadStrings(code, layout);
        code.Bytes({0x83, 0xC4, 0x10}).Return();  // add esp, 0x10
        // write: mov eax, [esp+4]; mov dword [eax], 0x11
        code.Label("write").Bytes({0x8B, 0x44, 0x24, 0x04, 0xC7, 0x00, 0x11, 0x00, 0x00, 0x00}).Return();
    };
}

// The same with a frame pointer: the token in [ebp-8], whose address (a displacement below
// ebp) is passed to the function that writes through it.
Writer TokenInFrameSlot() {
    return [](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        // push ebp; mov ebp, esp; sub esp, 0x10; mov dword [ebp-8], Token
        code.Bytes({0x55, 0x89, 0xE5, 0x83, 0xEC, 0x10, 0xC7, 0x45, 0xF8}).Word(Token);
        code.Bytes({0x8D, 0x45, 0xF8, 0x50});  // lea eax, [ebp-8]; push eax
        code.Call("write").Bytes({0x83, 0xC4, 0x04, 0xFF, 0x75, 0xF8});  // add esp, 4; push dword [ebp-8]
        CallLoadStrings(code, layout);
        code.Bytes({0x89, 0xEC, 0x5D}).Return();  // mov esp, ebp; pop ebp
        // write: mov eax, [esp+4]; mov dword [eax], 0x11
        code.Label("write").Bytes({0x8B, 0x44, 0x24, 0x04, 0xC7, 0x00, 0x11, 0x00, 0x00, 0x00}).Return();
    };
}

// main: LoadStrings with Token pushed, then `tail` (which ends the function).
Writer TokenThenTail(std::vector<int> tail) {
    return [tail](Parts& parts, const Layout& layout) {
        parts.code.PushImmediate(Token);
        CallLoadStrings(parts.code, layout);
        parts.code.Bytes(tail);
    };
}

// The token read from a global that the data section initialises to Token (4 bytes in);
// `write` (a store of an immediate to an absolute address, given the global's address)
// follows the call, or lies after the function's end where no followed code reaches it.
enum class Where { Followed, Unreached };
Writer TokenInGlobal(const std::function<void(X86Code&, std::uint32_t global)>& write, Where where) {
    return [write, where](Parts& parts, const Layout& layout) {
        const std::uint32_t global = layout.Data(4);
        parts.code.Bytes({0xA1}).Word(global).Bytes({0x50});  // mov eax, [global]; push eax
        CallLoadStrings(parts.code, layout);
        if (where == Where::Unreached) parts.code.Return();
        write(parts.code, global);
        parts.code.Return();
        AppendWord(parts.data, 0);
        AppendWord(parts.data, Token);
        AppendWord(parts.data, 0);
    };
}

// No write; mov byte [global+delta], 0x12; mov dword [global+delta], 0x12.
void NoWrite(X86Code&, std::uint32_t) {}
std::function<void(X86Code&, std::uint32_t)> ByteAt(int delta) {
    return [delta](X86Code& code, std::uint32_t global) {
        code.Bytes({0xC6, 0x05}).Word(global + static_cast<std::uint32_t>(delta)).Bytes({0x12});  // mov byte [..], 0x12
    };
}
std::function<void(X86Code&, std::uint32_t)> DwordAt(int delta) {
    return [delta](X86Code& code, std::uint32_t global) {
        code.Bytes({0xC7, 0x05}).Word(global + static_cast<std::uint32_t>(delta)).Word(0x12);  // mov dword [..], 0x12
    };
}

// A switch through a table of three cases in the code: eax holds Token, case 1 sets
// `caseOne`, and the call after the switch passes eax. `check` is the bound's check before
// the jump (cmp ecx, 2; ja past the cases), or nops of its size; `bypass` adds a path that
// reaches the jump without it (cmp ecx, 100; je straight to the jump). `past` is the check's
// branch (0x87: ja, unsigned; 0x8F: jg, signed, which a negative index passes).
Writer Switch(std::uint32_t caseOne, bool check, bool bypass, int past = 0x87) {
    return [=](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Bytes({0x8B, 0x4C, 0x24, 0x04, 0xB8}).Word(Token);  // mov ecx, [esp+4]; mov eax, Token
        if (bypass) code.Bytes({0x83, 0xF9, 0x64}).JumpIf(0x84, "jump");  // cmp ecx, 100; je jump
        if (check) {
            code.Bytes({0x83, 0xF9, 0x02}).JumpIf(past, "join");  // cmp ecx, 2; ja (or jg) join
        } else {
            code.Nops(9);
        }
        code.Label("jump").Bytes({0xFF, 0x24, 0x8D}).Word(static_cast<std::uint32_t>(layout.Code("table")));  // jmp [table+ecx*4]
        code.Label("case0").Jump("join");
        code.Label("case1").Bytes({0xB8}).Word(caseOne).Jump("join");  // mov eax, caseOne
        code.Label("case2").Jump("join");
        code.Label("join").Bytes({0x50});  // push eax
        CallLoadStrings(code, layout);
        code.Return();
        code.Label("table");
        for (const char* label : {"case0", "case1", "case2"}) code.Word(static_cast<std::uint32_t>(layout.Code(label)));
    };
}

TEST(AnalysisSoundness, AJumpTableIsFollowedOnlyWhereItsBoundIsCheckedOnEveryPath) {
    ExpectTokens(MachineX86, {
        {"every case keeps the token (one sets its ignored bit)", Switch(Token | 1, true, false), Token},
        {"a case sets another token", Switch(0x1000, true, false), std::nullopt},
        {"a path that reaches the jump past the check", Switch(Token, true, true), std::nullopt},
    });
    // Without the check the jump's targets are not followed: the call after the switch is
    // reached only through code the analysis did not follow, and listed as unresolved.
    const HostReport unchecked = ExpectToken(Program(MachineX86, Switch(Token, false, false)), 0, std::nullopt, "no check");
    EXPECT_EQ(unchecked.code.unresolved.size(), 1u);
    // A signed compare proves no bound (a negative index passes it): the function is not fully
    // followed, and its call gives no token.
    ExpectToken(Program(MachineX86, Switch(Token, true, false, 0x8F)), 1, std::nullopt, "a signed check (jg)");
}

TEST(AnalysisSoundness, AValueTheCodeMayHaveChangedGivesNoToken) {
    ExpectTokens(MachineX86, {
        // Registers.
        {"the token in eax", TokenInRegister({}), Token},
        {"a constant byte written into it", TokenInRegister({0xB0, 0x12}), 0x2468AC12},  // mov al, 0x12
        {"an unknown byte written into al", TokenInRegister({0x8A, 0x03}), std::nullopt},    // mov al, [ebx]
        {"an unknown byte written into ah", TokenInRegister({0x8A, 0x23}), std::nullopt},    // mov ah, [ebx]
        {"an unknown word written into ax", TokenInRegister({0x66, 0x8B, 0x03}), std::nullopt},  // mov ax, [ebx]
        // Stack slots: from a local's address, code may step back as well as on (to the record
        // that holds a member), so every local of the frame is reached; from an argument's,
        // the arguments from there up.
        {"a call passed no stack address", TokenInStackSlot(std::nullopt), Token},
        {"the token slot's address passed to a call", TokenInStackSlot(8), std::nullopt},
        {"an address below the token's slot passed", TokenInStackSlot(4), std::nullopt},
        {"an address inside the token's slot passed", TokenInStackSlot(10), std::nullopt},
        {"only an address above the token's slot passed", TokenInStackSlot(12), std::nullopt},
        {"only the first argument's address passed", TokenInStackSlot(0x14), Token},
        {"a local's address, then an argument's", TokenAfterTwoEscapes(), std::nullopt},
        {"the token slot's address passed, below the frame pointer", TokenInFrameSlot(), std::nullopt},
        // A function left where the analysis does not know.
        {"a function that returns", TokenThenTail({0xC3}), Token},
        {"a function that ends in jmp eax, eax unknown", TokenThenTail({0xFF, 0xE0}), std::nullopt},
        // An initialised global.
        {"a global nothing writes", TokenInGlobal(NoWrite, Where::Followed), Token},
        {"its top byte written", TokenInGlobal(ByteAt(3), Where::Followed), std::nullopt},
        {"its top byte written where no followed code reaches", TokenInGlobal(ByteAt(3), Where::Unreached),
         std::nullopt},
        {"a dword written over its first byte", TokenInGlobal(DwordAt(-3), Where::Followed), std::nullopt},
        {"the byte before it written", TokenInGlobal(ByteAt(-1), Where::Followed), Token},
        {"the dword after it written", TokenInGlobal(DwordAt(4), Where::Followed), Token},
        {"the dword after it written where no followed code reaches", TokenInGlobal(DwordAt(4), Where::Unreached),
         Token},
    });
}

// main passes Token to the first of `wrappers` nested functions (stdcall), each passing its
// argument on to the next, the last to LoadStrings. `taken`: where else the first one's
// address is stated, so that code the analysis does not see may call it.
enum class Taken { Nowhere, InCode, InData };
Writer Wrappers(int wrappers, Taken taken) {
    return [wrappers, taken](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.PushImmediate(Token).Call("wrapper1");
        const auto wrapper1 = static_cast<std::uint32_t>(layout.Code("wrapper1"));
        if (taken == Taken::InCode) code.Bytes({0xB8}).Word(wrapper1);  // mov eax, wrapper1
        code.Return();
        for (int i = 1; i <= wrappers; ++i) {
            code.Label("wrapper" + std::to_string(i)).Bytes({0xFF, 0x74, 0x24, 0x04});  // push dword [esp+4]
            if (i < wrappers) {
                code.Call("wrapper" + std::to_string(i + 1));
            } else {
                CallLoadStrings(code, layout);
            }
            code.Bytes({0xC2, 0x04, 0x00});  // ret 4
        }
        if (taken == Taken::InData) AppendWord(parts.data, wrapper1);
    };
}

// A wrapper that passes its argument to LoadStrings and to itself: what it is passed is what
// is being found, so no token is vouched for.
Writer SelfCallingWrapper() {
    return [](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.PushImmediate(Token).Call("wrapper").Return();
        code.Label("wrapper").Bytes({0xFF, 0x74, 0x24, 0x04});  // push dword [esp+4]
        CallLoadStrings(code, layout);
        code.Bytes({0xFF, 0x74, 0x24, 0x04}).Call("wrapper").Bytes({0xC2, 0x04, 0x00});  // push dword [esp+4]; ...; ret 4
    };
}

// Two callers of a wrapper pass `first` and `second`, which the wrapper passes to LoadStrings.
Writer CallersPassing(std::uint32_t first, std::uint32_t second) {
    return [=](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.PushImmediate(first).Call("wrapper").PushImmediate(second).Call("wrapper").Return();
        code.Label("wrapper").Bytes({0xFF, 0x74, 0x24, 0x04});  // push dword [esp+4]
        CallLoadStrings(code, layout);
        code.Bytes({0xC2, 0x04, 0x00});  // ret 4
    };
}

// The entry point passes its own argument to LoadStrings, and a function of the program calls
// it with Token. The loader calls it too, with arguments the code does not show.
Writer EntryPointCalledWithToken() {
    return [](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Label("main").Bytes({0xFF, 0x74, 0x24, 0x04});  // push dword [esp+4]: the entry point's argument
        CallLoadStrings(code, layout);
        code.Call("other").Return();
        code.Label("other").PushImmediate(Token).Call("main").Bytes({0x83, 0xC4, 0x04}).Return();  // add esp, 4
    };
}

TEST(AnalysisSoundness, ATokenPassedInComesFromEveryCallerWithin64Calls) {
    ExpectTokens(MachineX86, {
        {"one wrapper", Wrappers(1, Taken::Nowhere), Token},
        {"64 nested wrappers", Wrappers(64, Taken::Nowhere), Token},
        {"65 nested wrappers", Wrappers(65, Taken::Nowhere), std::nullopt},
        {"a wrapper that calls itself", SelfCallingWrapper(), std::nullopt},
        // LoadStrings ignores the low bit: the call site's one token is Token.
        {"callers that differ in the ignored low bit", CallersPassing(Token, Token | 1), Token},
        {"the entry point, which the loader calls too", EntryPointCalledWithToken(), std::nullopt},
        {"a wrapper whose address the code takes", Wrappers(1, Taken::InCode), std::nullopt},
        {"a wrapper whose address the data holds", Wrappers(1, Taken::InData), std::nullopt},
    });
    // Callers that differ: the note lists their tokens as every report writes a token.
    const HostReport differ = ExpectToken(Program(MachineX86, CallersPassing(0x1000, 0x2000)), 1, std::nullopt, "callers differ");
    EXPECT_NE(differ.code.callSites.front().note.find("callers pass different tokens (0x00001000, 0x00002000, "),
              std::string::npos)
        << differ.code.callSites.front().note;
}

// x64: main passes Token in ecx to a function that sets r9 with `setR9` (given the address
// of a read-only global that holds ReadOnlyToken, after the code; rcx holds the function's
// argument, rbx is unknown) and calls LoadStrings with it as the token.
constexpr std::uint32_t ReadOnlyToken = 0x13572468;  // "push imm32" where the code is swept
using X64Code = std::function<void(X86Code&, std::uint64_t global)>;
Writer SetR9(const X64Code& setR9) {
    return [setR9](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Bytes({0x48, 0x83, 0xEC, 0x28, 0xB9}).Word(Token).Call("caller");  // sub rsp, 0x28; mov ecx, Token
        code.Bytes({0x48, 0x83, 0xC4, 0x28}).Return();                           // add rsp, 0x28
        code.Label("caller").Bytes({0x48, 0x83, 0xEC, 0x28});
        setR9(code, layout.Code("global"));
        code.Bytes({0x31, 0xC9, 0x31, 0xD2, 0x45, 0x31, 0xC0});  // xor ecx, ecx; xor edx, edx; xor r8d, r8d
        code.CallThroughSlot(layout.SlotOf(ImportedFunction::LoadStrings)).Bytes({0x48, 0x83, 0xC4, 0x28}).Return();
        code.Label("global").Word(ReadOnlyToken);
    };
}

// `bytes` after movabs r9, `held`.
X64Code OverWide(std::uint64_t held, std::vector<int> bytes) {
    return [held, bytes](X86Code& code, std::uint64_t) { code.Bytes({0x49, 0xB9}).Quad(held).Bytes(bytes); };
}

// lea eax / lea rax, [rip+global], then mov r9d, [rax].
X64Code ThroughAddressOf(bool cutTo32Bits) {
    return [cutTo32Bits](X86Code& code, std::uint64_t global) {
        if (!cutTo32Bits) code.Bytes({0x48});
        code.Bytes({0x8D, 0x05}).RipDisplacement(global).Bytes({0x44, 0x8B, 0x08});
    };
}

TEST(AnalysisSoundness, A32BitWriteOnX64ReplacesTheWholeRegister) {
    ExpectTokens(MachineX64, {
        {"movabs r9, 0x1357BDF92468ACE0; mov r9d, 0x11223344",
         SetR9(OverWide(0x1357BDF92468ACE0, {0x41, 0xB9, 0x44, 0x33, 0x22, 0x11})), 0x11223344},
        {"movabs r9, 0x1357BDF92468ACE0; mov r9d, [rbx]", SetR9(OverWide(0x1357BDF92468ACE0, {0x44, 0x8B, 0x0B})),
         std::nullopt},
        {"movabs r9, 0x1357BDF913572468; mov r9d, ecx (the argument)",
         SetR9(OverWide(0x1357BDF913572468, {0x41, 0x89, 0xC9})), Token},
        {"lea rax, [rip+global]; mov r9d, [rax]", SetR9(ThroughAddressOf(false)), ReadOnlyToken},
        // eax holds the global's address cut to 32 bits: another address.
        {"lea eax, [rip+global]; mov r9d, [rax]", SetR9(ThroughAddressOf(true)), std::nullopt},
    });
}

}  // namespace
