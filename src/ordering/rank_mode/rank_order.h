// Ranges whose passes stay unbalanced: ordered in one go, with the same
// result as the steps would give them.
#pragma once

#include <cstddef>
#include <cstdint>

/// How rank mode carries out a pass: on a plain array of words, on a
/// sequence tree, or each as the size of the pass's smaller side suggests.
enum class pass_form { chosen, array, tree };

/// Whether a range of count slots that has had unbalanced passes so far
/// leaves the steps for order_by_ranks: after about twice log2 of its size.
bool leaves_for_ranks(int unbalanced, std::size_t count);

/// Orders the count positions at slots exactly as the middle-pivot,
/// forward-partition quicksort would, its passes in the given form (tests
/// fix one, so that every form meets every layout). False, with slots
/// unchanged, when it cannot: the steps must then go on.
bool order_by_ranks(std::uint32_t *slots, std::size_t count, pass_form form = pass_form::chosen);
