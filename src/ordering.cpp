// The entry ordering: a quicksort whose every exchange is fixed, because the
// order of entries with equal keys is part of the index file's format. It
// takes the middle slot as pivot, moves it to the range's first slot, and
// moves forward, in one pass, only the entries whose keys are strictly less.
//
// The steps are kept exactly; what is made fast is how they are carried out:
// keys are folded eight bytes at a time, passes whose outcome is already
// known are skipped, small ranges run on a cached copy of their keys, and
// the two ranges of a large pass run on different cores.
#include "folded_key.h"
#include "rank_order.h"
#include "rarevad.h"
#include "work_queue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// ---- Ranges and their lower bounds --------------------------------------------

/// A range of slots with what is known of its keys: none is less than the key
/// at text position bound, unless bound is no_bound. A range that a pass
/// hands on to its right side has the pivot as bound; the left side keeps its
/// parent's bound.
struct range {
    std::int32_t left;
    std::int32_t right;
    std::uint32_t bound;
};

/// Position 0 is the newline before the text, never an entry.
constexpr std::uint32_t no_bound = 0;

/// When the middle slot's key equals the range's lower bound, nothing is less
/// than that pivot, so its pass would only make the first exchange and hand
/// the rest of the range on with the same bound: that is done without the
/// comparisons. A run of entries with equal keys then costs one folded key
/// per pass instead of a pass over the run.
inline bool skip_settled_pivot(range &r, std::uint32_t *slots) {
    std::int32_t mid = r.left + (r.right - r.left) / 2;
    if (r.bound == no_bound || key_at(slots[mid]) != key_at(r.bound))
        return false;
    std::swap(slots[r.left], slots[mid]);
    ++r.left;
    return true;
}

// ---- Small ranges on cached keys --------------------------------------------------

/// Below this many slots a range is sorted on a copy of its folded keys: the
/// scattered reads of the text then happen once per entry instead of once
/// per comparison. The copy is per thread and of fixed size.
constexpr std::int32_t cached_range = 8192;

struct cached_entry {
    folded_key key;
    std::uint32_t position;
};

/// A thread's memory for its small ranges. It is taken once, when the thread
/// starts sorting, where a failure is only a reason to sort without it.
struct scratch {
    cached_entry entries[cached_range];
    std::uint32_t positions[cached_range];
};

std::unique_ptr<scratch> take_scratch() {
    return std::unique_ptr<scratch>(new (std::nothrow) scratch);
}

// ---- Ranges whose passes stay unbalanced ----------------------------------------
//
// Keys laid out so that each middle slot holds its range's smallest or largest
// key make every pass settle only its pivot: the steps are then quadratic.
// After enough unbalanced passes a range is handed to order_by_ranks, which
// gives the steps' result another way when it can.

/// A pass is unbalanced when its smaller side holds less than this fraction.
constexpr std::int32_t unbalanced_fraction = 16;

inline bool is_unbalanced(std::int32_t left, std::int32_t last, std::int32_t right) {
    return std::min(last - left, right - last) < (right - left + 1) / unbalanced_fraction;
}

/// The same steps, the same exchanges, on the cached entries.
void sort_cached(cached_entry *entries, std::uint32_t *positions, std::int32_t left,
                 std::int32_t right, bool has_bound, folded_key bound) {
    int unbalanced = 0;
    while (left < right) {
        std::int32_t count = right - left + 1;
        if (leaves_for_ranks(unbalanced, static_cast<std::size_t>(count))) {
            for (std::int32_t i = 0; i < count; ++i)
                positions[i] = entries[left + i].position;
            if (order_by_ranks(positions, static_cast<std::size_t>(count))) {
                for (std::int32_t i = 0; i < count; ++i)
                    entries[left + i] = {key_at(positions[i]), positions[i]};
                return;
            }
            unbalanced = 0;
        }
        std::int32_t mid = left + (right - left) / 2;
        std::swap(entries[left], entries[mid]);
        const folded_key pivot = entries[left].key;
        if (has_bound && pivot == bound) {
            ++left;
            continue;
        }
        std::int32_t last = left;
        for (std::int32_t i = left + 1; i <= right; ++i) {
            if (key_less(entries[i].key, pivot))
                std::swap(entries[++last], entries[i]);
        }
        std::swap(entries[left], entries[last]);
        unbalanced += is_unbalanced(left, last, right);
        if (last - left < right - last) {
            sort_cached(entries, positions, left, last - 1, has_bound, bound);
            left = last + 1;
            has_bound = true;
            bound = pivot;
        } else {
            sort_cached(entries, positions, last + 1, right, true, pivot);
            right = last - 1;
        }
    }
}

