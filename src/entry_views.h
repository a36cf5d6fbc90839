// Views of the entries that the ordering's steps work on: the table's slots,
// the slots with the folded first eight bytes of each key beside them, a
// small range's cached keys, and words that pair each position with the
// rank of its whole key. Each gives the steps the same operations: the key
// of a slot, a comparison with a pivot's key, exchanges, and the way a range
// is handed to rank mode.
#pragma once

#include "folded_key.h"
#include "rank_order.h"
#include "rarevad.h"

#include <cstdint>
#include <utility>

namespace ordering {

// ---- Ranges and their lower bounds --------------------------------------------

/// A bound's tag: nonzero for a bound, which the view that made it can turn
/// back into the bound's key. For the views on text it is the bound entry's
/// position, never 0, which is the newline before the text.
constexpr std::uint32_t no_bound = 0;

/// A range of slots of a view with what is known of its keys: none is less
/// than bound_key, unless bound is no_bound; bound is bound_key's tag. A pass
/// hands its right side the pivot as bound; the left side keeps the bound of
/// the range it came from.
template <typename View> struct range {
    std::int32_t left;
    std::int32_t right;
    std::uint32_t bound;
    typename View::key_type bound_key;
};

template <typename View> std::int32_t size_of(const range<View> &r) {
    return r.right - r.left + 1;
}

// ---- Views of the entries -----------------------------------------------------------

/// How far ahead of a loop over slots the text of a slot is fetched.
constexpr std::int32_t prefetch_distance = 16;

/// Fetches the text of the entry prefetch_distance slots after slot i, when
/// that slot lies before end.
inline void prefetch_text(const std::uint32_t *slots, std::int32_t i, std::int32_t end) {
    if (i + prefetch_distance < end)
        __builtin_prefetch(dict_text + slots[i + prefetch_distance]);
}

/// Exchanges items i and j of a when swap is set. Both items are stored
/// either way, each to an address computed from swap, so that no branch is
/// left for the processor to mispredict for every other entry of a pass.
template <typename T> inline void exchange_if(bool swap, T *a, std::int32_t i, std::int32_t j) {
    T x = a[i];
    T y = a[j];
    std::int32_t d = (j - i) & -static_cast<std::int32_t>(swap);
    a[i + d] = x; // to j when swapping
    a[j - d] = y; // to i when swapping
}

/// The entries in the table's slots, read straight from the text.
struct table_view {
    using key_type = folded_key;
    std::uint32_t *slots;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t position(std::int32_t i) const { return slots[i]; }
    std::uint32_t tag(std::int32_t i) const { return slots[i]; }
    static folded_key key_of_tag(std::uint32_t tag) { return key_at(tag); }
    bool less(std::int32_t i, const folded_key &pivot) const { return less_than(slots[i], pivot); }
    void swap(std::int32_t i, std::int32_t j) { std::swap(slots[i], slots[j]); }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) { exchange_if(swap, slots, i, j); }
    void copy_to(std::int32_t i, table_view &to, std::int32_t j) const { to.slots[j] = slots[i]; }
    /// Fetches ahead what comparing slot i with pivot will read.
    void prefetch(std::int32_t i, const folded_key &) const {
        __builtin_prefetch(dict_text + slots[i]);
    }
    /// Orders the count entries from left by rank mode; false, with them
    /// unchanged, when it cannot.
    bool order_by_ranks(std::int32_t left, std::int32_t count) {
        return ::order_by_ranks(slots + left, static_cast<std::size_t>(count));
    }
};

