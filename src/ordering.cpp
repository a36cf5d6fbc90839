// The entry ordering: a quicksort whose every exchange is fixed, because the
// order of entries with equal keys is part of the index file's format. It
// takes the middle slot as pivot, moves it to the range's first slot, and
// moves forward, in one pass, only the entries whose keys are strictly less.
//
// The steps are written once, over a view of the entries: the table's slots,
// or a cached copy of a small range's folded keys. What is made fast is how
// they are carried out: keys are folded eight bytes at a time, passes whose
// outcome is already known are skipped, small ranges run on their cached
// keys, and the sides of large passes run on different threads.
#include "folded_key.h"
#include "rank_order.h"
#include "rarevad.h"
#include "work_queue.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace {

// ---- Ranges and their lower bounds --------------------------------------------

/// Position 0 is the newline before the text, never an entry.
constexpr std::uint32_t no_bound = 0;

/// A range of slots with what is known of its keys: none is less than the key
/// of the entry at text position bound (bound_key), unless bound is no_bound.
/// A pass hands its right side the pivot as bound; the left side keeps the
/// bound of the range it came from.
struct range {
    std::int32_t left;
    std::int32_t right;
    std::uint32_t bound;
    folded_key bound_key;
};

std::int32_t size_of(const range &r) {
    return r.right - r.left + 1;
}

// ---- Views of the entries -----------------------------------------------------------

/// The entries in the table's slots, read straight from the text.
struct table_view {
    std::uint32_t *slots;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t position(std::int32_t i) const { return slots[i]; }
    bool less(std::int32_t i, const folded_key &pivot) const { return less_than(slots[i], pivot); }
    void swap(std::int32_t i, std::int32_t j) { std::swap(slots[i], slots[j]); }
    void prefetch(std::int32_t i) const { __builtin_prefetch(dict_text + slots[i]); }
    /// The table's slots of the count entries from left, as order_by_ranks
    /// takes them.
    std::uint32_t *table_slots(std::int32_t left, std::int32_t) { return slots + left; }
    /// Takes the entries back after their slots were reordered.
    void reload(std::int32_t, std::int32_t) {}
};

struct cached_entry {
    folded_key key;
    std::uint32_t position;
};

/// A small range's entries with their folded keys: the scattered reads of
/// the text happen once per entry instead of once per comparison. Entry i
/// belongs in the table's slot table[i].
struct cached_view {
    cached_entry *entries;
    std::uint32_t *table;

    folded_key key(std::int32_t i) const { return entries[i].key; }
    std::uint32_t position(std::int32_t i) const { return entries[i].position; }
    bool less(std::int32_t i, const folded_key &pivot) const {
        return key_less(entries[i].key, pivot);
    }
    void swap(std::int32_t i, std::int32_t j) { std::swap(entries[i], entries[j]); }
    void prefetch(std::int32_t) const {}
    std::uint32_t *table_slots(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i)
            table[i] = entries[i].position;
        return table + left;
    }
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i)
            entries[i] = {key_at(table[i]), table[i]};
    }
};

// ---- The steps ------------------------------------------------------------------------

/// How far ahead of the pass the text of a slot is fetched.
constexpr std::int32_t prefetch_distance = 16;

/// Steps 2 to 5 of a pass whose pivot stands in slot left: the last slot
/// that receives an entry less than the pivot. The entry compared at slot i
/// is the one that stood there when the pass began, so its text can be
/// fetched ahead of time.
template <typename View>
std::int32_t partition(View &view, std::int32_t left, std::int32_t right, const folded_key &pivot) {
    std::int32_t last = left;
    std::int32_t ahead = std::min(right, left + prefetch_distance);
    for (std::int32_t i = left + 1; i <= right; ++i) {
        if (ahead < right)
            view.prefetch(++ahead);
        if (view.less(i, pivot))
            view.swap(++last, i);
    }
    return last;
}

/// A pass is unbalanced when its smaller side holds less than this fraction.
constexpr std::int32_t unbalanced_fraction = 16;

bool is_unbalanced(std::int32_t left, std::int32_t last, std::int32_t right) {
    return std::min(last - left, right - last) < (right - left + 1) / unbalanced_fraction;
}

