// A range sorted on one thread: on the table, through a view, until what is
// left of it fits the thread's cache, where its keys are copied whole and
// the rest of its passes run on them. Its smaller sides may go to waiting
// threads on the way, from the table or from the cache.
#pragma once

#include "ordering/entry_views.h"
#include "ordering/handed_ranges.h"
#include "ordering/ordering_steps.h"
#include "ordering/sort_budget.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace ordering {

/// A thread's cache holds this many entries at most, and at least this few
/// when it is taken at all; ranges that fit are sorted on it. A large cache
/// takes more levels of passes off the table; a thread's share of the
/// allowance sets its size.
constexpr std::int32_t largest_cache = 1 << 18;
constexpr std::int32_t smallest_cache = 1 << 13;

struct thread_cache {
    lent<cached_entry> entries;
    std::int32_t capacity = 0;
};

/// A cache for each of threads threads, from an equal share of what is
/// left of the budget, or of what the sort has given back where it has: a
/// cache on pages that were used before starts warm, and on a small table
/// the fresh pages a larger one needs, which the system clears first, cost
/// more than its size saves. A thread without one sorts on the table.
inline std::unique_ptr<thread_cache[]> take_caches(sort_budget &budget, unsigned threads) {
    std::unique_ptr<thread_cache[]> caches(new (std::nothrow) thread_cache[threads]);
    if (caches == nullptr)
        return nullptr;
    std::size_t room = budget.left();
    if (budget.given_back() > 0)
        room = std::min(room, budget.given_back());
    std::size_t share = room / threads / sizeof(cached_entry);
    auto capacity = static_cast<std::int32_t>(std::min<std::size_t>(share, largest_cache));
    for (unsigned t = 0; capacity >= smallest_cache && t < threads; ++t) {
        caches[t].entries = budget.take<cached_entry>(static_cast<std::size_t>(capacity));
        if (caches[t].entries != nullptr)
            caches[t].capacity = capacity;
    }
    return caches;
}

/// Position 0 is never an entry's, so it marks the cached entries of a side
/// given to another thread: that thread writes their slots.
constexpr std::uint32_t given_away = 0;

/// Hands side, a range of the cache, to another thread through share(range
/// of the table), after writing its entries back to their slots of view
/// (with their heads, which the other thread reads where it has no cache).
/// False when no thread took it.
template <typename View>
bool share_cached(cached_view &cached, View &view, std::int32_t offset, const range &side,
                  const hand_on &share) {
    if (!share.wanted(side))
        return false;
    for (std::int32_t i = side.left; i <= side.right; ++i)
        view.take(offset + i, cached.entries[i]);
    if (!share(range{offset + side.left, offset + side.right, side.bound, side.bound_key}))
        return false;
    for (std::int32_t i = side.left; i <= side.right; ++i)
        cached.entries[i].entry = given_away;
    return true;
}

template <typename View>
void sort_cached(cached_view &cached, View &view, std::int32_t offset, const range &r,
                 const hand_on &share) {
    auto side = [&](const range &smaller) {
        if (!share_cached(cached, view, offset, smaller, share))
            sort_cached(cached, view, offset, smaller, share);
    };
    run_steps(cached, r, side, [](const range &) { return false; });
}

/// Sorts range r of view on cache; its smaller sides may go to other
/// threads through share, as on the table.
template <typename View>
void sort_small_range(View &view, const range &r, thread_cache &cache, const hand_on &share) {
    std::int32_t count = size_of(r);
    cached_view cached{{cache.entries.get(), index_table + r.left}};
    cached.reload(0, count);
    sort_cached(cached, view, r.left, {0, count - 1, r.bound, r.bound_key}, share);
    for (std::int32_t i = 0; i < count; ++i) {
        if (cached.entries[i].entry != given_away)
            cached.table[i] = cached.entries[i].entry;
    }
}

/// Sorts range r of the table through view; share(range) hands a range to
/// another thread, or returns false to keep it here. Ranges that fit the
/// cache go to it; without one, they go on with the same steps on the table.
template <typename View>
void sort_range(View view, const range &r, const hand_on &share, thread_cache &cache) {
    auto side = [&](const range &smaller) {
        if (!share(smaller))
            sort_range(view, smaller, share, cache);
    };
    auto leave = [&](const range &rest) {
        if constexpr (View::on_caches) {
            if (size_of(rest) <= cache.capacity) {
                sort_small_range(view, rest, cache, share);
                return true;
            }
        }
        return false;
    };
    run_steps(view, r, side, leave);
}

} // namespace ordering
