/*
 * Implements one program point's state. Stack slots sit in a vector sorted by (frame, offset),
 * with spans that never overlap, and escaped frames sit in a vector sorted by frame, each holding
 * the lowest offset unseen code may reach. Store forgets every overlapping slot before inserting,
 * which keeps the no-overlap rule that Load relies on. MarkEscaped records where unseen code may
 * reach, and ForgetReachable later drops those slots. JoinInto merges two paths' states and
 * returns whether the target changed, which lets a fixed-point loop stop.
 */
#include "tools/analysis/state.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace quorlinde::analysis {
namespace {

// Orders slots by frame, then offset: the order the stack vector keeps. Width and value play no
// part.
bool Before(const StackSlot& slot, std::uint64_t frame, std::int64_t offset) {
    return std::tie(slot.frame, slot.offset) < std::tie(frame, offset);
}

// Full equality of two slots, including value and sinceCall; used to tell whether a join changed
// the stack.
bool SameSlot(const StackSlot& a, const StackSlot& b) {
    return a.frame == b.frame && a.offset == b.offset && a.bytes == b.bytes && a.value == b.value &&
           a.sinceCall == b.sinceCall;
}

}  // namespace

Value State::Load(std::uint64_t frame, std::int64_t offset, int bytes) const {
    const auto found = std::lower_bound(stack.begin(), stack.end(), std::make_pair(frame, offset),
                                        [](const StackSlot& slot, const std::pair<std::uint64_t, std::int64_t>& key) {
                                            return Before(slot, key.first, key.second);
                                        });
    // Load needs a slot that starts exactly at `offset` and is at least as wide. A 4-byte load at
    // 8 reads the low part of an 8-byte slot at 8, but a slot at 4 covering byte 8 is not found,
    // so the result is Unknown.
    if (found == stack.end() || found->frame != frame || found->offset != offset || found->bytes < bytes) return {};
    // Narrowed keeps the low `bytes*8` bits of token-like values; addresses and similar kinds
    // survive only a full-width read.
    return Narrowed(found->value, bytes * 8, found->bytes * 8);
}

void State::Store(std::uint64_t frame, std::int64_t offset, int bytes, const Value& value) {
    // Drops every slot of the frame whose half-open span meets the new one. Storing 4 bytes at 4
    // drops an 8-byte slot at 0, since 0 < 8 and 4 < 8.
    stack.erase(std::remove_if(stack.begin(), stack.end(),
                               [&](const StackSlot& slot) {
                                   return slot.frame == frame && slot.offset < offset + bytes &&
                                          offset < slot.offset + slot.bytes;
                               }),
                stack.end());
    // Unknown values are never kept, so storing one only forgets what was there.
    if (!value.Known()) return;
    const auto at = std::lower_bound(stack.begin(), stack.end(), std::make_pair(frame, offset),
                                     [](const StackSlot& slot, const std::pair<std::uint64_t, std::int64_t>& key) {
                                         return Before(slot, key.first, key.second);
                                     });
    // Inserting at the lower bound keeps the vector sorted; sinceCall takes its default of true.
    stack.insert(at, StackSlot{frame, offset, bytes, value});
}

void State::MarkEscaped(const Value& address) {
    if (address.kind != ValueKind::StackAddress) return;
    // A stack address in frame 0 at a non-negative offset counts as an argument's address, so only
    // slots from that offset up become reachable. Any other address opens the whole frame through
    // the lowest int64.
    const bool argument = address.number == 0 && address.offset >= 0;
    const std::int64_t lowest = argument ? address.offset : std::numeric_limits<std::int64_t>::min();
    const auto at = std::lower_bound(escaped.begin(), escaped.end(), address.number,
                                     [](const EscapedFrame& frame, std::uint64_t key) { return frame.frame < key; });
    if (at != escaped.end() && at->frame == address.number) {
        // Escaping a frame again keeps the lower bound, so the reach only widens.
        at->lowest = std::min(at->lowest, lowest);
    } else {
        escaped.insert(at, EscapedFrame{address.number, lowest});
    }
}

void State::ForgetFrame(std::uint64_t frame) {
    stack.erase(std::remove_if(stack.begin(), stack.end(), [&](const StackSlot& slot) { return slot.frame == frame; }),
                stack.end());
}

bool State::Reachable(std::uint64_t frame, std::int64_t offset) const {
    for (const EscapedFrame& escapedFrame : escaped) {
        // Each frame has at most one entry; a frame that never escaped is unreachable.
        if (escapedFrame.frame == frame) return offset >= escapedFrame.lowest;
    }
    return false;
}

