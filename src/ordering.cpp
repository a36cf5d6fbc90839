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
#include <vector>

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

/// How far ahead of a loop over slots the text of a slot is fetched.
constexpr std::int32_t prefetch_distance = 16;

/// Fetches the text of the entry prefetch_distance slots after slot i, when
/// that slot lies before end.
inline void prefetch_text(const std::uint32_t *slots, std::int32_t i, std::int32_t end) {
    if (i + prefetch_distance < end)
        __builtin_prefetch(dict_text + slots[i + prefetch_distance]);
}

/// Exchanges a and b when swap is set, without a branch that the processor
/// would mispredict for every other entry of a pass.
template <typename T> inline void select_swap(bool swap, T &a, T &b) {
    T x = a;
    T y = b;
    a = swap ? y : x;
    b = swap ? x : y;
}

/// The entries in the table's slots, read straight from the text.
struct table_view {
    std::uint32_t *slots;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t position(std::int32_t i) const { return slots[i]; }
    bool less(std::int32_t i, const folded_key &pivot) const { return less_than(slots[i], pivot); }
    void swap(std::int32_t i, std::int32_t j) { std::swap(slots[i], slots[j]); }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) {
        select_swap(swap, slots[i], slots[j]);
    }
    void prefetch(std::int32_t i) const { __builtin_prefetch(dict_text + slots[i]); }
    /// The table's slots of the count entries from left, as order_by_ranks
    /// takes them.
    std::uint32_t *table_slots(std::int32_t left, std::int32_t) { return slots + left; }
    /// Takes the entries back after their slots were reordered.
    void reload(std::int32_t, std::int32_t) {}
};

/// The table's slots with the folded first eight bytes of each entry's key
/// beside them, in heads: most comparisons of a pass then read both arrays
/// in order, and the text only where the first eight bytes tie.
struct headed_view {
    std::uint32_t *slots;
    std::uint64_t *heads;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t position(std::int32_t i) const { return slots[i]; }
    bool less(std::int32_t i, const folded_key &pivot) const {
        std::uint64_t head = heads[i];
        if (head != pivot.head) [[likely]]
            return head < pivot.head;
        std::uint64_t middle = folded_word_at(slots[i], 8);
        if (middle != pivot.middle)
            return middle < pivot.middle;
        return folded_tail_at(slots[i]) < pivot.tail;
    }
    void swap(std::int32_t i, std::int32_t j) {
        std::swap(slots[i], slots[j]);
        std::swap(heads[i], heads[j]);
    }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) {
        select_swap(swap, slots[i], slots[j]);
        select_swap(swap, heads[i], heads[j]);
    }
    void prefetch(std::int32_t) const {}
    std::uint32_t *table_slots(std::int32_t left, std::int32_t) { return slots + left; }
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i) {
            prefetch_text(slots, i, left + count);
            heads[i] = folded_word_at(slots[i], 0);
        }
    }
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
    void swap_if(bool swap, std::int32_t i, std::int32_t j) {
        if (swap)
            std::swap(entries[i], entries[j]);
    }
    void prefetch(std::int32_t) const {}
    std::uint32_t *table_slots(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i)
            table[i] = entries[i].position;
        return table + left;
    }
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i) {
            prefetch_text(table, i, left + count);
            entries[i] = {key_at(table[i]), table[i]};
        }
    }
};

// ---- The steps ------------------------------------------------------------------------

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
        bool less = view.less(i, pivot);
        last += less;
        view.swap_if(less, last, i);
    }
    return last;
}

/// A pass is unbalanced when its smaller side holds less than this fraction.
constexpr std::int32_t unbalanced_fraction = 16;

bool is_unbalanced(std::int32_t left, std::int32_t last, std::int32_t right) {
    return std::min(last - left, right - last) < (right - left + 1) / unbalanced_fraction;
}

// The steps of one pass, around its comparisons, in two halves, so that the
// comparisons may run on one thread or on all.
//
// Two shortcuts leave every exchange as it was. When the middle slot's key
// equals the range's lower bound, nothing is less than that pivot: its pass
// would only make the first exchange and hand the rest on with the same
// bound, so that is done without comparisons, and a run of equal keys costs
// one key per pass instead of a pass over the run. Keys laid out so that each
// middle slot holds its range's smallest or largest key make every pass
// settle only its pivot; after enough such unbalanced passes the range goes
// to order_by_ranks, which gives the steps' result another way when it can.

/// A range on its way through the steps: the unbalanced passes that made it,
/// and, while a pass is open, its pivot's key and the pass's last slot.
struct open_range {
    range r;
    int unbalanced = 0;
    folded_key pivot{};
    std::int32_t last = 0;
};

