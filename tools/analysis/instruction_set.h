// What each instruction set adds to the shared analysis: decoding (an instruction's size and
// how control leaves it), the transfer function (what it does to a State), and the entry
// state of a function. Everything else (functions, blocks, the worklist, what a call of an
// imported function means) is shared.
#pragma once

#include "tools/analysis/program.h"
#include "tools/analysis/state.h"
#include "tools/analysis/value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quorlinde::analysis {

// How control leaves an instruction.
enum class Flow : std::uint8_t {
    Next,          // to the next instruction
    Call,          // to `target` (when direct), then back to the next
    Jump,          // to `target` only
    Branch,        // to `target` or the next
    Return,        // back to the caller
    IndirectJump,  // somewhere the code does not state (or a tail call)
    Stop,          // nowhere: a trap, or bytes that are no instruction
};

struct Decoded {
    std::uint64_t address = 0;
    std::uint32_t size = 0;
    Flow flow = Flow::Stop;
    std::optional<std::uint64_t> target;
    // An indirect call or jump through memory at an address the instruction states (an
    // import slot, say): that address.
    std::optional<std::uint64_t> through;
    int returnPops = 0;  // x86 "ret N": the bytes of arguments a return removes
};

// Where an indirect jump goes when it reads a table whose bound the code proves: the compare
// of the index with the bound, the conditional branch that leaves when it is past it, and
// every entry's target.
struct JumpTable {
    std::uint64_t compare = 0;
    std::uint64_t guard = 0;
    std::vector<std::uint64_t> targets;
};

// An address an instruction names, as a linear pass over code finds it.
struct Reference {
    std::uint64_t address = 0;
    int bytes = 0;        // a memory operand's size (0 for an address stated as a value)
    bool memory = false;  // a memory operand there; else the address is taken (an immediate, lea, adrp/add)
    bool written = false;  // memory: the instruction may write it
    bool exact = false;    // memory: at `address` itself; else a base or index register adds to it
};

// Where the linker's own code names an import slot: its reads there are no uses of their own.
struct LinkerCode {
    std::uint64_t stubSlotRead = 0;     // from a stub's start (StubSlot): its instruction that reads the slot
    std::uint64_t thunkNamesSlot = 0;   // from a delay-load thunk's start: the bytes within which it names its slot
};

// One instruction of a linear pass over code.
struct Swept {
    Decoded decoded;
    bool padding = false;  // a no-op compilers put between or inside functions
    std::vector<Reference> references;
};

// What the slot a call reads its callee from holds, where the load configuration names it as
// one of Control Flow Guard's (the loader puts its own function there; until then, or where
// it does not, the program's own stand-in runs).
enum class GuardSlot : std::uint8_t {
    None,        // no slot of the guard's
    Check,       // the check: tests the target in a register, returns, and the caller calls it
    Dispatch,    // the dispatch (x64): tests the target in rax and jumps there
    Unverified,  // named, but code not seen may change it, or its stand-in is no known one
};

// Argument `index` (0-based) of the call being made, as the calling convention places it.
using ArgumentReader = std::function<Value(int index)>;

// What a transfer function asks of the analysis and tells it.
class Events {
public:
    struct CallOutcome {
        Value result;                     // what the callee returns, as far as known
        std::optional<int> poppedBytes;  // x86: the bytes followed code removes ("ret N"), when known
        // A system function's (or LoadStrings') count of arguments, which on x86 it removes
        // itself (stdcall), when known.
        std::optional<int> systemArguments;
    };

    // The value read from the global at `address` (`bytes` wide): an import slot's function,
    // or the global's value as read.
    virtual Value ReadGlobal(std::uint64_t address, int bytes) = 0;
    // The instruction at `instruction` writes `bytes` at global `address`.
    virtual void WriteGlobal(std::uint64_t instruction, std::uint64_t address, int bytes, const Value& value) = 0;
    // An immediate or computed address the code states: code it takes the address of, or
    // the linker's stub of an import (which stands for the imported function).
    virtual Value Address(std::uint64_t number, int bits) = 0;
    // `value` leaves what the analysis follows (`how`: "stored through a pointer").
    virtual void Escape(std::uint64_t instruction, const Value& value, const char* how) = 0;
    // A call (or, with `tail`, a jump that leaves the function) of `callee`. Bit k of
    // `placed` says argument k was put in place for this call (not left from an earlier one).
    virtual CallOutcome Call(std::uint64_t instruction, const Value& callee, const ArgumentReader& arguments,
                             std::uint32_t placed, bool tail) = 0;
    // Whether a direct jump to `target` leaves the function (the linker's stub of an import).
    virtual bool IsStub(std::uint64_t target) = 0;
    // The instruction at `instruction` compares `a` with `b`.
    virtual void Compare(std::uint64_t instruction, const Value& a, const Value& b) = 0;
    // The function returns `value` (in its return register).
    virtual void Returns(std::uint64_t instruction, const Value& value) = 0;
    // What the pointer-sized global at `address`, read as a call's callee, holds as far as
    // Control Flow Guard goes.
    virtual GuardSlot GuardSlotAt(std::uint64_t address) = 0;

protected:
    ~Events() = default;
};

class InstructionSet {
public:
    virtual ~InstructionSet() = default;
    // Decodes the instruction at `address` into `decoded`, and keeps it for Transfer; false
    // when the bytes there are no instruction (or no code).
    virtual bool Decode(std::uint64_t address, Decoded& decoded) = 0;
    // Applies the instruction Decode last decoded to `state`, telling `events` what it does
    // (which may decode other instructions meanwhile).
    virtual void Transfer(const Decoded& decoded, State& state, Events& events) = 0;
    // What a function knows at its entry: its arguments and stack pointer.
    virtual State EntryState() const = 0;
    // The table the indirect jump that ends `run` goes through (`run`: the addresses of the
    // instructions of one straight path to it, in order), when the instructions from a
    // compare and an unsigned branch past the bound up to the jump compute its target from
    // the table and the index alone, and the table lies in a read-only section. The caller
    // checks that nothing else enters that path. Decodes only.
    virtual std::optional<JumpTable> ResolveJumpTable(const std::vector<std::uint64_t>& run) {
        (void)run;
        return std::nullopt;
    }
    // The import slot through which the linker's stub at `address` jumps, when it is one.
    virtual std::optional<std::uint64_t> StubSlot(std::uint64_t address) = 0;
    // Where the linker's stubs and delay-load thunks of this instruction set name their slot.
    virtual LinkerCode Linker() const = 0;
    // Whether the code at `address` is a stand-in the program keeps in a slot of Control Flow
    // Guard's until the loader puts its function there: with `dispatch`, a jump to the target
    // in the dispatch's register (x64 "jmp rax"); else a return that removes nothing. Decodes
    // only.
    virtual bool IsGuardStandIn(std::uint64_t address, bool dispatch) = 0;
    // Decodes `bytes` (code at `start`) in one linear pass and tells `visit` of every
    // instruction with the addresses it names (bytes that are no instruction are stepped
    // over). Stops after `budget` instructions (which it lowers). Never runs the code.
    virtual void Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
                       const std::function<void(const Swept&)>& visit) = 0;
};

// The instruction set of `program`'s machine, from its row of InstructionSets
// (instruction_sets.h); nullptr when its disassembler cannot be opened. Reads nothing of the
// program's code yet.
std::unique_ptr<InstructionSet> MakeInstructionSet(const Program& program);

}  // namespace quorlinde::analysis