void State::ForgetReachable() {
    if (escaped.empty()) return;
    stack.erase(std::remove_if(stack.begin(), stack.end(),
                               [&](const StackSlot& slot) {
                                   // Tests the slot's last byte, so a slot straddling the bound
                                   // goes too. With lowest 16, an 8-byte slot at 12 tests 19 and
                                   // is forgotten.
                                   return Reachable(slot.frame, slot.offset + slot.bytes - 1);
                               }),
                stack.end());
}

namespace {

// Joins the escaped frames of `incoming` into `into`; returns whether `into` changed.
bool JoinEscaped(std::vector<EscapedFrame>& into, const std::vector<EscapedFrame>& incoming) {
    // Merges by replaying MarkEscaped on a scratch State. The result is the union of frames, each
    // with the smaller bound.
    bool changed = false;
    for (const EscapedFrame& frame : incoming) {
        State probe;
        probe.escaped = into;
        probe.MarkEscaped(Value::Stack(frame.frame, frame.lowest));
        if (probe.escaped.size() != into.size() ||
            !std::equal(probe.escaped.begin(), probe.escaped.end(), into.begin(),
                        [](const EscapedFrame& a, const EscapedFrame& b) { return a.frame == b.frame && a.lowest == b.lowest; })) {
            into = std::move(probe.escaped);
            changed = true;
        }
    }
    return changed;
}

}  // namespace

bool JoinInto(State& into, const State& incoming) {
    // An unreached incoming path adds nothing; an unreached target (bottom) takes the incoming
    // state whole.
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
    // Both lists are sorted: one pass keeps the slots both hold, their values joined. A slot
    // that holds what may be LoadStrings on one path only stays, as MaybeLoadStrings: its
    // address is never dropped without a trace.
    std::vector<StackSlot> kept;
    std::vector<StackSlot> oneSided;
    auto other = incoming.stack.begin();
    std::vector<bool> matched(incoming.stack.size(), false);
    for (const StackSlot& slot : into.stack) {
        while (other != incoming.stack.end() && Before(*other, slot.frame, slot.offset)) ++other;
        // A match needs the same frame, offset and width. Otherwise the slot is dropped unless it
        // may hold LoadStrings.
        if (other == incoming.stack.end() || other->frame != slot.frame || other->offset != slot.offset ||
            other->bytes != slot.bytes) {
            if (slot.value.IsLoadStrings()) oneSided.push_back(slot);
            continue;
        }
        matched[static_cast<std::size_t>(other - incoming.stack.begin())] = true;
        const Value joined = Join(slot.value, other->value);
        // A join yielding Unknown drops the slot. sinceCall holds if either path stored the slot
        // since its last call.
        if (joined.Known()) kept.push_back(StackSlot{slot.frame, slot.offset, slot.bytes, joined, slot.sinceCall || other->sinceCall});
    }
    for (std::size_t i = 0; i < incoming.stack.size(); ++i) {
        if (!matched[i] && incoming.stack[i].value.IsLoadStrings()) oneSided.push_back(incoming.stack[i]);
    }
    // One-sided slots are skipped if they overlap any kept slot, including ones already added back
    // here, so no two slots overlap. The rest are inserted in sorted order.
    for (StackSlot slot : oneSided) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const StackSlot& held) {
            return held.frame == slot.frame && held.offset < slot.offset + slot.bytes && slot.offset < held.offset + held.bytes;
        });
        if (overlaps) continue;
        slot.value = Value::MaybeLoadStrings(MaybeLoadStringsReason::Joined);
        kept.insert(std::lower_bound(kept.begin(), kept.end(), slot,
                                     [](const StackSlot& a, const StackSlot& b) { return Before(a, b.frame, b.offset); }),
                    slot);
    }
    changed = changed || kept.size() != into.stack.size() ||
              !std::equal(kept.begin(), kept.end(), into.stack.begin(), SameSlot);
    into.stack = std::move(kept);
    // JoinEscaped comes first in the `||`, so it always runs, even when `changed` is already true.
    changed = JoinEscaped(into.escaped, incoming.escaped) || changed;
    if ((into.written | incoming.written) != into.written) {
        into.written |= incoming.written;
        changed = true;
    }
    // A count that differs between the paths becomes 0 and then stays 0: 8 joined with 4 gives 0,
    // and 0 joined with 8 stays 0.
    for (int State::*count : {&State::pushedBytes, &State::readjustBytes}) {
        if (into.*count != incoming.*count && into.*count != 0) {
            into.*count = 0;
            changed = true;
        }
    }
    return changed;
}

}  // namespace quorlinde::analysis
