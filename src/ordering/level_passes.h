// Passes over large ranges on all threads, a level of ranges at a time.
#pragma once

#include "ordering/ordering_steps.h"
#include "platform/work_queue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace ordering {

// ---- Large passes on all threads --------------------------------------------------
//
// A pass compares with the pivot each entry that stood in its slot when the
// pass began, so all threads can make the comparisons at once, each setting
// a flag per slot. The exchanges then follow a fixed shape: the entries less
// than the pivot keep their order and fill the slots after the pivot's; the
// others form a queue whose first entry moves to its back at each "less"
// entry met. Where the flags are few enough to follow cheaply, one thread
// makes the exchanges in a single sweep; otherwise every thread places a
// part of the entries straight into their final slots of a second copy of
// the table, where they stand until a later pass places them back or they
// leave the level passes (see place_pass and pass_level).
// Ranges larger than a thread's share of the table (and than shared_pass)
// take such passes a level at a time, until every range is small enough for
// one thread.

/// A pass's comparisons and placements are cut into parts of this many slots.
constexpr std::int32_t compare_part = 1 << 14;

/// Only a table with more entries than this is sorted on more than one
/// thread.
constexpr std::int32_t shared_range = 1 << 15;

/// Only a side larger than this is given to a waiting thread: even one this
/// small takes that thread many times longer to sort than to fetch, and
/// giving away small sides keeps the threads busy to the end.
constexpr std::int32_t shared_side = 1 << 12;

/// The bits set in a word, by sums of ever wider fields: kept inline, where
/// std::popcount is a call on targets whose processors may lack a count.
constexpr int count_bits(std::uint64_t word) {
    word -= (word >> 1) & every_byte(0x55);
    word = (word & every_byte(0x33)) + ((word >> 2) & every_byte(0x33));
    word = (word + (word >> 4)) & every_byte(0x0F);
    return static_cast<int>((word * every_byte(0x01)) >> 56);
}

/// The flags of a pass over slots left + 1 to right: bit e of the words is
/// set when the entry at slot left + 1 + e is less than the pivot; before[w]
/// counts the bits set in the words before word w.
struct pass_flags {
    std::uint64_t *words;
    std::uint32_t *before;

    bool is_less(std::int32_t e) const { return (words[e / 64] >> (e % 64) & 1) != 0; }
    /// The entries less than the pivot among the first e compared.
    std::int32_t less_before(std::int32_t e) const {
        std::uint64_t below = (std::uint64_t{1} << (e % 64)) - 1;
        return static_cast<std::int32_t>(before[e / 64]) + count_bits(words[e / 64] & below);
    }
    /// The entries less than the pivot among all count compared, count > 0.
    std::int32_t less_in(std::int32_t count) const {
        return less_before(count - 1) + is_less(count - 1);
    }
};

/// Sets the flags of the entries compared e = first to end - 1; first is a
/// multiple of 64, so that no two parts share a word.
template <typename View>
void compare_part_of(const View &view, const open_range &o, const pass_flags &flags,
                     std::int32_t first, std::int32_t end) {
    std::int32_t slot_end = o.r.left + 1 + end;
    for (std::int32_t e = first; e < end; e += 64) {
        std::uint64_t word = 0;
        for (std::int32_t x = e; x < std::min(end, e + 64); ++x) {
            std::int32_t i = o.r.left + 1 + x;
            if (i + prefetch_distance < slot_end)
                view.template prefetch<exchange_form::stored>(i + prefetch_distance, o.pivot);
            word |= std::uint64_t{view.less(i, o.pivot)} << (x - e);
        }
        flags.words[e / 64] = word;
    }
}

/// Fills before from the words, for count entries compared; returns the
/// entries less than the pivot.
inline std::int32_t count_less(const pass_flags &flags, std::int32_t count) {
    std::uint32_t less = 0;
    for (std::int32_t w = 0; w * 64 < count; ++w) {
        flags.before[w] = less;
        less += static_cast<std::uint32_t>(count_bits(flags.words[w]));
    }
    return static_cast<std::int32_t>(less);
}

/// The exchanges of the pass over range r, as its flags decide them, on this
/// thread. Only a "less" entry makes an exchange, so where the branch pays,
/// the sweep goes from one to the next by the set bits of the flags: a pass
/// with few of them then costs a word of flags for each 64 slots.
template <exchange_form form, typename View>
void sweep(View &view, const range &r, const pass_flags &flags) {
    std::int32_t last = r.left;
    std::int32_t count = r.right - r.left;
    if constexpr (form == exchange_form::branched) {
        for (std::int32_t w = 0; w * 64 < count; ++w) {
            for (std::uint64_t bits = flags.words[w]; bits != 0; bits &= bits - 1)
                view.swap(++last, r.left + 1 + w * 64 + std::countr_zero(bits));
        }
    } else {
        for (std::int32_t e = 0; e < count; ++e) {
            bool less = flags.is_less(e);
            last += less;
            exchange<form>(view, less, last, r.left + 1 + e);
        }
    }
}

