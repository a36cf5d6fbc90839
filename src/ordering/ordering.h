// The ordering of the index table's entries by their folded keys.
#pragma once

#include "ordering/rank_mode/rank_order.h"
#include "ordering/ranking.h"
#include "platform/work_queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>

/// The forms a sort may be held to, for tests: the keys ranked first always,
/// never or where that measured to pay, and rank mode's policy. And whom to
/// tell, as the sort goes, of slots that hold their last entries by now.
struct sort_choices {
    key_ranks ranks = key_ranks::measured;
    rank_policy rank_mode{};
    /// Called with slots first to last, both included, once no step of the
    /// sort changes them again, from any of its threads, perhaps several at
    /// once, for disjoint slots; not every slot is told of. Where unset,
    /// nothing is told.
    using final_function = std::function<void(std::int32_t first, std::int32_t last)>;
    final_function final_slots{};
};

/// Orders slots left to right of index_table, both included, by key, exactly
/// as the middle-pivot, forward-partition quicksort does, taking at most
/// sort_allowance bytes beyond the text and the table.
void sort_entries(std::int32_t left, std::int32_t right);

/// The same within allowance bytes, in the forms that choices ask for, on
/// thread_count threads of its own or, where given, on the run's threads.
void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices);
void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices, run_threads &threads);
