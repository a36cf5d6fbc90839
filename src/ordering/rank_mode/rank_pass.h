// One pass of the steps on a range held as a sequence tree, carried out in
// time that grows with its smaller side, not with the range.
#pragma once

#include "ordering/rank_mode/rank_tree.h"

#include <cstdint>

/// The three parts a pass leaves: the range below the pivot's final slot,
/// the pivot, and the range above it.
struct tree_partition {
    std::uint32_t lower;
    std::uint32_t pivot;
    std::uint32_t upper;
};

/// Carries out on the tree's sequence the pass that takes its middle entry as
/// pivot, given how many entries rank below the pivot. Consumes root.
tree_partition partition_tree(sequence_tree &tree, std::uint32_t root, std::uint32_t less_count);