/// A swept pass with at most this many entries not less than the pivot, and
/// at most a 64th of its entries, is carried out by shift_pass.
constexpr std::int32_t few_greater = 1 << 11;

inline bool has_few_greater(std::int32_t count, std::int32_t less) {
    std::int32_t greater = count - less;
    return greater > 0 && greater <= few_greater && greater <= count / 64;
}

/// The entries compared that are not less than the pivot, numbered e, of a
/// pass over count entries, in the order that the steps' queue leaves them,
/// front first, in queue; returns how many there are, at most few_greater.
/// The queue is kept as a ring whose front moves one step at each "less"
/// entry met; a greater entry joins its back, which is just before its
/// front, so that no entry moves but those after the front.
inline std::int32_t few_queue(const pass_flags &flags, std::int32_t count, std::uint32_t *queue) {
    std::int32_t greater = 0;
    std::int32_t front = 0;
    std::int32_t previous = -1;
    for (std::int32_t w = 0; w * 64 < count; ++w) {
        std::uint64_t bits = ~flags.words[w];
        if (count - w * 64 < 64)
            bits &= (std::uint64_t{1} << (count - w * 64)) - 1;
        for (; bits != 0; bits &= bits - 1) {
            std::int32_t e = w * 64 + std::countr_zero(bits);
            if (greater > 0)
                front =
                    static_cast<std::int32_t>((std::int64_t{front} + (e - previous - 1)) % greater);
            std::copy_backward(queue + front, queue + greater, queue + greater + 1);
            queue[front] = static_cast<std::uint32_t>(e);
            front = (front + 1) % (greater + 1);
            ++greater;
            previous = e;
        }
    }
    if (greater > 0) {
        front = static_cast<std::int32_t>((std::int64_t{front} + (count - previous - 1)) % greater);
        std::rotate(queue, queue + front, queue + greater);
    }
    return greater;
}

/// The exchanges of the pass over range r, with less entries less than the
/// pivot and few others, made without exchanging each entry: the "less"
/// entries end in their own order right after the pivot, each moved down
/// past the others met before it, and the queue of the others follows them.
/// few holds the others meanwhile, from slot at on; queue their order.
template <typename View>
void shift_pass(View &view, View &few, std::uint32_t *queue, std::int32_t at, const range &r,
                const pass_flags &flags, std::int32_t less) {
    const std::int32_t base = r.left + 1;
    const std::int32_t count = r.right - r.left;
    const std::int32_t greater = few_queue(flags, count, queue);
    std::int32_t first = count;
    for (std::int32_t k = 0; k < greater; ++k) {
        auto e = static_cast<std::int32_t>(queue[k]);
        view.copy_to(base + e, few, at + k);
        first = std::min(first, e);
    }
    std::int32_t shift = 0;
    for (std::int32_t e = first; e < count; ++e) {
        if (flags.is_less(e))
            view.copy_to(base + e, view, base + e - shift);
        else
            ++shift;
    }
    for (std::int32_t k = 0; k < greater; ++k)
        few.copy_to(at + k, view, base + less + k);
}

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

/// Memory for a second copy of the entries of a view, to place passes into.
struct spare_memory {
    std::unique_ptr<std::uint32_t[]> slots;
    std::unique_ptr<std::uint64_t[]> heads; // for a headed view
    std::unique_ptr<std::uint32_t[]> ranks; // for a ranked view
};

inline table_view spare_view(const table_view &, const spare_memory &spare) {
    return {spare.slots.get()};
}

template <bool fetch_ties>
headed_view<fetch_ties> spare_view(const headed_view<fetch_ties> &, const spare_memory &spare) {
    return {spare.slots.get(), spare.heads.get()};
}

inline ranked_view spare_view(const ranked_view &, const spare_memory &spare) {
    return {spare.slots.get(), spare.ranks.get()};
}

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

/// A part of parts numbered on across ranges, where ends[k] counts the parts
/// of ranges 0 to k: its range, and its number within that range.
struct part_place {
    std::size_t range;
    std::int32_t part;
};

inline part_place place_of_part(const std::vector<std::int32_t> &ends, std::size_t part) {
    auto p = static_cast<std::int32_t>(part);
    auto k = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), p) - ends.begin());
    return {k, p - (k == 0 ? 0 : ends[k - 1])};
}

