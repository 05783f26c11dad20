#include "tools/analysis/code_survey.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde::analysis {
namespace {

// Notes that a pointer may start at `address` (stated at `where`, or exported), when it is
// writable data.
void NoteReach(const Program& program, std::uint64_t address, std::uint64_t where, CodeSurvey& survey,
               bool exported = false) {
    if (program.IsCode(address) || !program.IsWritable(address)) return;
    const auto span = program.SectionSpan(address);
    const CodeSurvey::Reach reach{address, where, exported};
    const auto [entry, fresh] = survey.reachable.try_emplace(span->first, reach);
    if (!fresh && address < entry->second.from) entry->second = reach;
}

// The linker's stubs that jump through one of `slots`, found as `isa` reads them; cached.
class StubFinder {
public:
    StubFinder(const Program& program, InstructionSet& isa, const std::set<std::uint64_t>& slots)
        : program_(program), isa_(isa), slots_(slots) {}
    bool IsStub(std::uint64_t address) {
        if (!program_.IsCode(address)) return false;
        const auto [entry, fresh] = known_.try_emplace(address, false);
        if (fresh) {
            const std::optional<std::uint64_t> slot = isa_.StubSlot(address);
            entry->second = slot && slots_.count(*slot) != 0;
        }
        return entry->second;
    }

private:
    const Program& program_;
    InstructionSet& isa_;
    const std::set<std::uint64_t>& slots_;
    std::map<std::uint64_t, bool> known_;
};

}  // namespace

CodeSurvey SurveyCode(const Program& program, InstructionSet& isa, std::uint64_t& budget) {
    CodeSurvey survey;
    std::set<std::uint64_t> descriptors;
    for (const pe::Import& import : program.Image().delayImports) descriptors.insert(program.Image().imageBase + import.descriptorRva);
    for (const auto& [start, bytes] : program.CodeSections()) {
        isa.Sweep(start, bytes, budget, [&](const Swept& swept) {
            const std::uint64_t at = swept.decoded.address;
            if (swept.decoded.flow == Flow::Call && swept.decoded.target && program.IsCode(*swept.decoded.target)) {
                survey.functionStarts.insert(*swept.decoded.target);
            }
            for (const Reference& reference : swept.references) {
                if (!reference.memory && descriptors.count(reference.address) != 0) {
                    // A descriptor (which GNU ld may put among the code) is data.
                    survey.delayLoadDescriptorUsers.push_back(at);
                } else if (!reference.memory) {
                    if (program.IsCode(reference.address)) survey.takenCode.try_emplace(reference.address, at);
                    NoteReach(program, reference.address, at, survey);
                } else if (reference.written && reference.exact) {
                    survey.writes.push_back({reference.address, reference.bytes, at});
                } else if (reference.written) {
                    NoteReach(program, reference.address, at, survey);
                }
            }
        });
    }
    survey.stoppedAtBudget = budget == 0;
    for (const std::vector<std::uint64_t>& starts : {program.EntryPoints(), program.FunctionTable()}) {
        survey.functionStarts.insert(starts.begin(), starts.end());
    }
    std::sort(survey.writes.begin(), survey.writes.end(),
              [](const CodeSurvey::Write& a, const CodeSurvey::Write& b) { return a.address < b.address; });
    // Exported data is reached by whoever loads the module.
    for (const pe::Export& exported : program.Image().exports) {
        const std::uint64_t address = program.Image().imageBase + exported.rva;
        if (exported.forwarder.empty()) NoteReach(program, address, address, survey, true);
    }
    const std::vector<std::uint64_t> slotList = program.LoadStringsSlots();
    const std::set<std::uint64_t> slots(slotList.begin(), slotList.end());
    StubFinder stubs(program, isa, slots);
    for (const auto& [where, pointer] : program.DataPointers()) {
        // A delay-load slot holds the linker's thunk until the first call: the slot is
        // followed, not the thunk.
        if (program.ImportAt(where) || descriptors.count(pointer) != 0) continue;
        if (program.IsCode(pointer)) survey.takenCode.try_emplace(pointer, where);
        NoteReach(program, pointer, where, survey);
        if (slots.count(pointer) != 0 || stubs.IsStub(pointer)) survey.loadStringsInData.push_back(where);
    }
    // Addresses kept relative to the image base: a function start named so is taken, writable
    // data named so may be reached. (Code that no known start names is read between the
    // followed functions, where a reference to LoadStrings is an unresolved use.)
    program.ForEachRelativeAddress([&](std::uint64_t where, std::uint64_t target) {
        if (survey.functionStarts.count(target) != 0) survey.takenCode.try_emplace(target, where);
        NoteReach(program, target, where, survey);
    });
    return survey;
}

