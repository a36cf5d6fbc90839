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
// (level_passes.h), and the ranges they leave run on a thread each
// (threaded_sort.h). This file chooses the form the whole sort takes: keys
// ranked first, packed (packed_sort.cpp) or beside the slots
// (key_ranking.cpp), or their first eight bytes beside the slots, or the
// table alone.
#include "ordering/ordering.h"
#include "ordering/entry_views.h"
#include "ordering/key_ranking.h"
#include "ordering/packed_sort.h"
#include "ordering/ranking.h"
#include "ordering/sort_budget.h"
#include "ordering/threaded_sort.h"
#include "stages/rarevad.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

using namespace ordering;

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

} // namespace

void sort_entries(std::int32_t left, std::int32_t right) {
    run_threads one(1);
    sort_entries(left, right, 0, sort_choices{}, one);
}

void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices, run_threads &threads) {
    range whole{left, right, no_bound, {}};
    if (left >= right)
        return;
    // For tests, so that each form of rank mode meets every layout.
    if (choices.rank_mode.always &&
        order_by_ranks(index_table + left, static_cast<std::size_t>(size_of(whole)),
                       choices.rank_mode.form))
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
