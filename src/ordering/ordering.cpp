// The entry ordering: a quicksort whose every exchange is fixed, because the
// order of entries with equal keys is part of the index file's format. It
// takes the middle slot as pivot, moves it to the range's first slot, and
// moves forward, in one pass, only the entries whose keys are strictly less.
//
// The steps are written once (ordering_steps.h) over views of the entries
// (entry_views.h). What is made fast is how they are carried out: keys are
// folded eight bytes at a time and their first eight bytes kept beside the
// slots, passes whose outcome is already known are skipped, small ranges run
// on cached keys, the passes over large ranges run on all threads
// (level_passes.h), and the ranges they leave run on a thread each. This
// file takes the memory for all that and chooses the form for each range.
#include "ordering/ordering.h"
#include "ordering/level_passes.h"
#include "ordering/ranking.h"
#include "ordering/sort_budget.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

using namespace ordering;

// ---- The sort's memory ---------------------------------------------------------------
//
// Beyond the text and the table the sort takes only what its budget lends,
// and takes it without throwing: what cannot be had is done without.

// ---- Handing ranges to waiting threads --------------------------------------------

work_queue::item as_item(const range &r) {
    return {r.left, r.right, r.bound};
}

/// The ranges that one piece of work handed to other threads, whose slots
/// are final only once those threads are done with them: the first most of
/// them, and whether there were more.
struct handed_ranges {
    static constexpr std::size_t most = 256;
    std::array<work_queue::item, most> items;
    std::size_t count = 0;
    bool more = false;

    void note(const work_queue::item &r) {
        if (count < most)
            items[count++] = r;
        else
            more = true;
    }
};

/// Gives ranges to the waiting threads of a queue, noting them in handed
/// where it is set; with no queue, never.
struct hand_on {
    work_queue *queue;
    handed_ranges *handed = nullptr;

    /// Whether a range like r would now find a thread waiting for it: a
    /// hint, checked before the work of giving it away.
    bool wanted(const range &r) const {
        return queue != nullptr && size_of(r) > shared_side && queue->has_idle();
    }
    /// Hands r to a waiting thread; false when none took it.
    bool operator()(const range &r) const {
        if (!wanted(r) || !queue->try_share(as_item(r)))
            return false;
        if (handed != nullptr)
            handed->note(as_item(r));
        return true;
    }
};

/// Tells final of the slots of work that a thread has just sorted, all but
/// those of the ranges it handed on, which their own threads tell of. Where
/// too many were handed on to be noted, of none.
void tell_final(const sort_choices::final_function &final, const work_queue::item &work,
                handed_ranges &handed) {
    if (!final || handed.more)
        return;
    std::sort(
        handed.items.begin(), handed.items.begin() + static_cast<std::ptrdiff_t>(handed.count),
        [](const work_queue::item &a, const work_queue::item &b) { return a.first < b.first; });
    std::int32_t next = work.first;
    for (std::size_t i = 0; i < handed.count; ++i) {
        if (handed.items[i].first > next)
            final(next, handed.items[i].first - 1);
        next = handed.items[i].last + 1;
    }
    if (next <= work.last)
        final(next, work.last);
}

// ---- Small ranges on cached keys --------------------------------------------------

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
/// left of the budget; a thread without one sorts on the table.
std::unique_ptr<thread_cache[]> take_caches(sort_budget &budget, unsigned threads) {
    std::unique_ptr<thread_cache[]> caches(new (std::nothrow) thread_cache[threads]);
    if (caches == nullptr)
        return nullptr;
    std::size_t share = budget.left() / threads / sizeof(cached_entry);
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
                 const hand_on &share, const rank_policy &policy) {
    auto side = [&](const range &smaller) {
        if (!share_cached(cached, view, offset, smaller, share))
            sort_cached(cached, view, offset, smaller, share, policy);
    };
    run_steps(
        cached, r, side, [](const range &) { return false; }, policy);
}

/// Sorts range r of view on cache; its smaller sides may go to other
/// threads through share, as on the table. policy is rank mode's.
template <typename View>
void sort_small_range(View &view, const range &r, thread_cache &cache, const hand_on &share,
                      const rank_policy &policy) {
    std::int32_t count = size_of(r);
    cached_view cached{{cache.entries.get(), index_table + r.left}};
    cached.reload(0, count);
    sort_cached(cached, view, r.left, {0, count - 1, r.bound, r.bound_key}, share, policy);
    for (std::int32_t i = 0; i < count; ++i) {
        if (cached.entries[i].entry != given_away)
            cached.table[i] = cached.entries[i].entry;
    }
}

// ---- Ranges on the table ------------------------------------------------------------

/// Sorts range r of the table through view; share(range) hands a range to
/// another thread, or returns false to keep it here. Ranges that fit the
/// cache go to it; without one, they go on with the same steps on the table.
/// policy is rank mode's.
template <typename View>
void sort_range(View view, const range &r, const hand_on &share, thread_cache &cache,
                const rank_policy &policy) {
    auto side = [&](const range &smaller) {
        if (!share(smaller))
            sort_range(view, smaller, share, cache, policy);
    };
    auto leave = [&](const range &rest) {
        if constexpr (View::on_caches) {
            if (size_of(rest) <= cache.capacity) {
                sort_small_range(view, rest, cache, share, policy);
                return true;
            }
        }
        return false;
    };
    run_steps(view, r, side, leave, policy);
}

