// A pass placed in parts by all threads: each part of its entries is copied
// straight to the final slots of a second copy of the table, which its next
// pass places back.
#pragma once

#include "ordering/swept_pass.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

namespace ordering {

// Where the pass leaves each entry, with c entries less than the pivot and
// the entries compared numbered e = 0, 1, ... from the pivot's slot on: the
// j-th "less" entry goes to the j-th slot after the pivot's. The queue of
// the others is a tape: each entry met appends one entry to it, a greater
// one itself, a "less" one the queue's first entry, which is the tape's
// entry numbered by the "less" entries met before it, since each of them
// took one entry off the front. The queue left at the end is the tape's
// last entries, from the one that entry c appended, in order; and the entry
// that entry e appended is entry e when e is greater, else the one that
// entry less_before(e) appended. Each step goes back to an earlier entry,
// and stops at the first greater one.

/// Each step that all threads take together costs them a wake-up (small,
/// as they watch for the next job before they sleep), so a pass takes all
/// threads only when it holds at least this many slots for each of them.
constexpr std::int32_t slots_per_thread = 1 << 14;

inline std::int32_t shared_pass(unsigned threads) {
    return slots_per_thread * static_cast<std::int32_t>(threads);
}

/// A pass is placed in parts by all threads when its range is at least as
/// large as shared_pass and at least this fraction of it is less than the
/// pivot, and as much is greater, so that each walk back along the tape
/// stays short. A pass with few entries not less than the pivot is placed
/// too: their queue is then found without the tape, and the rest copied in
/// parts.
constexpr std::int32_t placed_fraction = 8;

/// Where the walks go on together, their length costs little, and a pass is
/// placed wherever it is not unbalanced by its "less" entries: one swept
/// with fewer moves little, while a pass with more would take one thread
/// over every entry.
constexpr std::int32_t placed_together_fraction = unbalanced_fraction;

/// Whether the pass over count entries, less of them less than the pivot,
/// is placed in parts; walks_together says whether its walks can go on
/// together.
inline bool is_placed(std::int32_t count, std::int32_t less, bool few, bool walks_together) {
    if (few)
        return true;
    if (walks_together)
        return less >= count / placed_together_fraction;
    return std::min(less, count - less) >= count / placed_fraction;
}

/// The entries of the queue in a part of a placed pass whose walks go on
/// together: a walk takes about count / greater steps, so the parts shrink
/// with the share of greater entries, to about compare_part steps each.
inline std::int32_t queue_part(std::int32_t count, std::int32_t greater) {
    auto share = static_cast<std::int32_t>(std::int64_t{compare_part} * greater / count);
    return std::clamp<std::int32_t>(share, 1024, compare_part);
}

/// The walks of a thread go on together this many at a time, in room for
/// twice as many numbers: the room of the thread's queue of few entries not
/// less than the pivot, which no placed pass's part uses (see few_queue).
constexpr std::int32_t walks_at_once = few_greater / 2;

/// Places entries first to end - 1 of the queue, of a pass with base as the
/// slot after the pivot's and smaller entries less than the pivot, from
/// source into target: the walks back along the tape of walks_at_once of
/// them go on together, a step each in turn. The tape places of entries in
/// order stay in order after a step, so that each round reads the flags
/// forward instead of at random, and no walk waits for the one before it.
template <typename View>
void place_queue_part(const View &source, View &target, const pass_flags &f, std::int32_t base,
                      std::int32_t smaller, std::int32_t first, std::int32_t end,
                      std::uint32_t *room) {
    // Where each walk stands on the tape, and the queue's entry it places.
    auto *at = reinterpret_cast<std::int32_t *>(room);
    std::int32_t *to = at + walks_at_once;
    for (std::int32_t from = first; from < end; from += walks_at_once) {
        std::int32_t open = std::min(walks_at_once, end - from);
        for (std::int32_t i = 0; i < open; ++i) {
            at[i] = smaller + from + i;
            to[i] = from + i;
        }
        while (open > 0) {
            std::int32_t still = 0;
            for (std::int32_t i = 0; i < open; ++i) {
                std::int32_t e = at[i];
                if (!f.is_less(e)) {
                    source.copy_to(base + e, target, base + smaller + to[i]);
                    continue;
                }
                at[still] = f.less_before(e);
                to[still++] = to[i];
            }
            open = still;
        }
    }
}

// A pass over range r with less entries less than the pivot is placed by all
// threads from view from into view to, slot for slot: the entries then stand
// in to, and its next pass places them back. Its "less" entries are placed in
// parts of compare_part slots, then its queue in parts of its own; where
// few entries are not less than the pivot, their places come from few_queue
// first, on one thread. When all parts are done, the pivot is copied too.

/// How a placed pass is cut into parts.
struct placed_parts {
    std::int32_t less_parts = 0;
    std::int32_t queued = compare_part; // entries of the queue in each of its parts
    std::int32_t parts = 0;
};

/// The parts of the pass over count entries with less of them less than the
/// pivot: few says that their queue is found by few_queue, walks_together
/// that the walks of its parts go on together (see place_queue_part).
inline placed_parts cut_placed_pass(std::int32_t count, std::int32_t less, bool few,
                                    bool walks_together) {
    std::int32_t greater = count - less;
    placed_parts cut;
    cut.less_parts = (count - 1) / compare_part + 1;
    if (walks_together)
        cut.queued = queue_part(count, greater);
    cut.parts = cut.less_parts + (few || greater == 0 ? 0 : (greater - 1) / cut.queued + 1);
    return cut;
}

/// The queue of the pass over r, few entries not less than the pivot, put in
/// its place from view from into view to, on this thread, with order as room.
template <typename View>
void place_few(const View &from, View &to, const range &r, const pass_flags &flags,
               std::int32_t less, std::uint32_t *order) {
    std::int32_t count = r.right - r.left;
    few_queue(flags, count, order);
    for (std::int32_t k = 0; k < count - less; ++k)
        from.copy_to(r.left + 1 + static_cast<std::int32_t>(order[k]), to, r.left + 1 + less + k);
}

/// Places part part of the pass over r, cut as cut. Given walks, few_greater
/// numbers of this thread's own, the walks of a part of the queue go on
/// together. The part works on copies of the views, the flags and the
/// bounds, which its own stores cannot change, so that they stay in
/// registers.
template <typename View>
void place_part(const View &from, const View &to, const range &r, const pass_flags &flags,
                std::int32_t less, const placed_parts &cut, std::int32_t part,
                std::uint32_t *walks) {
    const View source = from;
    View target = to;
    const pass_flags f = flags;
    const std::int32_t base = r.left + 1;
    const std::int32_t count = r.right - r.left;
    const std::int32_t smaller = less;
    const std::int32_t greater = count - less;
    if (part < cut.less_parts) {
        // The "less" entries of the part, found a word of flags at a time.
        std::int32_t first = part * compare_part;
        std::int32_t end = std::min(count, first + compare_part);
        std::int32_t j = f.less_before(first);
        for (std::int32_t w = first / 64; w * 64 < end; ++w) {
            for (std::uint64_t bits = f.words[w]; bits != 0; bits &= bits - 1)
                source.copy_to(base + w * 64 + std::countr_zero(bits), target, base + j++);
        }
        return;
    }
    std::int32_t first = (part - cut.less_parts) * cut.queued;
    std::int32_t end = std::min(greater, first + cut.queued);
    if (walks != nullptr) {
        place_queue_part(source, target, f, base, smaller, first, end, walks);
        return;
    }
    for (std::int32_t k = first; k < end; ++k) {
        std::int32_t e = smaller + k;
        while (f.is_less(e))
            e = f.less_before(e);
        source.copy_to(base + e, target, base + smaller + k);
    }
}

} // namespace ordering
