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

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

// ---- Ranges and their lower bounds --------------------------------------------

/// A range of slots with what is known of its keys: when has_bound is set,
/// none is less than bound. A range that a pass hands on to its right side
/// has the pivot's key as bound; the left side keeps its parent's bound.
struct range {
    std::int32_t left;
    std::int32_t right;
    bool has_bound;
    folded_key bound;
};

/// When the middle slot's key equals the range's lower bound, nothing is less
/// than that pivot, so its pass would only make the first exchange and hand
/// the rest of the range on with the same bound: that is done without the
/// comparisons. A run of entries with equal keys then costs one folded key
/// per pass instead of a pass over the run.
inline bool skip_settled_pivot(range &r, std::uint32_t *slots) {
    std::int32_t mid = r.left + (r.right - r.left) / 2;
    if (!r.has_bound || key_at(slots[mid]) != r.bound)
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
    sort_cached(cache.entries, cache.positions, 0, count - 1, r.has_bound, r.bound);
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

/// Hands a range to another core, or returns false to keep it here.
using hand_off = bool (*)(const range &);

/// Sorts one range: the smaller side of each pass by recursion, the larger
/// by the loop, so that the depth stays within log2 of the range's size.
/// Without a cache, small ranges go on with the same steps on the table.
void sort_range(range r, hand_off share, scratch *cache) {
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
        range lower{r.left, last - 1, r.has_bound, r.bound};
        range upper{last + 1, r.right, true, key_at(index_table[last])};
        bool lower_is_smaller = lower.right - lower.left < upper.right - upper.left;
        const range &smaller = lower_is_smaller ? lower : upper;
        if (share == nullptr || !share(smaller))
            sort_range(smaller, share, cache);
        r = lower_is_smaller ? upper : lower;
    }
}

// ---- Ranges on all cores -----------------------------------------------------------

/// Only ranges at least this large are worth handing to another core.
constexpr std::int32_t shared_range = 1 << 15;

struct work_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<range> ranges;
    int busy = 0; // ranges taken and not finished
    unsigned idle_threads = 0;
};

work_queue *queue = nullptr;

bool share_range(const range &r) {
    if (r.right - r.left < shared_range)
        return false;
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->idle_threads == 0)
        return false;
    try {
        queue->ranges.push_back(r);
    } catch (const std::bad_alloc &) {
        return false; // the range is sorted here instead
    }
    queue->changed.notify_one();
    return true;
}

void work() {
    std::unique_ptr<scratch> cache = take_scratch();
    std::unique_lock<std::mutex> guard(queue->lock);
    for (;;) {
        ++queue->idle_threads;
        queue->changed.wait(guard, [] { return !queue->ranges.empty() || queue->busy == 0; });
        --queue->idle_threads;
        if (queue->ranges.empty())
            return;
        range r = queue->ranges.front();
        queue->ranges.pop_front();
        ++queue->busy;
        guard.unlock();
        sort_range(r, share_range, cache.get());
        guard.lock();
        if (--queue->busy == 0 && queue->ranges.empty())
            queue->changed.notify_all();
    }
}

/// False when the queue itself cannot be had.
bool sort_on_all_cores(range whole) {
    work_queue shared;
    try {
        shared.ranges.push_back(whole);
    } catch (const std::bad_alloc &) {
        return false;
    }
    queue = &shared;
    run_on_cores(usable_cores(), [](unsigned) { work(); });
    queue = nullptr;
    return true;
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
    range whole{left, right, false, {}};
    if (right - left >= shared_range && usable_cores() > 1 && sort_on_all_cores(whole))
        return;
    std::unique_ptr<scratch> cache = take_scratch();
    sort_range(whole, nullptr, cache.get());
}