// ---- Ranges on all threads -----------------------------------------------------------

template <typename View> range as_range(const View &, const work_queue::item &work) {
    return {work.first, work.last, work.tag,
            work.tag == no_bound ? folded_key{} : View::bound_key(work.tag)};
}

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

/// The level passes' memory for slots slots, or none (no words) when it
/// cannot be had; the spare copy (whose slots may come lent), and then the
/// queues and the room for passes with few entries not less than the
/// pivot, only where the budget leaves room.
template <typename View>
level_memory<View> take_level_memory(sort_budget &budget, std::size_t slots, std::size_t ranges,
                                     unsigned threads, lent<std::uint32_t> spare_slots) {
    level_memory<View> memory;
    std::size_t words = flag_words(slots, ranges);
    memory.words = budget.take<std::uint64_t>(words);
    memory.before = budget.take<std::uint32_t>(words);
    if (memory.words == nullptr || memory.before == nullptr)
        return {};
    memory.spare = take_spare<View>(budget, slots, std::move(spare_slots));
    std::size_t queued = std::size_t{threads} * few_greater;
    memory.queues = budget.take<std::uint32_t>(queued);
    if (memory.queues != nullptr)
        memory.aside = take_spare<View>(budget, queued);
    return memory;
}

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
level_limits level_limits_of(const range &whole, unsigned threads) {
    std::int32_t size = size_of(whole);
    std::int32_t share = shared_pass(threads);
    std::int32_t shares =
        std::max(leveled_shares * share, size / static_cast<std::int32_t>(2 * threads));
    return {std::min(shares, std::max(share, size / leveled_fraction)), shares};
}

