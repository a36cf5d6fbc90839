// Passes over large ranges on all threads, a level of ranges at a time.
#pragma once

#include "ordering/placed_pass.h"
#include "ordering/sort_budget.h"
#include "platform/work_queue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

namespace ordering {

// ---- Large passes on all threads --------------------------------------------------
//
// A pass compares with the pivot each entry that stood in its slot when the
// pass began, so all threads can make the comparisons at once, each setting
// a flag per slot. The exchanges then follow a fixed shape: the entries less
// than the pivot keep their order and fill the slots after the pivot's; the
// others form a queue whose first entry moves to its back at each "less"
// entry met. Where the "less" entries are few, only they and as many others
// move, each to a slot that the flags alone give, and all threads gather
// those in parts into a second copy of the table and scatter them back
// (see gather_part); where few entries are not less, or the pass is small,
// one thread makes the exchanges in a single sweep; otherwise every thread
// places a part of the entries straight into their final slots of a second
// copy of the table, where they stand until a later pass places them back
// or they leave the level passes (see place_part and pass_level).
// Ranges larger than a thread's share of the table (and than shared_pass)
// take such passes a level at a time, until every range is small enough for
// one thread.

/// Only a table with more entries than this is sorted on more than one
/// thread.
constexpr std::int32_t shared_range = 1 << 15;

/// Only a side larger than this is given to a waiting thread: even one this
/// small takes that thread many times longer to sort than to fetch, and
/// giving away small sides keeps the threads busy to the end.
constexpr std::int32_t shared_side = 1 << 12;

/// The order in which threads take the parts of a job that first writes
/// new memory, part after part: far apart, so that threads that start at
/// once start in different large pages. In order, the threads that come to
/// a page the system is still clearing for another wait for it: on 15
/// cores SKK-JISYO.L's heads and first placed level each took 2 % of the
/// run more, FreeDict jpn-eng's 2.5 and 5 %. Part p is taken p-th, at
/// p * step modulo count, step about count / threads and coprime with it.
class spread_order {
  public:
    spread_order(std::size_t count, unsigned threads) : count_(count) {
        if (count > threads) {
            step_ = count / threads;
            while (std::gcd(step_, count) != 1)
                ++step_;
        }
    }
    std::size_t operator()(std::size_t p) const {
        return static_cast<std::size_t>(std::uint64_t{p} * step_ % count_);
    }

  private:
    std::size_t count_;
    std::size_t step_ = 1;
};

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

/// Where the level passes leave a range to a thread of its own: once it
/// holds at most large slots, or at most unbalanced slots after a few
/// unbalanced passes or where its pivots are skipped. Passes that stay
/// unbalanced, as keys laid out against the steps make them, settle few
/// entries each, and every level costs all threads a job (real text makes
/// one now and then); pivots equal to the bound are skipped one by one, on
/// the thread that opens the level's passes.
struct level_limits {
    static constexpr int unbalanced_passes = 3;

    std::int32_t large;
    std::int32_t unbalanced;

    /// Whether o goes on in the level passes; skipping, when its pivots are
    /// being skipped.
    bool goes_on(const open_range &o, bool skipping = false) const {
        bool lopsided = skipping || o.unbalanced >= unbalanced_passes;
        return size_of(o.r) > (lopsided ? unbalanced : large);
    }
};

/// A range of a level, and where its entries stand: in the table's view, or
/// in the spare copy, where the last pass placed them; once its pass's
/// comparisons are counted, how many entries are less than the pivot.
struct level_range {
    open_range open;
    bool in_spare = false;
    std::int32_t less = 0;
    placed_parts cut{}; // where its pass is placed
};

/// The ranges of one level, the parts of their comparisons and the first
/// word of their flags; the ranges that leave the level passes from the
/// spare copy, copied back to the table at the end of the level; and the
/// ranges the level leaves to keep, kept once they are back.
struct level_ranges {
    std::vector<level_range> ranges;
    std::vector<std::int32_t> first_part; // the parts of ranges 0 to k, for each k
    std::vector<std::size_t> first_word;
    std::vector<std::size_t> swept;          // the ranges whose passes are swept
    std::vector<std::size_t> gathered;       // those gathered and scattered in parts
    std::vector<std::int32_t> gathered_ends; // their parts, as first_part
    std::vector<std::size_t> placed;         // the ranges whose passes are placed
    std::vector<std::int32_t> placed_ends;   // their parts, as first_part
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
        gathered.reserve(most);
        gathered_ends.reserve(most);
        placed.reserve(most);
        placed_ends.reserve(most);
        // Each range returns at most its settled pivots, its own pivot and
        // its two sides, or the whole of itself; and keeps at most two.
        returning.reserve(4 * most);
        returning_parts.reserve(4 * most);
        kept.reserve(2 * most);
    }
};