/// A range of a level, and where its entries stand: in the table's view, or
/// in the spare copy, where the last pass placed them; once its pass's
/// comparisons are counted, how many entries are less than the pivot.
struct level_range {
    open_range open;
    bool in_spare = false;
    std::int32_t less = 0;
};

/// The ranges of one level, the parts of their comparisons and the first
/// word of their flags; the ranges that leave the level passes from the
/// spare copy, copied back to the table at the end of the level; and the
/// ranges the level leaves to keep, kept once they are back.
struct level_ranges {
    std::vector<level_range> ranges;
    std::vector<std::int32_t> first_part; // the parts of ranges 0 to k, for each k
    std::vector<std::size_t> first_word;
    std::vector<std::size_t> swept; // the ranges whose passes are swept
    std::vector<range> returning;
    std::vector<std::int32_t> returning_parts; // as first_part, for returning
    std::vector<range> kept;

    /// Room for levels of up to most ranges: taken up front, so that a level
    /// never allocates. Throws std::bad_alloc when it cannot be had.
    void reserve(std::size_t most) {
        ranges.reserve(most);
        first_part.reserve(most);
        first_word.reserve(most);
        swept.reserve(most);
        // Each range returns at most its settled pivots, its own pivot and
        // its two sides, or the whole of itself; and keeps at most two.
        returning.reserve(4 * most);
        returning_parts.reserve(4 * most);
        kept.reserve(2 * most);
    }
};

/// The words of flags of a level whose ranges, at most ranges of them, hold
/// at most slots slots: each range's flags start a word of their own.
inline std::size_t flag_words(std::size_t slots, std::size_t ranges) {
    return slots / 64 + ranges + 1;
}

/// The level passes' memory: flags for every slot, and maybe a spare copy.
struct level_memory {
    std::unique_ptr<std::uint64_t[]> words;
    std::unique_ptr<std::uint32_t[]> before;
    spare_memory spare;
    /// For each thread, a queue of few_greater entries (see few_queue), and
    /// room for their copies (see shift_pass); none when it could not be had.
    std::unique_ptr<std::uint32_t[]> queues;
    spare_memory few;
};

/// Copies the returning ranges from spare back to view on all threads, then
/// keeps the ranges to keep.
template <typename View, typename Keep>
void return_ranges(View &view, const View &spare, work_queue &queue, level_ranges &level,
                   const Keep &keep) {
    level.returning_parts.clear();
    std::int32_t parts = 0;
    for (const range &r : level.returning) {
        parts += (size_of(r) - 1) / compare_part + 1;
        level.returning_parts.push_back(parts);
    }
    queue.for_each(static_cast<std::size_t>(parts), [&](std::size_t part, unsigned) {
        part_place at = place_of_part(level.returning_parts, part);
        const range &r = level.returning[at.range];
        const View from = spare;
        View to = view;
        std::int32_t first = r.left + at.part * compare_part;
        for (std::int32_t i = first; i <= std::min(r.right, first + compare_part - 1); ++i)
            from.copy_to(i, to, i);
    });
    level.returning.clear();
    for (const range &r : level.kept)
        keep(r);
    level.kept.clear();
}

/// A level's two copies of the entries: the table's view, and the spare copy
/// that placed passes fill.
template <typename View> struct level_views {
    View table;
    View spare;

    View &home(const level_range &l) { return l.in_spare ? spare : table; }
};

/// Range r of l leaves the level passes: from the spare copy, it must go back
/// to the table at the end of the level.
inline void settle(level_ranges &level, const level_range &l, const range &r) {
    if (l.in_spare && r.left <= r.right)
        level.returning.push_back(r);
}

/// Opens the pass of each range of the level, and lays out the parts of the
/// comparisons and the words of the flags of those that stay open. Ranges
/// that need no more passes, or are no larger than large and so go to keep
/// at the end of the level, leave it.
template <typename View>
void open_level(level_views<View> &views, level_ranges &level, std::int32_t large) {
    // keep may order a range at once (when its list cannot grow), so the
    // ranges to keep wait until the level's entries are back in the table.
    auto leave = [&](const range &r) {
        if (size_of(r) > large)
            return false;
        level.kept.push_back(r);
        return true;
    };
    std::size_t open = 0;
    level.first_part.clear();
    level.first_word.clear();
    std::size_t words = 0;
    for (level_range &l : level.ranges) {
        range before = l.open.r;
        if (!open_pass(views.home(l), l.open, leave)) {
            settle(level, l, before);
            continue;
        }
        settle(level, l, range{before.left, l.open.r.left - 1, no_bound, {}});
        level.ranges[open++] = l;
        const range &r = l.open.r;
        std::int32_t parts = (r.right - r.left - 1) / compare_part + 1;
        std::int32_t first = level.first_part.empty() ? 0 : level.first_part.back();
        level.first_part.push_back(first + parts);
        level.first_word.push_back(words);
        words += static_cast<std::size_t>(r.right - r.left) / 64 + 1;
    }
    level.ranges.resize(open);
}

