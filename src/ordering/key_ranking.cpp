// Taking the keys' ranks for the level passes on many threads.
#include "ordering/key_ranking.h"
#include "ordering/level_passes.h"
#include "ordering/ranking.h"
#include "ordering/threaded_sort.h"

#include <algorithm>
#include <cstddef>

namespace ordering {

std::size_t ranks_bytes(const range &whole, unsigned threads) {
    auto slots = static_cast<std::size_t>(whole.right) + 1;
    std::size_t rank_array = slots * sizeof(std::uint32_t);
    // Ranking fills the ranks and a list of slots, with its scratch; the
    // level passes then keep the ranks, and take the list as their spare
    // copy's slots.
    std::size_t ranking = 2 * rank_array + ranking_scratch(threads, slots);
    std::size_t passes =
        rank_array + level_memory<ranked_view>::needed_bytes(level_sizes_of(whole, threads));
    return std::max(ranking, passes);
}

key_ranking take_ranks(const range &whole, work_queue &queue, sort_budget &budget) {
    auto slots = static_cast<std::size_t>(whole.right) + 1;
    std::size_t room = ranking_room(queue.threads(), slots);
    if (!budget.holds(room, ranks_bytes(whole, queue.threads())))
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

} // namespace ordering