/// What the level passes' memory is sized by: the slots of the table from
/// slot 0, the most ranges of a level, and the threads.
struct level_sizes {
    std::size_t slots;
    std::size_t ranges;
    unsigned threads;

    /// The words of flags of a level, of its comparisons and of the counts
    /// before each word: each range's flags start a word of their own.
    std::size_t flag_words() const { return slots / 64 + ranges + 1; }
    /// The entries of the threads' queues, and of the room set aside beside
    /// them.
    std::size_t queued() const { return std::size_t{threads} * few_greater; }
};

/// A second copy of the entries of a view, to place passes into: slots, and
/// what the view keeps beside them.
template <typename View> struct view_copy {
    static constexpr bool keeps_beside = !std::is_same_v<typename View::beside_type, no_items>;

    /// The bytes of a copy of count entries.
    static std::size_t bytes(std::size_t count) {
        return count * sizeof(std::uint32_t) +
               (keeps_beside ? count * sizeof(typename View::beside_type) : 0);
    }

    lent<std::uint32_t> slots;
    lent<typename View::beside_type> beside;

    View view() const { return View::over(slots.get(), beside.get()); }
};

/// The level passes' memory: flags for every slot, and maybe a spare copy.
template <typename View> struct level_memory {
    lent<std::uint64_t> words;
    lent<std::uint32_t> before;
    view_copy<View> spare;
    /// For each thread, a queue of few_greater entries (see few_queue), also
    /// the room of its walks in placed passes (see place_queue_part), and
    /// room for the entries that shift_pass sets aside; none when it could
    /// not be had.
    lent<std::uint32_t> queues;
    view_copy<View> aside;

    /// The bytes without which the level passes do not run as they pay: the
    /// flags and the spare copy. The queues and the room aside come after,
    /// where the budget leaves room.
    static std::size_t needed_bytes(const level_sizes &sizes) {
        return sizes.flag_words() * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
               view_copy<View>::bytes(sizes.slots);
    }
};

/// A second copy of count entries of a view: its slots, and what the view
/// keeps beside them; none when it cannot be had. slots may come lent.
template <typename View>
view_copy<View> take_spare(sort_budget &budget, std::size_t count, lent<std::uint32_t> slots = {}) {
    view_copy<View> spare;
    spare.slots = slots != nullptr ? std::move(slots) : budget.take<std::uint32_t>(count);
    if constexpr (view_copy<View>::keeps_beside) {
        spare.beside = budget.take<typename View::beside_type>(count);
        if (spare.beside == nullptr)
            return {};
    }
    if (spare.slots == nullptr)
        return {};
    return spare;
}

/// The level passes' memory for sizes, or none (no words) when it cannot be
/// had; the spare copy (whose slots may come lent), and then the queues and
/// the room for passes with few entries not less than the pivot, only where
/// the budget leaves room.
template <typename View>
level_memory<View> take_level_memory(sort_budget &budget, const level_sizes &sizes,
                                     lent<std::uint32_t> spare_slots) {
    level_memory<View> memory;
    memory.words = budget.take<std::uint64_t>(sizes.flag_words());
    memory.before = budget.take<std::uint32_t>(sizes.flag_words());
    if (memory.words == nullptr || memory.before == nullptr)
        return {};
    memory.spare = take_spare<View>(budget, sizes.slots, std::move(spare_slots));
    memory.queues = budget.take<std::uint32_t>(sizes.queued());
    if (memory.queues != nullptr)
        memory.aside = take_spare<View>(budget, sizes.queued());
    return memory;
}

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
    /// Where a placed pass of l puts its entries.
    View &away(const level_range &l) { return l.in_spare ? table : spare; }
};

