// Taking the keys' ranks for the level passes on many threads.
#include "ordering/key_ranking.h"
#include "ordering/level_passes.h"
#include "ordering/ranking.h"
#include "ordering/threaded_sort.h"

#include <algorithm>
#include <cstddef>

namespace ordering {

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

} // namespace ordering
