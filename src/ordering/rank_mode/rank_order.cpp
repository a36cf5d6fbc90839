// Rank mode: the steps carried out on the dense ranks of a range's keys
// (equal keys, equal ranks), which make the same exchanges as the keys do.
//
// Every range the steps make holds a rank interval [lo, hi]: all entries of
// ranks lo + 1 to hi and some of rank lo. A pass with a pivot of rank p
// leaves [lo, p - 1] below it and [p, hi] above it. So, with the count of
// entries below each rank, the size of each side of a pass is known before
// the pass, and so is whether a range has one key only or distinct keys only.
//
// A pass whose smaller side is a fair share of its range runs over an array
// of words; one whose smaller side is small runs on a sequence tree in time
// that grows with that side (rank_pass.cpp). Either way the cost of a pass is
// at most a bounded multiple of log2 of the range for each entry of its
// smaller side (building or flattening the tree costs one pass over the
// range, and it is flattened only for a pass that runs over the whole range
// anyway), and an entry is on a smaller side at most log2 n times: the whole
// range costs n log² n and one sort at most.
#include "ordering/rank_mode/rank_order.h"

#include "ordering/middle_pivot.h"
#include "ordering/rank_mode/rank_pass.h"
#include "ordering/rank_mode/rank_tree.h"
#include "stages/folded_key.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <new>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// ---- Ranks ---------------------------------------------------------------------

/// A step through 0 .. count - 1 that visits every place once and lands far
/// from the last one: the keys are laid out for the sort in that order, so
/// that a layout made to defeat middle pivots, as ranges come here with, is
/// not one that drives the sort into its slower heap phase.
std::uint32_t scattering_step(std::uint32_t count) {
    std::uint32_t step = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(count * 0.618));
    while (std::gcd(step, count) != 1)
        --step;
    return step;
}

/// The dense rank of every entry's key, as words[entry]; below[r] becomes the
/// count of entries whose rank is less than r, for r up to the largest rank
/// plus one.
void rank_range_keys(const std::uint32_t *slots, std::uint32_t count, std::vector<rank_word> &words,
                     std::vector<std::uint32_t> &below) {
    std::vector<keyed_entry> keyed(count);
    const std::uint32_t step = scattering_step(count);
    std::uint32_t at = 0;
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        if (entry + prefetch_distance < count)
            prefetch_key(slots[entry + prefetch_distance]);
        keyed[at] = keyed_entry_at(slots[entry], entry);
        at = static_cast<std::uint32_t>((std::uint64_t{at} + step) % count);
    }
    std::sort(keyed.begin(), keyed.end(), keyed_less);
    words.resize(count);
    below.assign(count + 1, 0);
    std::uint32_t rank = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0 && keyed[i - 1].key() != keyed[i].key())
            ++rank;
        words[keyed[i].entry] = make_rank_word(rank, keyed[i].entry);
        ++below[rank + 1];
    }
    std::partial_sum(below.begin(), below.end(), below.begin());
}

// ---- Ranges of ranks -------------------------------------------------------------

/// Below this share of its range (times log2 of the range) the smaller side
/// of a pass is worth a pass on the tree.
constexpr std::uint64_t tree_share = 64;
/// Building the tree pays only when several passes in a row are worth it.
/// Passes with an empty side are not counted: on the array they make only
/// their exchanges.
constexpr int passes_before_tree = 4;

struct rank_state {
    pass_form form = pass_form::chosen;
    std::vector<rank_word> words;
    std::vector<std::uint32_t> below;
    std::optional<sequence_tree> tree;
    bool tree_unavailable = false;

    /// Entries of ranks from to hi, all of which lie in any range whose
    /// interval is [lo, hi] with lo < from.
    std::uint32_t count_from(std::uint32_t from, std::uint32_t hi) const {
        return below[hi + 1] - below[from];
    }
};

bool tree_worthy(std::uint32_t smaller, std::uint32_t size, pass_form form) {
    if (form != pass_form::chosen)
        return form == pass_form::tree;
    return smaller * tree_share * static_cast<std::uint64_t>(std::bit_width(size)) < size;
}

/// The tree's nodes, allocated at the first need; without them every pass
/// runs on the array, more slowly but with the same result.
bool have_tree(rank_state &state) {
    if (state.tree || state.tree_unavailable)
        return static_cast<bool>(state.tree);
    try {
        state.tree.emplace(static_cast<std::uint32_t>(state.words.size()));
    } catch (const std::bad_alloc &) {
        state.tree_unavailable = true;
    }
    return static_cast<bool>(state.tree);
}

/// One key only: each pass exchanges the first and middle slots and leaves
/// the rest of the range to the next.
void settle_one_key(rank_word *words, std::uint32_t size) {
    for (std::uint32_t first = 0; first + 1 < size; ++first)
        std::swap(words[first], words[first + middle_offset(size - first)]);
}

