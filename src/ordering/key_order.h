// The order of a bucket's distinct keys, found by the bytes of their heads
// rather than by comparing keys two at a time: the keys of a bucket lie at
// random, so a comparison sort's every other branch is mispredicted, while
// counting keys by a byte costs no branch at all.
#pragma once

#include "stages/folded_key.h"

#include <cstdint>

/// Puts in order[0] to order[count - 1] the numbers of the count keys at
/// keys (0 to count - 1), in key order; keys that are equal stand together,
/// in any order. spare is room for count numbers more.
void order_keys(const keyed_entry *keys, std::uint32_t count, std::uint32_t *order,
                std::uint32_t *spare);
