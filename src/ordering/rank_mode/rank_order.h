// Ranges whose passes stay unbalanced: ordered in one go, with the same
// result as the steps would give them.
#pragma once

#include <cstddef>
#include <cstdint>

/// How rank mode carries out a pass: on a plain array of words, on a
/// sequence tree, or each as the size of the pass's smaller side suggests.
enum class pass_form { chosen, array, tree };

/// For tests only, so that every form meets every layout: always sends a
/// range to rank mode at once, and fixes the form of its passes.
struct rank_policy {
    bool always = false;
    pass_form form = pass_form::chosen;
};

/// Whether a range of count slots that has had unbalanced passes so far
/// leaves the steps for order_by_ranks: after about twice log2 of its size,
/// or at once where policy says always.
bool leaves_for_ranks(int unbalanced, std::size_t count, const rank_policy &policy);

/// Orders the count positions at slots exactly as the middle-pivot,
/// forward-partition quicksort would, in the pass forms that policy allows.
/// False, with slots unchanged, when it cannot: the steps must then go on.
bool order_by_ranks(std::uint32_t *slots, std::size_t count, const rank_policy &policy);
