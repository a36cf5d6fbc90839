// Passes whose comparisons are made first, into a flag per slot, so that all
// threads can make them at once: the flags, the comparisons in parts, the
// two ways one thread then makes the pass's exchanges from the flags, a
// sweep over them and, where few entries are not less than the pivot, a
// shift of the "less" entries down past those few; and, where few are less,
// the moves of the exchanges in parts, gathered and scattered back.
#pragma once

#include "ordering/ordering_steps.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ordering {

/// A pass's comparisons and placements are cut into parts of this many slots.
constexpr std::int32_t compare_part = 1 << 14;

/// The bits set in a word, by sums of ever wider fields: kept inline, where
/// std::popcount is a call on targets whose processors may lack a count.
constexpr int count_bits(std::uint64_t word) {
    word -= (word >> 1) & every_byte(0x55);
    word = (word & every_byte(0x33)) + ((word >> 2) & every_byte(0x33));
    word = (word + (word >> 4)) & every_byte(0x0F);
    return static_cast<int>((word * every_byte(0x01)) >> 56);
}

/// The flags of a pass over slots left + 1 to right: bit e of the words is
/// set when the entry at slot left + 1 + e is less than the pivot; before[w]
/// counts the bits set in the words before word w.
struct pass_flags {
    std::uint64_t *words;
    std::uint32_t *before;

    bool is_less(std::int32_t e) const { return (words[e / 64] >> (e % 64) & 1) != 0; }
    /// The entries less than the pivot among the first e compared.
    std::int32_t less_before(std::int32_t e) const {
        std::uint64_t below = (std::uint64_t{1} << (e % 64)) - 1;
        return static_cast<std::int32_t>(before[e / 64]) + count_bits(words[e / 64] & below);
    }
    /// The entries less than the pivot among all count compared, count > 0.
    std::int32_t less_in(std::int32_t count) const {
        return less_before(count - 1) + is_less(count - 1);
    }
};

/// Sets the flags of the entries compared e = first to end - 1; first is a
/// multiple of 64, so that no two parts share a word.
template <typename View>
void compare_part_of(const View &view, const open_range &o, const pass_flags &flags,
                     std::int32_t first, std::int32_t end) {
    std::int32_t base = o.r.left + 1;
    for (std::int32_t e = first; e < end; e += word_slots)
        flags.words[e / word_slots] =
            compare_word(view, base + e, std::min(end - e, word_slots), base + end, o.pivot);
}

/// Fills before from the words, for count entries compared; returns the
/// entries less than the pivot.
inline std::int32_t count_less(const pass_flags &flags, std::int32_t count) {
    std::uint32_t less = 0;
    for (std::int32_t w = 0; w * 64 < count; ++w) {
        flags.before[w] = less;
        less += static_cast<std::uint32_t>(count_bits(flags.words[w]));
    }
    return static_cast<std::int32_t>(less);
}

/// The exchanges of the pass over range r, as its flags decide them, on this
/// thread. Only a "less" entry makes an exchange, so where the branch pays,
/// the sweep goes from one to the next by the set bits of the flags: a pass
/// with few of them then costs a word of flags for each 64 slots.
template <exchange_form form, typename View>
void sweep(View &view, const range &r, const pass_flags &flags) {
    std::int32_t last = r.left;
    std::int32_t count = r.right - r.left;
    if constexpr (form == exchange_form::branched) {
        for (std::int32_t w = 0; w * word_slots < count; ++w)
            last = exchange_flagged(view, last, r.left + 1 + w * word_slots, flags.words[w]);
    } else {
        for (std::int32_t e = 0; e < count; ++e) {
            bool less = flags.is_less(e);
            last += less;
            view.swap_if(less, last, r.left + 1 + e);
        }
    }
}

// A pass with few "less" entries, made in parts on all threads. The steps
// move the k-th "less" entry (k from 0) to the k-th slot after the pivot's,
// and the entry they find there to the "less" entry's own slot; so every
// slot from the less-th on keeps its entry unless a "less" entry stood
// there, and such a slot gets the entry that stood in slot k before that
// exchange: the entry of slot k itself, or, where slot k held the j-th
// "less" entry (j < k) and so was emptied by the j-th exchange, what slot j
// held before it, and so on down until a slot of an entry not less than the
// pivot. Each "less" entry's two moves follow from the flags alone: in
// parts, every entry that moves is first gathered from the view where it
// stands into its final slot of another copy, and then, once all are
// gathered, scattered back.

/// Whether a pass over count entries, less of them less than the pivot,
/// may have its moves gathered and scattered: where the "less" entries are
/// fewer than a sixteenth, so that the chains of slots followed down stay
/// short.
inline bool is_gathered(std::int32_t count, std::int32_t less) {
    return less < count / unbalanced_fraction;
}

/// Where the k-th "less" entry stood in the less-th slot or after, the slot
/// whose entry the steps leave there, counted from the first compared:
/// slot k, or, where slot k held a "less" entry itself and so was emptied
/// by an earlier exchange, the slot that exchange took from, and so on.
inline std::int32_t entry_left_for(const pass_flags &flags, std::int32_t k) {
    std::int32_t p = k;
    while (flags.is_less(p) && flags.less_before(p) < p)
        p = flags.less_before(p);
    return p;
}