/// The most ranges of a level: each is larger than large, and they are
/// disjoint.
std::size_t most_ranges(const range &whole, std::int32_t large) {
    return static_cast<std::size_t>(size_of(whole) / large) + 1;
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
    std::size_t most = most_ranges(whole, limits.large);
    level_ranges level;
    std::vector<level_range> next;
    try {
        level.reserve(most);
        next.reserve(most);
    } catch (const std::bad_alloc &) {
        return false;
    }
    level_memory<View> memory =
        take_level_memory<View>(budget, static_cast<std::size_t>(whole.right) + 1, most,
                                queue.threads(), std::move(spare_slots));
    if (memory.words == nullptr)
        return false;
    level.ranges.push_back(level_range{open_range{whole}});
    while (!level.ranges.empty()) {
        next.clear();
        pass_level(view, queue, memory, level, next, limits, keep, budget.choices().rank_mode);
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
    const rank_policy &policy = budget.choices().rank_mode;
    thread_cache none;
    std::vector<work_queue::item> rest;
    auto keep = [&](const range &r) {
        try {
            rest.push_back(as_item(r));
        } catch (const std::bad_alloc &) {
            sort_range(view, r, keep_here, none, policy);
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
        sort_range(view, as_range(view, work), share, cache_of(thread), policy);
        tell_final(final, work, handed);
    });
}

// ---- Ranks and positions in one word ------------------------------------------------

/// Calls body(first, end) for parts of whole's slots, first to end - 1, on
/// the queue's threads.
template <typename Body> void for_each_part(const range &whole, work_queue &queue, Body &&body) {
    std::size_t parts = static_cast<std::size_t>(size_of(whole) - 1) / compare_part + 1;
    queue.for_each(parts, [&](std::size_t part, unsigned) {
        std::int32_t first = whole.left + static_cast<std::int32_t>(part) * compare_part;
        body(first, std::min(first + compare_part, whole.right + 1));
    });
}

/// Sorts whole on packed entries, ranked first, where the budget holds them
/// and ranking's room and scratch; false, with the table as it was, where
/// it does not. Without the level passes, on few threads: each thread's
/// steps on the range it took, handing the smaller side of a large pass to
/// a waiting thread.
bool sort_packed(const range &whole, work_queue &queue, sort_budget &budget) {
    auto slots = static_cast<std::size_t>(whole.right) + 1;
    std::size_t room = ranking_room(queue.threads(), slots);
    std::size_t ranking = slots * sizeof(packed_entry) + ranking_scratch(queue.threads(), slots);
    if (!budget.holds(room, ranking))
        return false;
    held_bytes held = budget.hold(room);
    lent<packed_entry> entries = budget.take<packed_entry>(slots);
    if (entries == nullptr ||
        !rank_entries(rank_halves{entries.get()}, whole.left, whole.right, queue, budget))
        return false;
    // The ranking's list leaves the positions' halves: they come from the
    // table, and go back to it at the end.
    packed_view view{{entries.get(), index_table}};
    for_each_part(whole, queue,
                  [&](std::int32_t first, std::int32_t end) { view.reload(first, end - first); });
    const rank_policy &policy = budget.choices().rank_mode;
    thread_cache none;
    const work_queue::item all = as_item(whole);
    queue.run(&all, 1, [&](const work_queue::item &work, unsigned) {
        const hand_on share{&queue};
        sort_range(view, as_range(view, work), share, none, policy);
    });
    for_each_part(whole, queue, [&](std::int32_t first, std::int32_t end) {
        view.table_slots(first, end - first);
    });
    return true;
}

/// A text from this many bytes on is larger than the processor's caches
/// hold, so that fetching its entries ahead of their comparisons pays.
constexpr std::uint32_t fetched_text = std::uint32_t{16} << 20;

/// The heads of slots left to right, each part on a thread.
void load_heads(std::uint64_t *heads, const range &whole, work_queue &queue) {
    auto view = headed_view<false>::over(index_table, heads);
    for_each_part(whole, queue,
                  [&](std::int32_t first, std::int32_t end) { view.reload(first, end - first); });
}

/// Ranking the keys first pays on a text larger than the caches hold, where
/// every tie of heads reads the text at random (dense text ties late, among
/// repeated keys, which a sample does not see); and, from level_threads
/// threads on, where sampled heads tie often: on fewer threads the heads
/// measured faster there.
bool ranks_pay(const range &whole, unsigned threads, key_ranks choice) {
    if (choice != key_ranks::measured)
        return choice == key_ranks::always;
    if (text_length >= fetched_text)
        return true;
    return threads >= level_threads && heads_tie_often(whole.left, whole.right);
}

/// The keys' ranks: an array lent for them, the list of slots that ranking
/// used and leaves for the level passes' spare copy, and ranking's own room,
/// kept out of the budget for the rest of the sort since the allocator may
/// keep it.
struct key_ranking {
    lent<std::uint32_t> ranks;
    lent<std::uint32_t> used_slots;
    held_bytes room;
};

/// The rank of the key of each of whole's slots, for the level passes, where the
/// budget holds the ranks, ranking's own room, and then either ranking's
/// scratch or a spare copy of slots and ranks for the level passes (without
/// which ranks lose what they gain); no ranks otherwise.
key_ranking take_ranks(const range &whole, work_queue &queue, sort_budget &budget) {
    auto slots = static_cast<std::size_t>(whole.right) + 1;
    std::size_t room = ranking_room(queue.threads(), slots);
    std::size_t ranges = most_ranges(whole, level_limits_of(whole, queue.threads()).large);
    std::size_t flags = flag_words(slots, ranges) * (sizeof(std::uint64_t) + sizeof(std::uint32_t));
    std::size_t ranking =
        2 * slots * sizeof(std::uint32_t) + ranking_scratch(queue.threads(), slots);
    std::size_t passes = 3 * slots * sizeof(std::uint32_t) + flags;
    if (!budget.holds(room, std::max(ranking, passes)))
        return {};
    key_ranking ranked{{}, {}, budget.hold(room)};
    ranked.ranks = budget.take<std::uint32_t>(slots);
    if (ranked.ranks != nullptr)
        ranked.used_slots = budget.take<std::uint32_t>(slots);
    if (ranked.used_slots == nullptr ||
        !rank_entries(rank_arrays{ranked.ranks.get(), ranked.used_slots.get()}, whole.left,
                      whole.right, queue, budget))
        return {};
    return ranked;
}

} // namespace

void sort_entries(std::int32_t left, std::int32_t right) {
    sort_entries(left, right, sort_allowance, sort_choices{});
}

void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices) {
    run_threads threads(thread_count);
    sort_entries(left, right, allowance, choices, threads);
}

void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices, run_threads &threads) {
    range whole{left, right, no_bound, {}};
    if (left >= right)
        return;
    sort_budget budget(allowance, choices);
    work_queue alone(1);
    work_queue &queue = size_of(whole) > shared_range ? threads.queue() : alone;
    // Ranks or heads pay most; the level passes and the caches share the rest.
    if (ranks_pay(whole, queue.threads(), choices.ranks)) {
        if (queue.threads() < level_threads) {
            if (sort_packed(whole, queue, budget))
                return;
        } else if (key_ranking ranking = take_ranks(whole, queue, budget);
                   ranking.ranks != nullptr) {
            sort_on_threads(ranked_view::over(index_table, ranking.ranks.get()), whole, queue,
                            budget, std::move(ranking.used_slots));
            return;
        }
    }
    lent<std::uint64_t> heads;
    if (size_of(whole) > smallest_cache)
        heads = budget.take<std::uint64_t>(static_cast<std::size_t>(right) + 1);
    if (heads != nullptr) {
        load_heads(heads.get(), whole, queue);
        if (text_length >= fetched_text)
            sort_on_threads(headed_view<true>::over(index_table, heads.get()), whole, queue,
                            budget);
        else
            sort_on_threads(headed_view<false>::over(index_table, heads.get()), whole, queue,
                            budget);
    } else {
        sort_on_threads(table_view{index_table}, whole, queue, budget);
    }
}
