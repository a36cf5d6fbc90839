// Ranges that one thread's sort hands to the threads waiting on the queue,
// and the final slots it can then tell of: those of its own work, but for
// the ranges handed on, whose threads tell of theirs.
#pragma once

#include "ordering/entry_views.h"
#include "ordering/level_passes.h"
#include "ordering/sort_choices.h"
#include "platform/work_queue.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace ordering {

inline work_queue::item as_item(const range &r) {
    return {r.left, r.right, r.bound};
}

/// The range of a queue's work, whose tag is the bound of its keys.
template <typename View> range as_range(const View &, const work_queue::item &work) {
    return {work.first, work.last, work.tag,
            work.tag == no_bound ? folded_key{} : View::bound_key(work.tag)};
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
inline void tell_final(const sort_choices::final_function &final, const work_queue::item &work,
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

} // namespace ordering
