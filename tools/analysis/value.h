// The one value lattice of the code analysis: what a register or stack slot holds at a point
// of a function, as far as the code shows it. Unknown is the top element: a value that is
// not followed, or that differs on two paths, is Unknown and never a guess.
#pragma once

#include <cstdint>
#include <string>

namespace quorlinde::analysis {

// The imported functions the analysis follows.
enum class Imported : std::uint8_t {
    LoadStrings,  // Quorlinde.dll's, by name or as ordinal 1
    GetProcAddress,
    LoadLibraryA,
    LoadLibraryW,
    LoadLibraryExA,
    LoadLibraryExW,
    GetModuleHandleA,
    GetModuleHandleW,
    // setjmp and its kin: it returns again when longjmp is called, with the stack as it is then.
    ReturnsTwice,
    // Functions documented never to return to their caller (ExitProcess, longjmp, abort...).
    NeverReturns,
    Other,  // any other imported function: a system function, which never calls LoadStrings
};

enum class ValueKind : std::uint8_t {
    Unknown,
    Constant,       // `number`, its low `width` bits known
    GlobalAddress,  // the address `number` of a global (from lea, adrp/add)
    GlobalValue,    // what the global at `number` held when read (`width` bits)
    StackAddress,   // the stack pointer of frame `number` (0: the function's entry) plus `offset`
    Argument,       // the function's own argument `number` (0-based), as at its entry
    Import,         // the address of the imported function `number` (an Imported)
    Module,         // a module handle; `number` 1 for Quorlinde.dll, 0 for another named module
    // What may be LoadStrings' address, not proven to be (`number`: a MaybeLoadStrings
    // reason): any call of it, or any way it leaves what the analysis follows, is a use of
    // LoadStrings the analysis cannot resolve.
    MaybeLoadStrings,
    // One of two constants that differ only in the low bit, which LoadStrings ignores
    // (`number` with that bit clear, its low `width` bits known): a token, not an address.
    EitherLowBit,
};

// Why a value may be LoadStrings without being proven to be.
enum class MaybeLoadStringsReason : std::uint8_t {
    UnknownModule,  // GetProcAddress(module, "LoadStrings") on a module not shown to be ours
    UnknownName,    // GetProcAddress on a module that may be ours, with a name not known here
    Joined,         // LoadStrings on one path to this point, something else on another
};

struct Value {
    ValueKind kind = ValueKind::Unknown;
    std::uint8_t width = 0;       // bits of a Constant or GlobalValue that are known
    bool throughRegister = false;  // a constant that reached its place from another register
    std::uint64_t number = 0;
    std::int64_t offset = 0;      // StackAddress only

    static Value Constant(std::uint64_t number, int width);
    static Value Of(ValueKind kind, std::uint64_t number, int width = 64);
    static Value Stack(std::uint64_t frame, std::int64_t offset);
    static Value ImportOf(Imported function) { return Of(ValueKind::Import, static_cast<std::uint64_t>(function)); }

    bool Known() const { return kind != ValueKind::Unknown; }
    bool Is(Imported function) const { return kind == ValueKind::Import && number == static_cast<std::uint64_t>(function); }
    // A constant of at least `bits` known bits.
    bool IsConstant(int bits = 32) const { return kind == ValueKind::Constant && width >= bits; }
    // What a use of LoadStrings needs to account for: its address, or an unproven one.
    bool IsLoadStrings() const { return Is(Imported::LoadStrings) || kind == ValueKind::MaybeLoadStrings; }
    // A value whose every use the analysis must see: LoadStrings' address or what may be it,
    // or the function's own argument (which a caller may make it).
    bool MustAccountFor() const { return IsLoadStrings() || kind == ValueKind::Argument; }
    static Value MaybeLoadStrings(MaybeLoadStringsReason why) {
        return Of(ValueKind::MaybeLoadStrings, static_cast<std::uint64_t>(why));
    }
};

bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }

// The join at a block's entry: equal values stay (a constant copied through a register on
// either path keeps saying so); two constants that differ only in the low bit become
// EitherLowBit; LoadStrings on one side only becomes MaybeLoadStrings (never forgotten);
// anything else becomes Unknown.
Value Join(const Value& a, const Value& b);

// `value` cut to its low `bits` bits (a narrower read of a register or slot): a constant
// keeps those bits; other kinds survive only a read of their full width.
Value Narrowed(const Value& value, int bits, int fullWidth);

// What a 64-bit register holds after a 32-bit write of `value` (x64, ARM64), which clears
// its upper half: a constant's low 32 bits (still saying whether it came through a
// register), an argument's or a global's value cut to 32 bits, or else Unknown.
Value WrittenAs32Bits(const Value& value);

// What the token arithmetic compilers use on a value whose low bit is left open gives (an
// EitherLowBit: "t = c ? T : T | 1" as "setcc; add", "or", "lea"): `value` plus `delta`
// (`Added`), or-ed, and-ed or xor-ed with `mask` (`Masked`). The low bit stays open unless
// the operation fixes it; a result that the open bit would carry into is Unknown, as is any
// value of another kind.
Value Added(const Value& value, std::uint64_t delta);
enum class BitOperation { Or, And, Xor };
Value Masked(const Value& value, BitOperation operation, std::uint64_t mask);

// `value` or-ed, and-ed or xor-ed with the immediate `mask`, as every instruction set computes
// it: a constant's bits; an argument and-ed with a mask that keeps all its 32 bits but the
// token's ignored bit (QUORLINDE_TOKEN_IGNORED_BIT) stays that argument, since LoadStrings
// compares the token without that bit; anything else as Masked. Pure.
Value WithImmediate(const Value& value, BitOperation operation, std::uint64_t mask);

// `value` as reports write an address: "0x401020", with at least `digits` hexadecimal digits
// ("0x00001000" for a token, with 8). Pure.
std::string Hex(std::uint64_t value, int digits = 0);

// A short description for reports: "0x1234", "the global at 0x4010", "argument 3".
std::string Describe(const Value& value);

// Mask of the low `bits` bits.
std::uint64_t LowBits(int bits);

}  // namespace quorlinde::analysis
