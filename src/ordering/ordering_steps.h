// The steps of the ordering, written once over any view of entry_views.h.
#pragma once

#include "ordering/entry_views.h"
#include "ordering/middle_pivot.h"
#include "ordering/rank_mode/rank_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ordering {

// ---- The steps ------------------------------------------------------------------------

/// The comparisons and exchanges of a pass whose pivot stands in slot left,
/// for a pass whose comparisons come out the same way nearly every time: the
/// last slot that receives an entry less than the pivot. Each exchange goes behind a branch,
/// which is then predicted right. The entry compared at slot i is the one
/// that stood there when the pass began, so its text can be fetched ahead.
template <typename View>
std::int32_t partition_one_way(View &view, std::int32_t left, std::int32_t right,
                               const folded_key &pivot) {
    std::int32_t last = left;
    std::int32_t ahead = std::min(right, left + prefetch_distance);
    for (std::int32_t i = left + 1; i <= right; ++i) {
        if (ahead < right)
            view.template prefetch<exchange_form::branched>(++ahead, pivot);
        // The exchange lies out of the loop's way, so that the comparisons of
        // a pass that makes none (a pivot below the rest, as layouts made
        // against the steps give) stay in a few bytes of code wherever the
        // code before them leaves the loop: in line, this loop's speed moved
        // by 7 % with the alignment that changes elsewhere gave it.
        if (view.less(i, pivot)) [[unlikely]]
            view.swap(++last, i);
    }
    return last;
}

/// The slots of a pass compared at once into the bits of a word.
constexpr std::int32_t word_slots = 64;

/// The comparisons of the count entries from slot first on, count at most
/// word_slots, with the pivot of a pass whose comparisons split: bit k is
/// set when the entry at slot first + k is less. The text of each entry
/// before slot end is fetched ahead of its comparison; views of ranks
/// compare a word's entries at once.
template <typename View>
std::uint64_t compare_word(const View &view, std::int32_t first, std::int32_t count,
                           std::int32_t end, const folded_key &pivot) {
    if constexpr (requires { view.less_bits(first, count, pivot); })
        return view.less_bits(first, count, pivot);
    std::uint64_t word = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (first + k + prefetch_distance < end)
            view.template prefetch<exchange_form::stored>(first + k + prefetch_distance, pivot);
        word |= std::uint64_t{view.less(first + k, pivot)} << k;
    }
    return word;
}

/// The exchanges of the entries that word flags as less, counted from slot
/// first, each with the slot after last, in order: the last slot that then
/// holds an entry less than the pivot.
template <typename View>
std::int32_t exchange_flagged(View &view, std::int32_t last, std::int32_t first,
                              std::uint64_t word) {
    for (; word != 0; word &= word - 1)
        view.swap(++last, first + std::countr_zero(word));
    return last;
}

/// The same steps for any other pass, a word of slots at a time: the
/// comparisons of the next word_slots entries first, into the bits of a
/// word, then the exchanges of those found less, from set bit to set bit. No
/// exchange has yet reached a slot when its entry is compared, as in the
/// steps, so each comparison still sees the entry that stood there when the
/// pass began. A branch on each comparison would be mispredicted for every
/// other entry, and an exchange made for every entry, stored either way,
/// has its reads wait on the stores just before them; here a branch is left
/// only where a word's set bits end.
template <typename View>
std::int32_t partition_in_words(View &view, std::int32_t left, std::int32_t right,
                                const folded_key &pivot) {
    std::int32_t last = left;
    for (std::int32_t first = left + 1; first <= right; first += word_slots) {
        std::int32_t count = std::min(word_slots, right - first + 1);
        last =
            exchange_flagged(view, last, first, compare_word(view, first, count, right + 1, pivot));
    }
    return last;
}

/// A pass over this many slots or more first compares a sample of sampled
/// entries with its pivot, to choose how it makes its exchanges.
constexpr std::int32_t sampled_from = 1 << 10;
constexpr std::int32_t sampled = 32;

