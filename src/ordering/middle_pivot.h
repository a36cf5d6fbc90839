// The pivot rule of the ordering, which every form of its steps follows: a
// pass over a range takes as pivot the entry in the range's middle slot,
// rounding down.
#pragma once

/// The pivot's slot in a pass over count slots, counted from the first.
template <typename Count> constexpr Count middle_offset(Count count) {
    return (count - 1) / 2;
}