/// Range r of l leaves the level passes: from the spare copy, it must go back
/// to the table at the end of the level.
inline void settle(level_ranges &level, const level_range &l, const range &r) {
    if (l.in_spare && r.left <= r.right)
        level.returning.push_back(r);
}

/// Opens the pass of each range of the level, and lays out the parts of the
/// comparisons and the words of the flags of those that stay open. Ranges
/// that need no more passes, or that no longer go on past limits and so go
/// to keep at the end of the level, leave it.
template <typename View>
void open_level(level_views<View> &views, level_ranges &level, const level_limits &limits) {
    std::size_t open = 0;
    level.first_part.clear();
    level.first_word.clear();
    std::size_t words = 0;
    for (level_range &l : level.ranges) {
        range before = l.open.r;
        // keep may order a range at once (when its list cannot grow), so the
        // ranges to keep wait until the level's entries are back in the table.
        auto leave = [&](const range &r) {
            if (limits.goes_on(open_range{r, l.open.unbalanced}, r.left > before.left))
                return false;
            level.kept.push_back(r);
            return true;
        };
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
template <typename View>
pass_flags flags_of(const level_memory<View> &memory, const level_ranges &level, std::size_t k) {
    return pass_flags{memory.words.get() + level.first_word[k],
                      memory.before.get() + level.first_word[k]};
}

/// Compares the entries of every open pass of the level with its pivot, a
/// part at a time on all threads, into the passes' flags.
template <typename View>
void compare_level(level_views<View> &views, work_queue &queue, const level_memory<View> &memory,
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

/// The exchanges of the swept pass of l, on this thread, whose own queue and
/// room beside it shift_pass may use.
template <typename View>
void sweep_pass(level_views<View> &views, const level_memory<View> &memory, const level_range &l,
                const pass_flags &flags, unsigned thread) {
    const range &r = l.open.r;
    if (memory.aside.slots != nullptr && has_few_greater(r.right - r.left, l.less)) {
        View aside = memory.aside.view();
        shift_pass(views.home(l), aside, memory.queues.get() + std::size_t{thread} * few_greater,
                   static_cast<std::int32_t>(thread) * few_greater, r, flags, l.less);
    } else if (is_unbalanced(r.left, r.left + l.less, r.right)) {
        sweep<exchange_form::branched>(views.home(l), r, flags);
    } else {
        sweep<exchange_form::stored>(views.home(l), r, flags);
    }
}

/// Counts each open pass's entries less than its pivot and makes its
/// exchanges, in one job on all threads: the passes to sweep each on a
/// thread, first, as they take longest, then the parts of the passes with
/// few "less" entries, gathered, and of the passes worth placing; then, in
/// a second job, the gathered entries scattered back. A thread's queue
/// serves one pass at a time: the queues of passes with few entries not
/// less than the pivot are found before the job.
template <typename View>
void exchange_level(level_views<View> &views, work_queue &queue, const level_memory<View> &memory,
                    level_ranges &level) {
    level.swept.clear();
    level.gathered.clear();
    level.gathered_ends.clear();
    level.placed.clear();
    level.placed_ends.clear();
    const bool walks_together = memory.queues != nullptr;
    std::int32_t parts = 0;
    std::int32_t gathered_parts = 0;
    for (std::size_t k = 0; k < level.ranges.size(); ++k) {
        level_range &l = level.ranges[k];
        const range &r = l.open.r;
        std::int32_t count = r.right - r.left;
        l.less = count_less(flags_of(memory, level, k), count);
        bool few = memory.queues != nullptr && has_few_greater(count, l.less);
        bool shared = memory.spare.slots != nullptr && count >= shared_pass(queue.threads());
        bool placed = shared && is_placed(count, l.less, few, walks_together);
        if (!placed && shared && is_gathered(count, l.less)) {
            level.gathered.push_back(k);
            gathered_parts += (count - 1) / compare_part + 1;
            level.gathered_ends.push_back(gathered_parts);
            continue;
        }
        if (!placed) {
            level.swept.push_back(k);
            continue;
        }
        l.cut = cut_placed_pass(count, l.less, few, walks_together);
        if (few)
            place_few(views.home(l), views.away(l), r, flags_of(memory, level, k), l.less,
                      memory.queues.get());
        level.placed.push_back(k);
        parts += l.cut.parts;
        level.placed_ends.push_back(parts);
    }
    const std::size_t swept = level.swept.size();
    const auto gathers = static_cast<std::size_t>(gathered_parts);
    const spread_order gathered_order(gathers, queue.threads());
    const spread_order placed_order(static_cast<std::size_t>(parts), queue.threads());
    // The part of a gathered pass: its range, and its entries compared.
    auto gathered_part = [&](std::size_t part, auto &&move) {
        part_place at = place_of_part(level.gathered_ends, gathered_order(part));
        std::size_t k = level.gathered[at.range];
        const level_range &l = level.ranges[k];
        std::int32_t first = at.part * compare_part;
        move(l, flags_of(memory, level, k), first,
             std::min(l.open.r.right - l.open.r.left, first + compare_part));
    };
    queue.for_each(
        swept + gathers + static_cast<std::size_t>(parts), [&](std::size_t item, unsigned thread) {
            if (item < swept) {
                std::size_t k = level.swept[item];
                sweep_pass(views, memory, level.ranges[k], flags_of(memory, level, k), thread);
                return;
            }
            if (item < swept + gathers) {
                gathered_part(item - swept, [&](const level_range &l, const pass_flags &flags,
                                                std::int32_t first, std::int32_t end) {
                    gather_part(views.home(l), views.away(l), l.open.r, flags, l.less, first, end);
                });
                return;
            }
            item -= gathers;
            part_place at = place_of_part(level.placed_ends, placed_order(item - swept));
            std::size_t k = level.placed[at.range];
            const level_range &l = level.ranges[k];
            place_part(views.home(l), views.away(l), l.open.r, flags_of(memory, level, k), l.less,
                       l.cut, at.part,
                       walks_together ? memory.queues.get() + std::size_t{thread} * few_greater
                                      : nullptr);
        });
    if (gathers > 0) {
        queue.for_each(gathers, [&](std::size_t part, unsigned) {
            gathered_part(part, [&](const level_range &l, const pass_flags &flags,
                                    std::int32_t first, std::int32_t end) {
                scatter_part(views.away(l), views.home(l), l.open.r, flags, l.less, first, end);
            });
        });
    }
    for (std::size_t k : level.placed) {
        level_range &l = level.ranges[k];
        views.home(l).copy_to(l.open.r.left, views.away(l), l.open.r.left);
        l.in_spare = !l.in_spare;
    }
}

/// Closes every pass of the level: sides that go on past limits go to next,
/// the others leave the level passes, to be kept at the end of the level.
template <typename View>
void close_level(level_views<View> &views, level_ranges &level, std::vector<level_range> &next,
                 const level_limits &limits) {
    for (level_range &l : level.ranges) {
        open_range &o = l.open;
        std::int32_t last = o.r.left + l.less;
        range smaller = close_pass(views.home(l), o, last);
        settle(level, l, range{last, last, no_bound, {}});
        for (const open_range &side : {open_range{smaller}, o}) {
            if (limits.goes_on(side)) {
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
/// makes the exchanges and closes them, putting the sides that go on past
/// limits into next and the others through keep. Every entry that leaves
/// the level passes from the spare copy is back in the table when the level
/// ends.
template <typename View, typename Keep>
void pass_level(View &view, work_queue &queue, level_memory<View> &memory, level_ranges &level,
                std::vector<level_range> &next, const level_limits &limits, const Keep &keep) {
    level_views<View> views{view, memory.spare.view()};
    open_level(views, level, limits);
    compare_level(views, queue, memory, level);
    exchange_level(views, queue, memory, level);
    close_level(views, level, next, limits);
    return_ranges(view, views.spare, queue, level, keep);
}

} // namespace ordering
