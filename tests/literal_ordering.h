// The ordering written out step by step, with nothing made faster: the
// reference that the real ordering must match exactly, equal keys included.
#pragma once

#include <cstdint>
#include <vector>

namespace test {

/// The folded 20-byte key of a minus that of b at their first difference.
int literal_compare(const unsigned char *text, std::uint32_t a, std::uint32_t b);

/// Sorts slots left to right, both included, exactly as the middle-pivot
/// quicksort does.
/// Pending ranges are kept in a list, not on the call stack, so that deep
/// inputs cannot overflow it; the order of ranges does not change the result.
void literal_sort(const unsigned char *text, std::uint32_t *slots, std::int64_t left,
                  std::int64_t right);

} // namespace test

namespace test {

/// Key ranks for n slots, laid out so that the middle slot of every range
/// holds the smallest (or largest) key of the range: every pass of the steps
/// then settles only its pivot. Found by following the steps on placeholders.
std::vector<std::uint32_t> middle_pivot_killer(std::uint32_t n, bool smallest);

} // namespace test