/// The flags of the open pass k of the level.
inline pass_flags flags_of(const level_memory &memory, const level_ranges &level, std::size_t k) {
    return pass_flags{memory.words.get() + level.first_word[k],
                      memory.before.get() + level.first_word[k]};
}

/// Compares the entries of every open pass of the level with its pivot, a
/// part at a time on all threads, into the passes' flags.
template <typename View>
void compare_level(level_views<View> &views, work_queue &queue, const level_memory &memory,
                   const level_ranges &level) {
    auto total = static_cast<std::size_t>(level.ranges.empty() ? 0 : level.first_part.back());
    queue.for_each(total, [&](std::size_t part, unsigned) {
        part_place at = place_of_part(level.first_part, part);
        const level_range &l = level.ranges[at.range];
        const open_range &o = l.open;
        std::int32_t first = at.part * compare_part;
        compare_part_of(views.home(l), o, flags_of(memory, level, at.range), first,
                        std::min(o.r.right - o.r.left, first + compare_part));
    });
}

/// Counts each open pass's entries less than its pivot and makes its
/// exchanges: passes worth placing in parts take all threads one after
/// another; the others are swept, each on a thread.
template <typename View>
void exchange_level(level_views<View> &views, work_queue &queue, const level_memory &memory,
                    level_ranges &level) {
    level.swept.clear();
    for (std::size_t k = 0; k < level.ranges.size(); ++k) {
        level_range &l = level.ranges[k];
        const range &r = l.open.r;
        std::int32_t count = r.right - r.left;
        l.less = count_less(flags_of(memory, level, k), count);
        bool few = memory.queues != nullptr && has_few_greater(count, l.less);
        bool placed = memory.spare.slots != nullptr && count >= shared_pass(queue.threads()) &&
                      (few || std::min(l.less, count - l.less) >= count / placed_fraction);
        if (!placed) {
            level.swept.push_back(k);
            continue;
        }
        place_pass(views.home(l), l.in_spare ? views.table : views.spare, queue, r,
                   flags_of(memory, level, k), l.less, few ? memory.queues.get() : nullptr);
        l.in_spare = !l.in_spare;
    }
    View few = spare_view(views.table, memory.few);
    queue.for_each(level.swept.size(), [&](std::size_t s, unsigned thread) {
        const level_range &l = level.ranges[level.swept[s]];
        const range &r = l.open.r;
        pass_flags flags = flags_of(memory, level, level.swept[s]);
        if (memory.few.slots != nullptr && has_few_greater(r.right - r.left, l.less))
            shift_pass(views.home(l), few, memory.queues.get() + std::size_t{thread} * few_greater,
                       static_cast<std::int32_t>(thread) * few_greater, r, flags, l.less);
        else if (is_unbalanced(r.left, r.left + l.less, r.right))
            sweep<exchange_form::branched>(views.home(l), r, flags);
        else
            sweep<exchange_form::stored>(views.home(l), r, flags);
    });
}

/// Closes every pass of the level: sides larger than large go to next, the
/// others leave the level passes, to be kept at the end of the level.
template <typename View>
void close_level(level_views<View> &views, level_ranges &level, std::vector<level_range> &next,
                 std::int32_t large) {
    for (level_range &l : level.ranges) {
        open_range &o = l.open;
        std::int32_t last = o.r.left + l.less;
        range smaller = close_pass(views.home(l), o, last);
        settle(level, l, range{last, last, no_bound, {}});
        for (const open_range &side : {open_range{smaller}, o}) {
            if (size_of(side.r) > large) {
                next.push_back(level_range{side, l.in_spare});
                continue;
            }
            if (size_of(side.r) > 1)
                level.kept.push_back(side.r);
            settle(level, l, side.r);
        }
    }
}

/// One pass over each range of a level: opens them, compares on all threads,
/// makes the exchanges and closes them, putting the sides larger than large
/// into next and the others through keep. Every entry that leaves the level
/// passes from the spare copy is back in the table when the level ends.
template <typename View, typename Keep>
void pass_level(View &view, work_queue &queue, level_memory &memory, level_ranges &level,
                std::vector<level_range> &next, std::int32_t large, const Keep &keep) {
    level_views<View> views{view, spare_view(view, memory.spare)};
    open_level(views, level, large);
    compare_level(views, queue, memory, level);
    exchange_level(views, queue, memory, level);
    close_level(views, level, next, large);
    return_ranges(view, views.spare, queue, level, keep);
}

} // namespace ordering
