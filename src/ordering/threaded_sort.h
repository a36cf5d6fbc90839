// A whole range sorted on the queue's threads: the level passes first, while
// its ranges are large, then each thread's own steps on the ranges they
// leave, largest first, with the threads' caches taken from what the level
// passes leave of the budget.
#pragma once

#include "ordering/entry_views.h"
#include "ordering/handed_ranges.h"
#include "ordering/level_passes.h"
#include "ordering/sort_budget.h"
#include "ordering/sort_choices.h"
#include "ordering/thread_caches.h"
#include "platform/work_queue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ordering {

/// The level passes pay from this many threads on: with fewer, their
/// comparisons and exchanges in separate sweeps cost more than the wait
/// while the first passes run on one thread each.
constexpr unsigned level_threads = 8;

/// On a large table the level passes stop at ranges of this many thread
/// shares of a pass (or at twice as many ranges as threads, where those are
/// larger): the levels below cost more than the threads that sort their
/// ranges alone would take.
constexpr std::int32_t leveled_shares = 4;
/// On a smaller one they go on, while their passes are balanced, until its
/// ranges are at most this fraction of it, so that the threads have ranges
/// of their own to start on, down to those of one share.
constexpr std::int32_t leveled_fraction = 4;

/// Where the level passes leave ranges to a thread each.
inline level_limits level_limits_of(const range &whole, unsigned threads) {
    std::int32_t size = size_of(whole);
    std::int32_t share = shared_pass(threads);
    std::int32_t shares =
        std::max(leveled_shares * share, size / static_cast<std::int32_t>(2 * threads));
    return {std::min(shares, std::max(share, size / leveled_fraction)), shares};
}

/// The most ranges of a level: each is larger than large, and they are
/// disjoint.
inline std::size_t most_ranges(const range &whole, std::int32_t large) {
    return static_cast<std::size_t>(size_of(whole) / large) + 1;
}

/// The sizes of the level passes' memory for whole on threads threads.
inline level_sizes level_sizes_of(const range &whole, unsigned threads) {
    return {static_cast<std::size_t>(whole.right) + 1,
            most_ranges(whole, level_limits_of(whole, threads).large), threads};
}

/// Takes whole through the level passes when the queue has threads for them
/// and their memory can be had; the ranges that one thread can order go to
/// keep. False when whole did not go through them. spare_slots, when lent,
/// become the spare copy's slots.
template <typename View, typename Keep>
bool pass_levels(View &view, const range &whole, work_queue &queue, sort_budget &budget,
                 lent<std::uint32_t> spare_slots, const Keep &keep) {
    level_limits limits = level_limits_of(whole, queue.threads());
    if (queue.threads() < level_threads || size_of(whole) <= limits.large)
        return false;
    // With the lists' room taken up front, a level never allocates again.
    level_sizes sizes = level_sizes_of(whole, queue.threads());
    level_ranges level;
    std::vector<level_range> next;
    try {
        level.reserve(sizes.ranges);
        next.reserve(sizes.ranges);
    } catch (const std::bad_alloc &) {
        return false;
    }
    level_memory<View> memory = take_level_memory<View>(budget, sizes, std::move(spare_slots));
    if (memory.words == nullptr)
        return false;
    level.ranges.push_back(level_range{open_range{whole}});
    while (!level.ranges.empty()) {
        next.clear();
        pass_level(view, queue, memory, level, next, limits, keep);
        std::swap(level.ranges, next);
    }
    return true;
}

/// Sorts whole through view on the queue's threads: the level passes first,
/// then each thread's own steps on the ranges they leave, largest first,
/// handing the smaller side of a large pass to a waiting thread. The
/// threads' caches come from what the level passes leave of the budget.
template <typename View>
void sort_on_threads(View view, const range &whole, work_queue &queue, sort_budget &budget,
                     lent<std::uint32_t> spare_slots = {}) {
    const hand_on keep_here{nullptr};
    thread_cache none;
    std::vector<work_queue::item> rest;
    auto keep = [&](const range &r) {
        try {
            rest.push_back(as_item(r));
        } catch (const std::bad_alloc &) {
            sort_range(view, r, keep_here, none);
        }
    };
    if (!pass_levels(view, whole, queue, budget, std::move(spare_slots), keep))
        keep(whole);
    std::unique_ptr<thread_cache[]> caches =
        View::on_caches ? take_caches(budget, queue.threads()) : nullptr;
    auto cache_of = [&](unsigned thread) -> thread_cache & {
        return caches != nullptr ? caches[thread] : none;
    };
    std::sort(rest.begin(), rest.end(), [](const work_queue::item &a, const work_queue::item &b) {
        return a.last - a.first > b.last - b.first;
    });
    // On fewer threads every core is busy sorting to the end, and writing a
    // range as it is sorted measured slower than writing all at once after.
    const sort_choices::final_function untold;
    const sort_choices::final_function &final =
        queue.threads() >= level_threads ? budget.choices().final_slots : untold;
    queue.run(rest.data(), rest.size(), [&](const work_queue::item &work, unsigned thread) {
        handed_ranges handed;
        const hand_on share{&queue, &handed};
        sort_range(view, as_range(view, work), share, cache_of(thread));
        tell_final(final, work, handed);
    });
}

/// Calls body(first, end) for parts of whole's slots, first to end - 1, on
/// the queue's threads, taken far apart (see spread_order).
template <typename Body> void for_each_part(const range &whole, work_queue &queue, Body &&body) {
    std::size_t parts = static_cast<std::size_t>(size_of(whole) - 1) / compare_part + 1;
    const spread_order order(parts, queue.threads());
    queue.for_each(parts, [&](std::size_t taken, unsigned) {
        std::size_t part = order(taken);
        std::int32_t first = whole.left + static_cast<std::int32_t>(part) * compare_part;
        body(first, std::min(first + compare_part, whole.right + 1));
    });
}

} // namespace ordering
