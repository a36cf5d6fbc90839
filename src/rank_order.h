// Ranges whose passes stay unbalanced: ordered in one go, with the same
// result as the steps would give them.
#pragma once

#include <cstddef>
#include <cstdint>

/// Whether a range of count slots that has had unbalanced passes so far
/// leaves the steps for order_by_ranks: after about twice log2 of its size.
bool leaves_for_ranks(int unbalanced, std::size_t count);

/// Orders the count positions at slots exactly as the middle-pivot,
/// forward-partition quicksort would. False, with slots unchanged, when it
/// cannot: the steps must then go on.
bool order_by_ranks(std::uint32_t *slots, std::size_t count);
