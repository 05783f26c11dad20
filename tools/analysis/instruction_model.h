// The shape of the tables that say, per instruction set, what an instruction does to a State
// when the transfer function computes no exact result for it. The tables are our own, keyed
// by Capstone's instruction id: Capstone decodes, and its access flags decide nothing (they
// miss registers and memory that lock cmpxchg, xlatb, movups, fstp and others write). An
// instruction without a row is taken at its worst: every register it names becomes unknown
// and every memory operand it names is written.
#pragma once

#include "tools/analysis/instruction_set.h"
#include "tools/analysis/location.h"
#include "tools/analysis/state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlinde::analysis {

// What an instruction does to the registers and memory it names.
enum class Touch : std::uint8_t {
    Writes,       // every register it names becomes unknown; every memory operand is written
    ReadsMemory,  // as Writes, except that its memory operands are only read (loads)
    ReadsOnly,    // writes no register and no memory (flags at most): bt, tst, cbz
    Nothing,      // no effect at all: nops, pause, fences, prefetches
};

struct InstructionEffect {
    Touch touch = Touch::Writes;
    std::uint32_t implicitWrites = 0;  // registers it writes without naming them, one bit per index
    bool unknownExtent = false;        // its memory operands stand for a count of bytes not stated (rep stos)
};

// The bytes a write of unknown extent covers, from where it starts: as far as any count may
// reach.
inline constexpr int UnknownExtent = 1 << 30;

// Why LoadStrings' address is reported when such an instruction uses it: the analysis loses
// it there, and a lost use must be listed, never dropped.
inline constexpr const char* UnmodelledUse = "used by an instruction the analysis does not model";

// The instruction at `instruction` uses the `bytes` at `location`: LoadStrings' address held
// there is told to `events` as escaping; then, unless `writtenBytes` is 0, an unknown value
// is stored in the `writtenBytes` from `location` (StoreTo). Writes no register.
void ForgetMemory(const Location& location, int bytes, int writtenBytes, std::uint64_t instruction, State& state,
                  Events& events);

// The instruction at `instruction` writes `registers` (one bit per index of State::registers)
// with values not followed: LoadStrings' address held in any of them that it may read (all
// but `destinationsOnly`, which it writes without reading: a load's destination) is told to
// `events` as escaping; then each becomes unknown and counts as written. Writes no memory.
void ForgetRegisters(std::uint32_t registers, std::uint32_t destinationsOnly, std::uint64_t instruction, State& state,
                     Events& events);

// `rows` (each with an `id` below `ending`) as a table indexed by instruction id: the row of
// each id, or nullptr for an id without one. Reads `rows` only.
template <typename Row, std::size_t N>
std::vector<const Row*> IndexedById(const Row (&rows)[N], unsigned ending) {
    std::vector<const Row*> indexed(ending, nullptr);
    for (const Row& row : rows) indexed[row.id] = &row;
    return indexed;
}

}  // namespace quorlinde::analysis