/// Opens a pass on o.r: settled pivots are skipped, the detector consulted,
/// the pivot moved to the first slot. False when the range needs no more
/// passes: fewer than two slots, ordered by ranks, or taken by leave(range),
/// which may order the rest of a range itself and return true.
template <typename View, typename Leave>
bool open_pass(View &view, open_range &o, const Leave &leave) {
    range &r = o.r;
    while (r.left < r.right) {
        if (leave(r))
            return false;
        std::int32_t mid = r.left + (r.right - r.left) / 2;
        if (r.bound != no_bound && view.key(mid) == r.bound_key) {
            view.swap(r.left, mid);
            ++r.left;
            continue;
        }
        std::int32_t count = size_of(r);
        if (leaves_for_ranks(o.unbalanced, static_cast<std::size_t>(count))) {
            if (order_by_ranks(view.table_slots(r.left, count), static_cast<std::size_t>(count))) {
                view.reload(r.left, count);
                return false;
            }
            o.unbalanced = 0;
        }
        view.swap(r.left, mid);
        o.pivot = view.key(r.left);
        return true;
    }
    return false;
}

/// Closes the pass of o, whose comparisons left o.last: the pivot goes to its
/// slot, o.r becomes the larger side and the smaller side is returned.
template <typename View> range close_pass(View &view, open_range &o) {
    range &r = o.r;
    view.swap(r.left, o.last);
    o.unbalanced += is_unbalanced(r.left, o.last, r.right);
    range lower{r.left, o.last - 1, r.bound, r.bound_key};
    range upper{o.last + 1, r.right, view.position(o.last), o.pivot};
    bool lower_is_smaller = size_of(lower) < size_of(upper);
    r = lower_is_smaller ? upper : lower;
    return lower_is_smaller ? lower : upper;
}

/// Orders range r of view by the steps on this thread: the smaller side of
/// each pass goes to side(range), which orders it before the steps end (by
/// recursion, on another thread, or on a cache); the larger side stays in
/// the loop, so the depth stays within log2 of the range's size.
template <typename View, typename Side, typename Leave>
void run_steps(View &view, const range &r, const Side &side, const Leave &leave) {
    open_range o{r};
    while (open_pass(view, o, leave)) {
        o.last = partition(view, o.r.left, o.r.right, o.pivot);
        side(close_pass(view, o));
    }
}

// ---- The sort's memory ---------------------------------------------------------------
//
// Beyond the text and the table the sort takes only what the allowance
// holds, and takes it without throwing: what cannot be had is done without.

/// What is left of sort_allowance.
std::size_t allowance_left = 0;

/// An array of count T, or nullptr when the allowance or the memory lacks.
template <typename T> std::unique_ptr<T[]> take_memory(std::size_t count) {
    if (count > allowance_left / sizeof(T))
        return nullptr;
    std::unique_ptr<T[]> memory(new (std::nothrow) T[count]);
    if (memory == nullptr)
        return nullptr;
    allowance_left -= count * sizeof(T);
    prefer_large_pages(memory.get(), count * sizeof(T));
    return memory;
}

// ---- Small ranges on cached keys --------------------------------------------------

/// A thread's cache holds this many entries at most, and at least this few
/// when it is taken at all; ranges that fit are sorted on it. A large cache
/// takes more levels of passes off the table; a thread's share of the
/// allowance sets its size.
constexpr std::int32_t largest_cache = 1 << 18;
constexpr std::int32_t smallest_cache = 1 << 13;

struct scratch {
    std::unique_ptr<cached_entry[]> entries;
    std::int32_t capacity = 0;
};

/// A cache for each of threads threads, from an equal share of what is
/// left of the allowance; a thread without one sorts on the table.
std::unique_ptr<scratch[]> take_caches(unsigned threads) {
    std::unique_ptr<scratch[]> caches(new (std::nothrow) scratch[threads]);
    if (caches == nullptr)
        return nullptr;
    std::size_t share = allowance_left / threads / sizeof(cached_entry);
    auto capacity = static_cast<std::int32_t>(std::min<std::size_t>(share, largest_cache));
    for (unsigned t = 0; capacity >= smallest_cache && t < threads; ++t) {
        caches[t].entries = take_memory<cached_entry>(static_cast<std::size_t>(capacity));
        if (caches[t].entries != nullptr)
            caches[t].capacity = capacity;
    }
    return caches;
}

void sort_cached(cached_view &view, const range &r) {
    auto recurse = [&view](const range &side) { sort_cached(view, side); };
    run_steps(view, r, recurse, [](const range &) { return false; });
}