void sort_small_range(const range &r, scratch &cache) {
    std::int32_t count = r.right - r.left + 1;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t position = index_table[r.left + i];
        cache.entries[i] = {key_at(position), position};
    }
    bool has_bound = r.bound != no_bound;
    sort_cached(cache.entries, cache.positions, 0, count - 1, has_bound,
                has_bound ? key_at(r.bound) : folded_key{});
    for (std::int32_t i = 0; i < count; ++i)
        index_table[r.left + i] = cache.entries[i].position;
}

// ---- Large ranges on the table ------------------------------------------------------

/// How far ahead of the pass the text of a slot is fetched.
constexpr std::int32_t prefetch_distance = 16;

/// Steps 2 to 6: the pivot's final slot. The entry compared at slot i is the
/// one that stood there after the first exchange, so its text can be fetched
/// ahead of time.
std::int32_t partition(std::int32_t left, std::int32_t right) {
    std::uint32_t *slots = index_table;
    std::int32_t mid = left + (right - left) / 2;
    std::swap(slots[left], slots[mid]);
    const folded_key pivot = key_at(slots[left]);
    std::int32_t last = left;
    std::int32_t ahead = std::min(right, left + prefetch_distance);
    for (std::int32_t i = left + 1; i <= right; ++i) {
        if (ahead < right)
            __builtin_prefetch(dict_text + slots[++ahead]);
        if (less_than(slots[i], pivot))
            std::swap(slots[++last], slots[i]);
    }
    std::swap(slots[left], slots[last]);
    return last;
}

/// Sorts one range: the smaller side of each pass by recursion, the larger
/// by the loop, so that the depth stays within log2 of the range's size.
/// Without a cache, small ranges go on with the same steps on the table.
/// share(range) hands a range to another thread, or returns false to keep it.
template <typename Share> void sort_range(range r, const Share &share, scratch *cache) {
    int unbalanced = 0;
    while (r.left < r.right) {
        if (r.right - r.left < cached_range && cache != nullptr) {
            sort_small_range(r, *cache);
            return;
        }
        if (skip_settled_pivot(r, index_table))
            continue;
        if (leaves_for_ranks(unbalanced, static_cast<std::size_t>(r.right - r.left) + 1)) {
            if (order_by_ranks(index_table + r.left,
                               static_cast<std::size_t>(r.right - r.left) + 1))
                return;
            unbalanced = 0;
        }
        std::int32_t last = partition(r.left, r.right);
        unbalanced += is_unbalanced(r.left, last, r.right);
        range lower{r.left, last - 1, r.bound};
        range upper{last + 1, r.right, index_table[last]};
        bool lower_is_smaller = lower.right - lower.left < upper.right - upper.left;
        const range &smaller = lower_is_smaller ? lower : upper;
        if (!share(smaller))
            sort_range(smaller, share, cache);
        r = lower_is_smaller ? upper : lower;
    }
}

// ---- Ranges on all cores -----------------------------------------------------------

/// Only ranges at least this large are worth handing to another thread.
constexpr std::int32_t shared_range = 1 << 15;

work_queue::item as_item(const range &r) {
    return {r.left, r.right, r.bound};
}

range as_range(const work_queue::item &work) {
    return {work.first, work.last, work.tag};
}

/// Each thread's cache, taken up front; a thread without one sorts on the table.
std::unique_ptr<std::unique_ptr<scratch>[]> take_caches(unsigned threads) {
    std::unique_ptr<std::unique_ptr<scratch>[]> caches(new (std::nothrow)
                                                           std::unique_ptr<scratch>[threads]);
    for (unsigned t = 0; caches != nullptr && t < threads; ++t)
        caches[t] = take_scratch();
    return caches;
}

void sort_on_threads(range whole, unsigned threads) {
    work_queue queue(threads);
    auto caches = take_caches(queue.threads());
    auto share = [&queue](const range &r) {
        return r.right - r.left >= shared_range && queue.try_share(as_item(r));
    };
    queue.run(as_item(whole), [&](const work_queue::item &work, unsigned thread) {
        sort_range(as_range(work), share, caches != nullptr ? caches[thread].get() : nullptr);
    });
}

} // namespace

int compare_entries(std::uint32_t a, std::uint32_t b) {
    for (int i = 0; i < key_length; ++i) {
        unsigned x = fold_key_byte(dict_text[a + i], i);
        unsigned y = fold_key_byte(dict_text[b + i], i);
        if (x != y)
            return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

void sort_entries(std::int32_t left, std::int32_t right) {
    range whole{left, right, no_bound};
    if (right - left >= shared_range && thread_count > 1) {
        sort_on_threads(whole, thread_count);
        return;
    }
    std::unique_ptr<scratch> cache = take_scratch();
    sort_range(
        whole, [](const range &) { return false; }, cache.get());
}
