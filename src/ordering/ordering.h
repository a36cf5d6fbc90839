// The ordering of the index table's entries by their folded keys.
#pragma once

#include "ordering/sort_choices.h"
#include "platform/work_queue.h"

#include <cstddef>
#include <cstdint>

/// Orders slots left to right of index_table, both included, by key, exactly
/// as the middle-pivot, forward-partition quicksort does: on one thread, in
/// place, taking no memory beyond the text and the table.
void sort_entries(std::int32_t left, std::int32_t right);

/// The same within allowance bytes, in the forms that choices ask for, on
/// the run's threads.
void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices, run_threads &threads);