void sort_small_range(const range &r, scratch &cache) {
    std::int32_t count = size_of(r);
    cached_view view{cache.entries.get(), index_table + r.left};
    view.reload(0, count);
    sort_cached(view, {0, count - 1, r.bound, r.bound_key});
    for (std::int32_t i = 0; i < count; ++i)
        view.table[i] = view.entries[i].position;
}

// ---- Ranges on the table ------------------------------------------------------------

/// Sorts range r of the table through view; share(range) hands a range to
/// another thread, or returns false to keep it here. Ranges that fit the
/// cache go to it; without one, they go on with the same steps on the table.
template <typename View, typename Share>
void sort_range(View view, const range &r, const Share &share, scratch &cache) {
    auto side = [&](const range &smaller) {
        if (!share(smaller))
            sort_range(view, smaller, share, cache);
    };
    auto leave = [&cache](const range &rest) {
        if (size_of(rest) > cache.capacity)
            return false;
        sort_small_range(rest, cache);
        return true;
    };
    run_steps(view, r, side, leave);
}

// ---- Large passes on all threads --------------------------------------------------
//
// A pass compares with the pivot each entry that stood in its slot when the
// pass began, so all threads can make the comparisons at once, each setting
// a flag per slot; the exchanges then follow the flags in one sweep that
// reads and writes the slots in order. Ranges larger than a thread's share
// of the table take such passes a level at a time, each sweep of a level on
// a thread of its own, until every range is small enough for one thread.

/// A pass's comparisons are cut into parts of this many slots.
constexpr std::int32_t compare_part = 1 << 14;

/// Ranges above this size are never left to a single thread.
constexpr std::int32_t shared_range = 1 << 15;

template <typename View>
void compare_part_of(const View &view, const open_range &o, std::int32_t first, std::int32_t end,
                     std::uint8_t *flags) {
    for (std::int32_t i = first; i < end; ++i) {
        if (i + prefetch_distance < end)
            view.prefetch(i + prefetch_distance);
        flags[i] = view.less(i, o.pivot);
    }
}

/// The exchanges of the pass of o, as its flags decide them.
template <typename View> void sweep(View &view, open_range &o, const std::uint8_t *flags) {
    std::int32_t last = o.r.left;
    for (std::int32_t i = o.r.left + 1; i <= o.r.right; ++i) {
        bool less = flags[i] != 0;
        last += less;
        view.swap_if(less, last, i);
    }
    o.last = last;
}

/// The ranges of one level and the parts of their comparisons.
struct level_ranges {
    std::vector<open_range> ranges;
    std::vector<std::int32_t> first_part; // of each range, and the total after
};

/// Passes over the ranges of a level: opens them, compares on all threads,
/// sweeps, and puts the sides larger than large into next, the others into
/// rest (or orders them here when rest cannot grow).
template <typename View, typename Keep>
void pass_level(View &view, work_queue &queue, std::uint8_t *flags, level_ranges &level,
                std::vector<open_range> &next, std::int32_t large, const Keep &keep) {
    auto leave = [&](const range &r) {
        if (size_of(r) > large)
            return false;
        keep(r);
        return true;
    };
    std::size_t open = 0;
    level.first_part.clear();
    for (open_range &o : level.ranges) {
        if (!open_pass(view, o, leave))
            continue;
        level.ranges[open++] = o;
        std::int32_t parts = (o.r.right - o.r.left - 1) / compare_part + 1;
        std::int32_t before = level.first_part.empty() ? 0 : level.first_part.back();
        level.first_part.push_back(before + parts);
    }
    level.ranges.resize(open);
    if (open == 0)
        return;
    auto total = static_cast<std::size_t>(level.first_part.back());
    queue.for_each(total, [&](std::size_t part, unsigned) {
        auto at = std::upper_bound(level.first_part.begin(), level.first_part.end(),
                                   static_cast<std::int32_t>(part));
        auto k = static_cast<std::size_t>(at - level.first_part.begin());
        const open_range &o = level.ranges[k];
        std::int32_t in_range =
            static_cast<std::int32_t>(part) - (k == 0 ? 0 : level.first_part[k - 1]);
        std::int32_t first = o.r.left + 1 + in_range * compare_part;
        compare_part_of(view, o, first, std::min(o.r.right + 1, first + compare_part), flags);
    });
    queue.for_each(open, [&](std::size_t k, unsigned) { sweep(view, level.ranges[k], flags); });
    for (open_range &o : level.ranges) {
        range smaller = close_pass(view, o);
        for (const open_range &side : {open_range{smaller}, o}) {
            if (size_of(side.r) > large)
                next.push_back(side);
            else if (size_of(side.r) > 1)
                keep(side.r);
        }
    }
}

