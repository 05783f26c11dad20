#include "tools/analysis/state.h"

#include <algorithm>
#include <tuple>

namespace quorlinde::analysis {
namespace {

bool Before(const StackSlot& slot, std::uint64_t frame, std::int64_t offset) {
    return std::tie(slot.frame, slot.offset) < std::tie(frame, offset);
}

bool SameSlot(const StackSlot& a, const StackSlot& b) {
    return a.frame == b.frame && a.offset == b.offset && a.bytes == b.bytes && a.value == b.value;
}

}  // namespace

Value State::Load(std::uint64_t frame, std::int64_t offset, int bytes) const {
    const auto found = std::lower_bound(stack.begin(), stack.end(), std::make_pair(frame, offset),
                                        [](const StackSlot& slot, const std::pair<std::uint64_t, std::int64_t>& key) {
                                            return Before(slot, key.first, key.second);
                                        });
    if (found == stack.end() || found->frame != frame || found->offset != offset || found->bytes < bytes) return {};
    return Narrowed(found->value, bytes * 8, found->bytes * 8);
}

void State::Store(std::uint64_t frame, std::int64_t offset, int bytes, const Value& value) {
    stack.erase(std::remove_if(stack.begin(), stack.end(),
                               [&](const StackSlot& slot) {
                                   return slot.frame == frame && slot.offset < offset + bytes &&
                                          offset < slot.offset + slot.bytes;
                               }),
                stack.end());
    if (!value.Known()) return;
    const auto at = std::lower_bound(stack.begin(), stack.end(), std::make_pair(frame, offset),
                                     [](const StackSlot& slot, const std::pair<std::uint64_t, std::int64_t>& key) {
                                         return Before(slot, key.first, key.second);
                                     });
    stack.insert(at, StackSlot{frame, offset, bytes, value});
}

bool JoinInto(State& into, const State& incoming) {
    if (!incoming.reached) return false;
    if (!into.reached) {
        into = incoming;
        return true;
    }
    bool changed = false;
    for (std::size_t i = 0; i < into.registers.size(); ++i) {
        const Value joined = Join(into.registers[i], incoming.registers[i]);
        changed = changed || joined != into.registers[i];
        into.registers[i] = joined;
    }
    // Both lists are sorted: one pass keeps the slots both hold, their values joined.
    std::vector<StackSlot> kept;
    auto other = incoming.stack.begin();
    for (const StackSlot& slot : into.stack) {
        while (other != incoming.stack.end() && Before(*other, slot.frame, slot.offset)) ++other;
        if (other == incoming.stack.end() || other->frame != slot.frame || other->offset != slot.offset ||
            other->bytes != slot.bytes) {
            continue;
        }
        const Value joined = Join(slot.value, other->value);
        if (joined.Known()) kept.push_back(StackSlot{slot.frame, slot.offset, slot.bytes, joined});
    }
    changed = changed || kept.size() != into.stack.size() ||
              !std::equal(kept.begin(), kept.end(), into.stack.begin(), SameSlot);
    into.stack = std::move(kept);
    if ((into.written | incoming.written) != into.written) {
        into.written |= incoming.written;
        changed = true;
    }
    for (int State::*count : {&State::pushedBytes, &State::readjustBytes}) {
        if (into.*count != incoming.*count && into.*count != 0) {
            into.*count = 0;
            changed = true;
        }
    }
    return changed;
}

}  // namespace quorlinde::analysis