/// Calls move(from, to) for each entry that the pass's exchanges move, for
/// the "less" entries compared first to end - 1 (first a multiple of 64),
/// less of the pass's count being less than the pivot; slots counted from
/// the first compared. Without sources, from is left out (as to) where the
/// chain of slots would give it.
template <bool sources, typename Move>
void moves_of_part(const pass_flags &flags, std::int32_t less, std::int32_t first, std::int32_t end,
                   const Move &move) {
    for (std::int32_t w = first / 64; w * 64 < end; ++w) {
        std::uint64_t word = flags.words[w];
        if ((w + 1) * 64 > end)
            word &= (std::uint64_t{1} << (end - w * 64)) - 1;
        std::int32_t k = static_cast<std::int32_t>(flags.before[w]);
        for (; word != 0; word &= word - 1, ++k) {
            std::int32_t e = w * 64 + std::countr_zero(word);
            move(e, k);
            if (e >= less)
                move(sources ? entry_left_for(flags, k) : e, e);
        }
    }
}

/// Gathers into to, each in its final slot, the entries that the pass over
/// range r of from moves, for the entries compared first to end - 1.
template <typename View>
void gather_part(const View &from, View &to, const range &r, const pass_flags &flags,
                 std::int32_t less, std::int32_t first, std::int32_t end) {
    const std::int32_t base = r.left + 1;
    moves_of_part<true>(flags, less, first, end, [&](std::int32_t e, std::int32_t final) {
        from.copy_to(base + e, to, base + final);
    });
}

/// Puts the entries that gather_part gathered into from back into to.
template <typename View>
void scatter_part(const View &from, View &to, const range &r, const pass_flags &flags,
                  std::int32_t less, std::int32_t first, std::int32_t end) {
    const std::int32_t base = r.left + 1;
    moves_of_part<false>(flags, less, first, end, [&](std::int32_t, std::int32_t final) {
        from.copy_to(base + final, to, base + final);
    });
}

/// A swept pass with at most this many entries not less than the pivot, and
/// at most a 64th of its entries, is carried out by shift_pass.
constexpr std::int32_t few_greater = 1 << 11;

inline bool has_few_greater(std::int32_t count, std::int32_t less) {
    std::int32_t greater = count - less;
    return greater > 0 && greater <= few_greater && greater <= count / 64;
}

/// The entries compared that are not less than the pivot, numbered e, of a
/// pass over count entries, in the order that the steps' queue leaves them,
/// front first, in queue; returns how many there are, at most few_greater.
/// The queue is kept as a ring whose front moves one step at each "less"
/// entry met; a greater entry joins its back, which is just before its
/// front, so that no entry moves but those after the front.
inline std::int32_t few_queue(const pass_flags &flags, std::int32_t count, std::uint32_t *queue) {
    std::int32_t greater = 0;
    std::int32_t front = 0;
    std::int32_t previous = -1;
    for (std::int32_t w = 0; w * 64 < count; ++w) {
        std::uint64_t bits = ~flags.words[w];
        if (count - w * 64 < 64)
            bits &= (std::uint64_t{1} << (count - w * 64)) - 1;
        for (; bits != 0; bits &= bits - 1) {
            std::int32_t e = w * 64 + std::countr_zero(bits);
            if (greater > 0)
                front =
                    static_cast<std::int32_t>((std::int64_t{front} + (e - previous - 1)) % greater);
            std::copy_backward(queue + front, queue + greater, queue + greater + 1);
            queue[front] = static_cast<std::uint32_t>(e);
            front = (front + 1) % (greater + 1);
            ++greater;
            previous = e;
        }
    }
    if (greater > 0) {
        front = static_cast<std::int32_t>((std::int64_t{front} + (count - previous - 1)) % greater);
        std::rotate(queue, queue + front, queue + greater);
    }
    return greater;
}

/// The exchanges of the pass over range r, with less entries less than the
/// pivot and few others, made without exchanging each entry: the "less"
/// entries end in their own order right after the pivot, each moved down
/// past the others met before it, and the queue of the others follows them.
/// aside holds the others meanwhile, from slot at on; queue their order.
template <typename View>
void shift_pass(View &view, View &aside, std::uint32_t *queue, std::int32_t at, const range &r,
                const pass_flags &flags, std::int32_t less) {
    const std::int32_t base = r.left + 1;
    const std::int32_t count = r.right - r.left;
    const std::int32_t greater = few_queue(flags, count, queue);
    std::int32_t first = count;
    for (std::int32_t k = 0; k < greater; ++k) {
        auto e = static_cast<std::int32_t>(queue[k]);
        view.copy_to(base + e, aside, at + k);
        first = std::min(first, e);
    }
    std::int32_t shift = 0;
    for (std::int32_t e = first; e < count; ++e) {
        if (flags.is_less(e))
            view.copy_to(base + e, view, base + e - shift);
        else
            ++shift;
    }
    for (std::int32_t k = 0; k < greater; ++k)
        aside.copy_to(at + k, view, base + less + k);
}

} // namespace ordering