// ---- Ranges on all threads -----------------------------------------------------------

work_queue::item as_item(const range &r) {
    return {r.left, r.right, r.bound};
}

range as_range(const work_queue::item &work) {
    return {work.first, work.last, work.tag,
            work.tag == no_bound ? folded_key{} : key_at(work.tag)};
}

/// Takes whole through the level passes when flags are at hand and the
/// queue has threads for them; into rest go the ranges that one thread can
/// order, through keep. False when the levels' own lists cannot be had.
template <typename View, typename Keep>
bool pass_levels(View &view, const range &whole, work_queue &queue, std::uint8_t *flags,
                 const Keep &keep) {
    std::int32_t large = std::max<std::int32_t>(
        shared_range, size_of(whole) / static_cast<std::int32_t>(2 * queue.threads()));
    if (flags == nullptr || queue.threads() == 1 || size_of(whole) <= large)
        return false;
    // Each list holds disjoint ranges larger than large, so no more than
    // this many; with its room taken up front, it never allocates again.
    std::size_t most = static_cast<std::size_t>(size_of(whole) / large) + 1;
    level_ranges level;
    std::vector<open_range> next;
    try {
        level.ranges.reserve(most);
        level.first_part.reserve(most);
        next.reserve(most);
    } catch (const std::bad_alloc &) {
        return false;
    }
    level.ranges.push_back(open_range{whole});
    while (!level.ranges.empty()) {
        next.clear();
        pass_level(view, queue, flags, level, next, large, keep);
        std::swap(level.ranges, next);
    }
    return true;
}

/// Sorts whole through view on the queue's threads: the level passes first,
/// then each thread's own steps on the ranges they leave, largest first,
/// handing the smaller side of a large pass to a waiting thread.
template <typename View>
void sort_on_threads(View view, const range &whole, work_queue &queue, std::uint8_t *flags,
                     scratch *caches) {
    scratch none;
    auto cache_of = [&](unsigned thread) -> scratch & {
        return caches != nullptr ? caches[thread] : none;
    };
    auto share = [&queue](const range &r) {
        return size_of(r) > shared_range && queue.try_share(as_item(r));
    };
    auto keep_here = [](const range &) { return false; };
    std::vector<work_queue::item> rest;
    auto keep = [&](const range &r) {
        try {
            rest.push_back(as_item(r));
        } catch (const std::bad_alloc &) {
            sort_range(view, r, keep_here, cache_of(0));
        }
    };
    if (!pass_levels(view, whole, queue, flags, keep))
        keep(whole);
    std::sort(rest.begin(), rest.end(), [](const work_queue::item &a, const work_queue::item &b) {
        return a.last - a.first > b.last - b.first;
    });
    queue.run(rest.data(), rest.size(), [&](const work_queue::item &work, unsigned thread) {
        sort_range(view, as_range(work), share, cache_of(thread));
    });
}

/// The heads of slots left to right, each part on a thread.
void load_heads(std::uint64_t *heads, const range &whole, work_queue &queue) {
    headed_view view{index_table, heads};
    std::size_t parts = static_cast<std::size_t>(size_of(whole) - 1) / compare_part + 1;
    queue.for_each(parts, [&](std::size_t part, unsigned) {
        std::int32_t first = whole.left + static_cast<std::int32_t>(part) * compare_part;
        view.reload(first, std::min(compare_part, whole.right + 1 - first));
    });
}

} // namespace

void sort_entries(std::int32_t left, std::int32_t right) {
    range whole{left, right, no_bound, {}};
    if (left >= right)
        return;
    allowance_left = sort_allowance;
    auto slots = static_cast<std::size_t>(right) + 1;
    work_queue queue(size_of(whole) > shared_range ? thread_count : 1);
    // The heads pay most, then the flags of the level passes, then caches.
    std::unique_ptr<std::uint64_t[]> heads;
    if (size_of(whole) > smallest_cache)
        heads = take_memory<std::uint64_t>(slots);
    std::unique_ptr<std::uint8_t[]> flags;
    if (queue.threads() > 1)
        flags = take_memory<std::uint8_t>(slots);
    std::unique_ptr<scratch[]> caches = take_caches(queue.threads());
    if (heads != nullptr) {
        load_heads(heads.get(), whole, queue);
        sort_on_threads(headed_view{index_table, heads.get()}, whole, queue, flags.get(),
                        caches.get());
    } else {
        sort_on_threads(table_view{index_table}, whole, queue, flags.get(), caches.get());
    }
}
