// The ordering of the index table's entries by their folded keys.
#pragma once

#include <cstdint>

/// Orders slots left to right of index_table, both included, by key, exactly
/// as the middle-pivot, forward-partition quicksort does.
void sort_entries(std::int32_t left, std::int32_t right);