/// Distinct ranks lo to lo + size - 1: the steps can only end in rank order.
void settle_distinct(rank_word *words, std::uint32_t size, std::uint32_t lo) {
    for (std::uint32_t i = 0; i < size; ++i) {
        while (rank_of(words[i]) - lo != i)
            std::swap(words[i], words[rank_of(words[i]) - lo]);
    }
}

/// The literal pass on words, less of which rank below the pivot; the
/// pivot's final slot. When none or all of the others do, every comparison
/// of the pass leaves the words where they are: only the exchanges remain.
std::uint32_t array_pass(rank_word *words, std::uint32_t size, std::uint32_t less) {
    std::swap(words[0], words[middle_offset(size)]);
    if (less == 0 || less == size - 1) {
        std::swap(words[0], words[less]);
        return less;
    }
    const rank_word bound = rank_floor(rank_of(words[0]));
    std::uint32_t last = 0;
    for (std::uint32_t i = 1; i < size; ++i) {
        if (words[i] < bound)
            std::swap(words[++last], words[i]);
    }
    std::swap(words[0], words[last]);
    return last;
}

/// A range of words [begin, end) with its rank interval, and its tree when
/// it is held as one (its words are then stale).
struct rank_range {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t tree = sequence_tree::no_tree;
};

void order_range(rank_state &state, rank_range r);

void flatten(rank_state &state, rank_range &r) {
    if (r.tree == sequence_tree::no_tree)
        return;
    state.tree->flatten(r.tree, state.words.data() + r.begin);
    r.tree = sequence_tree::no_tree;
}

/// One pass on r, on its tree or its words, with less entries below the
/// pivot. The smaller side is ordered at once; r becomes the larger.
void pass(rank_state &state, rank_range &r, std::uint32_t pivot_rank, std::uint32_t less) {
    const std::uint32_t size = r.end - r.begin;
    rank_range lower{r.begin, r.begin + less, r.lo, pivot_rank - 1};
    rank_range upper{r.begin + less + 1, r.end, pivot_rank, r.hi};
    const bool lower_is_smaller = less <= size - 1 - less;
    if (r.tree != sequence_tree::no_tree) {
        sequence_tree &tree = *state.tree;
        tree_partition parts = partition_tree(tree, r.tree, less);
        state.words[r.begin + less] = make_rank_word(tree.rank(parts.pivot), parts.pivot);
        lower.tree = parts.lower;
        upper.tree = parts.upper;
        flatten(state, lower_is_smaller ? lower : upper);
    } else {
        [[maybe_unused]] std::uint32_t last = array_pass(state.words.data() + r.begin, size, less);
        assert(last == less);
    }
    if (lower_is_smaller) {
        if (less > 0)
            order_range(state, lower);
        r = upper;
    } else {
        order_range(state, upper);
        r = lower;
    }
}

void order_range(rank_state &state, rank_range r) {
    int worthy = 0;
    while (r.end - r.begin > 1) {
        const std::uint32_t size = r.end - r.begin;
        if (state.count_from(r.lo + 1, r.hi) == size)
            ++r.lo; // none of rank lo is left
        if (r.lo == r.hi || r.hi - r.lo + 1 == size) {
            flatten(state, r);
            rank_word *words = state.words.data() + r.begin;
            if (r.lo == r.hi)
                settle_one_key(words, size);
            else
                settle_distinct(words, size, r.lo);
            return;
        }
        const std::uint32_t middle = middle_offset(size);
        const std::uint32_t pivot_rank = r.tree != sequence_tree::no_tree
                                             ? state.tree->rank_at(r.tree, middle)
                                             : rank_of(state.words[r.begin + middle]);
        const std::uint32_t less =
            pivot_rank > r.lo ? size - state.count_from(pivot_rank, r.hi) : 0;
        const std::uint32_t smaller = std::min(less, size - 1 - less);
        if (!tree_worthy(smaller, size, state.form)) {
            worthy = 0;
            flatten(state, r);
        } else if (r.tree == sequence_tree::no_tree &&
                   (state.form == pass_form::tree ||
                    (smaller > 0 && ++worthy >= passes_before_tree)) &&
                   have_tree(state)) {
            r.tree = state.tree->build(state.words.data() + r.begin, size);
        }
        pass(state, r, pivot_rank, less);
    }
    flatten(state, r);
}

} // namespace

bool leaves_for_ranks(int unbalanced, std::size_t count) {
    return unbalanced > 2 * static_cast<int>(std::bit_width(count));
}

bool order_by_ranks(std::uint32_t *slots, std::size_t count, pass_form form) {
    if (count < 2)
        return true;
    const auto size = static_cast<std::uint32_t>(count);
    try {
        rank_state state;
        state.form = form;
        rank_range_keys(slots, size, state.words, state.below);
        const std::uint32_t largest_rank =
            rank_of(*std::max_element(state.words.begin(), state.words.end()));
        order_range(state, {0, size, 0, largest_rank});
        for (rank_word &word : state.words)
            word = slots[entry_of(word)];
        for (std::uint32_t i = 0; i < size; ++i)
            slots[i] = static_cast<std::uint32_t>(state.words[i]);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}