namespace {

// Why the global may change: a write of `facts` (unless `unfollowedOnly`), a write the survey
// saw that the analysis did not follow, or a pointer that may reach it.
std::string WhyGlobalChanges(const Program& program, const CodeSurvey& survey, const Facts& facts, std::uint64_t address,
                             int bytes, bool unfollowedOnly) {
    const auto overlaps = [&](std::uint64_t start, int size) {
        return start < address + static_cast<std::uint64_t>(bytes) && address < start + static_cast<std::uint64_t>(size);
    };
    if (!unfollowedOnly) {
        for (const auto& [instruction, write] : facts.globalWrites) {
            if (overlaps(write.address, write.bytes)) return "the code at " + Hex(instruction) + " writes it";
        }
    }
    if (!program.IsWritable(address)) return {};
    // Writes are sorted by address and at most 64 bytes wide: look from 64 bytes before.
    const auto first = std::lower_bound(survey.writes.begin(), survey.writes.end(), address > 64 ? address - 64 : 0,
                                        [](const CodeSurvey::Write& write, std::uint64_t key) { return write.address < key; });
    for (auto write = first; write != survey.writes.end() && write->address < address + static_cast<std::uint64_t>(bytes); ++write) {
        if (overlaps(write->address, write->bytes) && facts.globalWrites.count(write->instruction) == 0) {
            return "the code at " + Hex(write->instruction) + " writes it";
        }
    }
    const auto span = program.SectionSpan(address);
    const auto reach = span ? survey.reachable.find(span->first) : survey.reachable.end();
    // A pointer into an object may step back as well as on (to the record that holds a member,
    // to an index below the table's start), and the object's bounds are not in the file: a
    // pointer made from any address of the section may reach all of it.
    if (reach != survey.reachable.end()) {
        if (reach->second.exported) {
            return "a pointer may reach it: the address " + Hex(reach->second.from) +
                   " in its section is exported, and a program that loads this one may write there";
        }
        return "a pointer may reach it: the address " + Hex(reach->second.from) + " in its section is taken at " +
               Hex(reach->second.statedAt);
    }
    return {};
}

}  // namespace

std::string WhyGlobalMayChange(const Program& program, const CodeSurvey& survey, const Facts& facts, std::uint64_t address,
                               int bytes) {
    return WhyGlobalChanges(program, survey, facts, address, bytes, false);
}

std::string WhyGlobalMayChangeUnseen(const Program& program, const CodeSurvey& survey, const Facts& facts,
                                     std::uint64_t address, int bytes) {
    return WhyGlobalChanges(program, survey, facts, address, bytes, true);
}

CodeBetween SweepCodeBetween(const Program& program, InstructionSet& isa, const Facts& facts,
                             const std::set<std::uint64_t>& loadStrings, std::uint64_t& budget) {
    CodeBetween between;
    const std::vector<std::uint64_t> slotList = program.LoadStringsSlots();
    const std::set<std::uint64_t> slots(slotList.begin(), slotList.end());
    StubFinder stubs(program, isa, slots);
    const std::vector<std::uint64_t> thunks = program.DelayLoadThunks();
    const LinkerCode linker = isa.Linker();
    // The start of the followed block at or before `address` and its end, when one holds it.
    const auto followedAt = [&](std::uint64_t address) -> const Facts::FollowedBlock* {
        const auto block = facts.followed.upper_bound(address);
        if (block == facts.followed.begin()) return nullptr;
        const auto& held = *std::prev(block);
        return address < held.second.end ? &held.second : nullptr;
    };
    const auto namesLoadStrings = [&](std::uint64_t address) { return loadStrings.count(address) != 0 || stubs.IsStub(address); };
    const auto visit = [&](const Swept& swept) {
        const Decoded& decoded = swept.decoded;
        const std::uint64_t at = decoded.address;
        bool refers = decoded.target && (decoded.flow == Flow::Call || decoded.flow == Flow::Jump) && namesLoadStrings(*decoded.target);
        for (const Reference& reference : swept.references) refers = refers || namesLoadStrings(reference.address);
        // The stub's own load of the slot, and the delay-load thunk's, are no uses of their own.
        bool own = at >= linker.stubSlotRead && isa.StubSlot(at - linker.stubSlotRead);
        for (const std::uint64_t thunk : thunks) own = own || (at >= thunk && at < thunk + linker.thunkNamesSlot);
        if (refers && !own) between.unresolved[at] = "refers to LoadStrings in code that no followed function reaches";
        if (decoded.target && program.IsCode(*decoded.target) && followedAt(*decoded.target) != nullptr &&
            (decoded.flow == Flow::Jump || decoded.flow == Flow::Branch || decoded.flow == Flow::Call)) {
            between.entered.insert(*decoded.target);
        }
        if (decoded.flow == Flow::Call && decoded.target && program.IsCode(*decoded.target) && !namesLoadStrings(*decoded.target)) {
            between.entered.insert(*decoded.target);
        }
        const std::uint64_t next = at + decoded.size;
        const bool falls = decoded.flow == Flow::Next || decoded.flow == Flow::Call || decoded.flow == Flow::Branch;
        if (falls && !swept.padding && facts.followed.count(next) != 0) between.entered.insert(next);
    };
    for (const auto& [start, bytes] : program.CodeSections()) {
        std::uint64_t at = start;
        const std::uint64_t end = start + bytes.size();
        while (at < end && budget > 0) {
            if (const Facts::FollowedBlock* block = followedAt(at)) {
                at = std::max(at + 1, block->end);
                continue;
            }
            // The stretch up to the next followed block.
            const auto next = facts.followed.upper_bound(at);
            const std::uint64_t stop = next == facts.followed.end() ? end : std::min(end, next->first);
            isa.Sweep(at, bytes.substr(static_cast<std::size_t>(at - start), static_cast<std::size_t>(stop - at)), budget, visit);
            at = stop;
        }
    }
    between.stoppedAtBudget = budget == 0;
    return between;
}

}  // namespace quorlinde::analysis
