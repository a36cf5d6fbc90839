// The packed sort: without the level passes, which pay only on many threads,
// each thread's steps on the range it took, handing the smaller side of a
// large pass to a waiting thread. Entries move as whole words, so a pass
// reads neither the text nor a second array.
#include "ordering/packed_sort.h"
#include "ordering/handed_ranges.h"
#include "ordering/ranking.h"
#include "ordering/thread_caches.h"
#include "ordering/threaded_sort.h"
#include "stages/rarevad.h"

#include <cstddef>
#include <cstdint>

namespace ordering {

std::size_t packed_bytes(const range &whole, unsigned threads) {
    auto slots = static_cast<std::size_t>(whole.right) + 1;
    return slots * sizeof(packed_entry) + ranking_scratch(threads, slots);
}

bool sort_packed(const range &whole, work_queue &queue, sort_budget &budget) {
    auto slots = static_cast<std::size_t>(whole.right) + 1;
    std::size_t room = ranking_room(queue.threads(), slots);
    if (!budget.holds(room, packed_bytes(whole, queue.threads())))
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
    thread_cache none;
    const work_queue::item all = as_item(whole);
    queue.run(&all, 1, [&](const work_queue::item &work, unsigned) {
        const hand_on share{&queue};
        sort_range(view, as_range(view, work), share, none);
    });
    for_each_part(whole, queue, [&](std::int32_t first, std::int32_t end) {
        view.table_slots(first, end - first);
    });
    return true;
}

} // namespace ordering
