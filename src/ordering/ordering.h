// The ordering of the index table's entries by their folded keys.
#pragma once

#include "ordering/rank_mode/rank_order.h"
#include "ordering/ranking.h"

#include <cstddef>
#include <cstdint>

/// The forms a sort may be held to, for tests: the keys ranked first always,
/// never or where that measured to pay, and rank mode's policy.
struct sort_choices {
    key_ranks ranks = key_ranks::measured;
    rank_policy rank_mode{};
};

/// Orders slots left to right of index_table, both included, by key, exactly
/// as the middle-pivot, forward-partition quicksort does, taking at most
/// sort_allowance bytes beyond the text and the table.
void sort_entries(std::int32_t left, std::int32_t right);

/// The same within allowance bytes, in the forms that choices ask for.
void sort_entries(std::int32_t left, std::int32_t right, std::size_t allowance,
                  const sort_choices &choices);