/// The table's slots with the folded first eight bytes of each entry's key
/// beside them, in heads: most comparisons of a pass then read both arrays
/// in order, and the text only where the first eight bytes tie.
struct headed_view {
    using key_type = folded_key;
    std::uint32_t *slots;
    std::uint64_t *heads;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t position(std::int32_t i) const { return slots[i]; }
    std::uint32_t tag(std::int32_t i) const { return slots[i]; }
    static folded_key key_of_tag(std::uint32_t tag) { return key_at(tag); }
    bool less(std::int32_t i, const folded_key &pivot) const {
        std::uint64_t head = heads[i];
        if (head != pivot.head) [[likely]]
            return head < pivot.head;
        std::uint64_t middle = folded_word_at(slots[i], 8);
        if (middle != pivot.middle)
            return middle < pivot.middle;
        return folded_tail_at(slots[i]) < pivot.tail;
    }
    void swap(std::int32_t i, std::int32_t j) {
        std::swap(slots[i], slots[j]);
        std::swap(heads[i], heads[j]);
    }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) {
        exchange_if(swap, slots, i, j);
        exchange_if(swap, heads, i, j);
    }
    void copy_to(std::int32_t i, headed_view &to, std::int32_t j) const {
        to.slots[j] = slots[i];
        to.heads[j] = heads[i];
    }
    /// Only a slot whose head ties with the pivot's reads the text.
    void prefetch(std::int32_t i, const folded_key &pivot) const {
        if (heads[i] == pivot.head)
            __builtin_prefetch(dict_text + slots[i] + 8);
    }
    bool order_by_ranks(std::int32_t left, std::int32_t count) {
        if (!::order_by_ranks(slots + left, static_cast<std::size_t>(count)))
            return false;
        reload(left, count);
        return true;
    }
    /// Takes the heads of count entries from left from their slots.
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i) {
            prefetch_text(slots, i, left + count);
            heads[i] = folded_word_at(slots[i], 0);
        }
    }
};

struct cached_entry {
    folded_key key;
    std::uint32_t position;
};

/// A small range's entries with their folded keys: the scattered reads of
/// the text happen once per entry instead of once per comparison. Entry i
/// belongs in the table's slot table[i].
struct cached_view {
    using key_type = folded_key;
    cached_entry *entries;
    std::uint32_t *table;

    folded_key key(std::int32_t i) const { return entries[i].key; }
    std::uint32_t position(std::int32_t i) const { return entries[i].position; }
    std::uint32_t tag(std::int32_t i) const { return entries[i].position; }
    static folded_key key_of_tag(std::uint32_t tag) { return key_at(tag); }
    bool less(std::int32_t i, const folded_key &pivot) const {
        return key_less(entries[i].key, pivot);
    }
    void swap(std::int32_t i, std::int32_t j) { std::swap(entries[i], entries[j]); }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) { exchange_if(swap, entries, i, j); }
    void prefetch(std::int32_t, const folded_key &) const {}
    bool order_by_ranks(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i)
            table[i] = entries[i].position;
        if (!::order_by_ranks(table + left, static_cast<std::size_t>(count)))
            return false;
        reload(left, count);
        return true;
    }
    /// Takes the entries of count table slots from left into the cache.
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i) {
            prefetch_text(table, i, left + count);
            entries[i] = {key_at(table[i]), table[i]};
        }
    }
};

/// Words that pair each entry's position, in the low half, with the rank of
/// its whole key above it: the count of entries whose keys are less, so that
/// equal keys have equal ranks and one integer compare orders two keys. A
/// key is the word of its rank and position 0.
struct ranked_view {
    using key_type = std::uint64_t;
    std::uint64_t *words;

    static constexpr std::uint64_t rank_bits = ~std::uint64_t{0} << 32;

    std::uint64_t key(std::int32_t i) const { return words[i] & rank_bits; }
    std::uint32_t position(std::int32_t i) const { return static_cast<std::uint32_t>(words[i]); }
    /// A bound's tag is its rank plus one.
    std::uint32_t tag(std::int32_t i) const {
        return static_cast<std::uint32_t>(words[i] >> 32) + 1;
    }
    static std::uint64_t key_of_tag(std::uint32_t tag) { return std::uint64_t{tag - 1} << 32; }
    bool less(std::int32_t i, std::uint64_t pivot) const { return words[i] < pivot; }
    void swap(std::int32_t i, std::int32_t j) { std::swap(words[i], words[j]); }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) { exchange_if(swap, words, i, j); }
    void copy_to(std::int32_t i, ranked_view &to, std::int32_t j) const { to.words[j] = words[i]; }
    void prefetch(std::int32_t, std::uint64_t) const {}
    bool order_by_ranks(std::int32_t left, std::int32_t count) {
        return order_ranked_words(words + left, static_cast<std::size_t>(count));
    }
};

} // namespace ordering
