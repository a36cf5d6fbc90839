// The sort on few threads where the keys are ranked first: each entry packed
// into one word of its key's rank and its text position.
#pragma once

#include "ordering/entry_views.h"
#include "ordering/sort_budget.h"
#include "platform/work_queue.h"

#include <cstddef>

namespace ordering {

/// The bytes that the packed sort of whole on threads threads needs lent
/// beyond ranking's room: the packed entries, and ranking's scratch.
std::size_t packed_bytes(const range &whole, unsigned threads);

/// Sorts whole on packed entries, ranked first, where the budget holds them
/// and ranking's room and scratch; false, with the table as it was, where
/// it does not.
bool sort_packed(const range &whole, work_queue &queue, sort_budget &budget);

} // namespace ordering
