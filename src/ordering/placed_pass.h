// A pass placed in parts by all threads: each part of its entries is copied
// straight to the final slots of a second copy of the table, which its next
// pass places back.
#pragma once

#include "ordering/swept_pass.h"
#include "platform/work_queue.h"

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

/// Each step that all threads take together costs them a wake-up, so a pass
/// takes all threads only when it holds at least this many slots for each
/// of them.
constexpr std::int32_t slots_per_thread = 1 << 16;

inline std::int32_t shared_pass(unsigned threads) {
    return slots_per_thread * static_cast<std::int32_t>(threads);
}

/// A pass is placed in parts by all threads when its range is at least as
/// large as shared_pass and at least this fraction of it is greater than the
/// pivot, so that the walks back along the tape stay short, and as much is
/// less: a pass that moves few entries is swept faster than copied twice.
/// A pass with few entries not less than the pivot is placed too: their
/// queue is then found without the tape, and the rest copied in parts.
constexpr std::int32_t placed_fraction = 8;

/// The pass over range r, with less entries less than the pivot, placed by
/// all threads from view from into view to, slot for slot: the entries then
/// stand in to, and its next pass places them back.
/// Given few_order, which its caller gives where few entries are not less
/// than the pivot, their places come from few_queue, in it, on this thread.
template <typename View>
void place_pass(const View &from, View &to, work_queue &queue, const range &r,
                const pass_flags &flags, std::int32_t less, std::uint32_t *few_order) {
    std::int32_t left = r.left;
    std::int32_t count = r.right - left;
    std::int32_t greater = count - less;
    std::int32_t less_parts = (count - 1) / compare_part + 1;
    bool few = few_order != nullptr;
    std::int32_t parts = less_parts + (few ? 0 : (greater - 1) / compare_part + 1);
    if (few) {
        few_queue(flags, count, few_order);
        for (std::int32_t k = 0; k < greater; ++k)
            from.copy_to(left + 1 + static_cast<std::int32_t>(few_order[k]), to,
                         left + 1 + less + k);
    }
    // Each part works on copies of the views, the flags and the bounds, which
    // its own stores cannot change, so that they stay in registers.
    queue.for_each(static_cast<std::size_t>(parts), [&](std::size_t p, unsigned) {
        const View source = from;
        View target = to;
        const pass_flags f = flags;
        const std::int32_t base = left + 1;
        const std::int32_t smaller = less;
        auto part = static_cast<std::int32_t>(p);
        if (part < less_parts) {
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
        std::int32_t first = (part - less_parts) * compare_part;
        for (std::int32_t k = first; k < std::min(greater, first + compare_part); ++k) {
            std::int32_t e = smaller + k;
            while (f.is_less(e))
                e = f.less_before(e);
            source.copy_to(base + e, target, base + smaller + k);
        }
    });
    from.copy_to(left, to, left);
}

} // namespace ordering