/// Orders range r of view by the steps: the smaller side of each pass goes to
/// side(range), which orders it before the steps end (by recursion, on
/// another thread, or on a cache); the larger side stays in the loop, so the
/// depth stays within log2 of the range's size. leave(range) may take the
/// rest of a range from the loop and order it, returning true.
///
/// Two shortcuts leave every exchange as it was. When the middle slot's key
/// equals the range's lower bound, nothing is less than that pivot: its pass
/// would only make the first exchange and hand the rest on with the same
/// bound, so that is done without comparisons, and a run of equal keys costs
/// one key per pass instead of a pass over the run. Keys laid out so that
/// each middle slot holds its range's smallest or largest key make every
/// pass settle only its pivot; after enough such unbalanced passes the range
/// goes to order_by_ranks, which gives the steps' result another way when
/// it can.
template <typename View, typename Side, typename Leave>
void run_steps(View &view, range r, const Side &side, const Leave &leave) {
    int unbalanced = 0;
    while (r.left < r.right) {
        if (leave(r))
            return;
        std::int32_t mid = r.left + (r.right - r.left) / 2;
        if (r.bound != no_bound && view.key(mid) == r.bound_key) {
            view.swap(r.left, mid);
            ++r.left;
            continue;
        }
        std::int32_t count = size_of(r);
        if (leaves_for_ranks(unbalanced, static_cast<std::size_t>(count))) {
            if (order_by_ranks(view.table_slots(r.left, count), static_cast<std::size_t>(count))) {
                view.reload(r.left, count);
                return;
            }
            unbalanced = 0;
        }
        view.swap(r.left, mid);
        const folded_key pivot = view.key(r.left);
        std::int32_t last = partition(view, r.left, r.right, pivot);
        view.swap(r.left, last);
        unbalanced += is_unbalanced(r.left, last, r.right);
        range lower{r.left, last - 1, r.bound, r.bound_key};
        range upper{last + 1, r.right, view.position(last), pivot};
        bool lower_is_smaller = size_of(lower) < size_of(upper);
        side(lower_is_smaller ? lower : upper);
        r = lower_is_smaller ? upper : lower;
    }
}

// ---- Small ranges on cached keys --------------------------------------------------

/// Below this many slots a range is sorted on a copy of its folded keys.
constexpr std::int32_t cached_range = 8192;

/// A thread's memory for its small ranges, taken once where a failure is
/// only a reason to sort without it.
struct scratch {
    cached_entry entries[cached_range];
};

/// How much memory the sort may take beyond the text and the table.
std::size_t allowance_left = 0;

std::unique_ptr<scratch> take_scratch() {
    if (allowance_left < sizeof(scratch))
        return nullptr;
    std::unique_ptr<scratch> cache(new (std::nothrow) scratch);
    if (cache != nullptr)
        allowance_left -= sizeof(scratch);
    return cache;
}

void sort_cached(cached_view &view, const range &r) {
    auto recurse = [&view](const range &side) { sort_cached(view, side); };
    run_steps(view, r, recurse, [](const range &) { return false; });
}

void sort_small_range(const range &r, scratch &cache) {
    std::int32_t count = size_of(r);
    cached_view view{cache.entries, index_table + r.left};
    view.reload(0, count);
    sort_cached(view, {0, count - 1, r.bound, r.bound_key});
    for (std::int32_t i = 0; i < count; ++i)
        view.table[i] = view.entries[i].position;
}

// ---- Large ranges on the table ------------------------------------------------------

/// Sorts range r of the table; share(range) hands a range to another
/// thread, or returns false to keep it here. Without a cache, small ranges
/// go on with the same steps on the table.
template <typename Share> void sort_range(const range &r, const Share &share, scratch *cache) {
    table_view view{index_table};
    auto side = [&](const range &smaller) {
        if (!share(smaller))
            sort_range(smaller, share, cache);
    };
    auto leave = [cache](const range &rest) {
        if (cache == nullptr || size_of(rest) > cached_range)
            return false;
        sort_small_range(rest, *cache);
        return true;
    };
    run_steps(view, r, side, leave);
}

// ---- Ranges on all threads -----------------------------------------------------------

/// Only ranges at least this large are worth handing to another thread.
constexpr std::int32_t shared_range = 1 << 15;

work_queue::item as_item(const range &r) {
    return {r.left, r.right, r.bound};
}

range as_range(const work_queue::item &work) {
    return {work.first, work.last, work.tag,
            work.tag == no_bound ? folded_key{} : key_at(work.tag)};
}

/// Each thread's cache, taken up front; a thread without one sorts on the
/// table.
std::unique_ptr<std::unique_ptr<scratch>[]> take_caches(unsigned threads) {
    std::unique_ptr<std::unique_ptr<scratch>[]> caches(new (std::nothrow)
                                                           std::unique_ptr<scratch>[threads]);
    for (unsigned t = 0; caches != nullptr && t < threads; ++t)
        caches[t] = take_scratch();
    return caches;
}

void sort_on_threads(const range &whole, unsigned threads) {
    work_queue queue(threads);
    auto caches = take_caches(queue.threads());
    auto share = [&queue](const range &r) {
        return size_of(r) > shared_range && queue.try_share(as_item(r));
    };
    const work_queue::item first = as_item(whole);
    queue.run(first, [&](const work_queue::item &work, unsigned thread) {
        sort_range(as_range(work), share, caches != nullptr ? caches[thread].get() : nullptr);
    });
}

} // namespace

void sort_entries(std::int32_t left, std::int32_t right) {
    allowance_left = sort_allowance;
    range whole{left, right, no_bound, {}};
    if (size_of(whole) > shared_range && thread_count > 1) {
        sort_on_threads(whole, thread_count);
        return;
    }
    std::unique_ptr<scratch> cache = take_scratch();
    sort_range(
        whole, [](const range &) { return false; }, cache.get());
}