/// Whether the comparisons of the pass over slots left + 1 to right look
/// set to come out the same way nearly every time: all but one at most of a
/// sample spread over the slots.
template <typename View>
bool comes_out_one_way(const View &view, std::int32_t left, std::int32_t right,
                       const folded_key &pivot) {
    std::int64_t count = right - left;
    if (count < sampled_from)
        return false;
    int less = 0;
    for (std::int64_t k = 0; k < sampled; ++k)
        less += view.less(left + 1 + static_cast<std::int32_t>((count * k + count / 2) / sampled),
                          pivot);
    return std::min(less, sampled - less) <= 1;
}

/// A pass is unbalanced when its smaller side holds less than this fraction.
constexpr std::int32_t unbalanced_fraction = 16;

inline bool is_unbalanced(std::int32_t left, std::int32_t last, std::int32_t right) {
    return std::min(last - left, right - last) < (right - left + 1) / unbalanced_fraction;
}

// The steps of one pass, around its comparisons, in two halves, so that the
// comparisons may run on one thread or on all.
//
// Two shortcuts leave every exchange as it was. When the middle slot's key
// equals the range's lower bound, nothing is less than that pivot: its pass
// would only make the first exchange and leave the rest to the next pass with
// the same bound, so that is done without comparisons, and a run of equal keys costs
// one key per pass instead of a pass over the run. Keys laid out so that each
// middle slot holds its range's smallest or largest key make every pass
// settle only its pivot; after enough such unbalanced passes the range goes
// to order_by_ranks, which gives the steps' result another way when it can.

/// A range on its way through the steps: the unbalanced passes that made it,
/// and, while a pass is open, its pivot's key.
struct open_range {
    range r;
    int unbalanced = 0;
    folded_key pivot{};
};

/// Opens a pass on o.r: settled pivots are skipped, the detector consulted,
/// the pivot moved to the first slot. False when the range needs no more
/// passes: fewer than two slots, ordered by ranks, or taken by leave(range),
/// which may order the rest of a range itself and return true.
template <typename View, typename Leave>
bool open_pass(View &view, open_range &o, const Leave &leave) {
    range &r = o.r;
    while (r.left < r.right) {
        if (leave(r))
            return false;
        std::int32_t mid = r.left + middle_offset(size_of(r));
        if (r.bound != no_bound && view.key(mid) == r.bound_key) {
            view.swap(r.left, mid);
            ++r.left;
            continue;
        }
        std::int32_t count = size_of(r);
        if (leaves_for_ranks(o.unbalanced, static_cast<std::size_t>(count))) {
            if (order_by_ranks(view.table_slots(r.left, count), static_cast<std::size_t>(count))) {
                view.reload(r.left, count);
                return false;
            }
            o.unbalanced = 0;
        }
        view.swap(r.left, mid);
        o.pivot = view.key(r.left);
        return true;
    }
    return false;
}

/// Closes the pass of o, whose comparisons left last as the last slot of an
/// entry less than the pivot: the pivot goes to that slot, o.r becomes the
/// larger side and the smaller side is returned.
template <typename View> range close_pass(View &view, open_range &o, std::int32_t last) {
    range &r = o.r;
    view.swap(r.left, last);
    o.unbalanced += is_unbalanced(r.left, last, r.right);
    range lower{r.left, last - 1, r.bound, r.bound_key};
    range upper{last + 1, r.right, view.bound(last), o.pivot};
    bool lower_is_smaller = size_of(lower) < size_of(upper);
    r = lower_is_smaller ? upper : lower;
    return lower_is_smaller ? lower : upper;
}

/// Orders range r of view by the steps on this thread: the smaller side of
/// each pass goes to side(range), which orders it before the steps end (by
/// recursion, on another thread, or on a cache); the larger side stays in
/// the loop, so the depth stays within log2 of the range's size.
template <typename View, typename Side, typename Leave>
void run_steps(View &view, const range &r, const Side &side, const Leave &leave) {
    open_range o{r};
    while (open_pass(view, o, leave)) {
        std::int32_t last = comes_out_one_way(view, o.r.left, o.r.right, o.pivot)
                                ? partition_one_way(view, o.r.left, o.r.right, o.pivot)
                                : partition_in_words(view, o.r.left, o.r.right, o.pivot);
        side(close_pass(view, o, last));
    }
}

} // namespace ordering
