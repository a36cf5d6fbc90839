// Views of the entries that the ordering's steps work on: the table's slots,
// the slots with the folded first eight bytes of each key beside them, the
// slots with the rank of each key beside them, and a small range's cached
// keys. Each gives the steps the same operations: the key of a slot, a
// comparison with a pivot's key, exchanges, and the bound that a pass hands
// its upper side.
#pragma once

#include "ordering/rank_words.h"
#include "ordering/ranking.h"
#include "stages/folded_key.h"
#include "stages/rarevad.h"

#include <cstdint>
#include <utility>

namespace ordering {

// ---- Ranges and their lower bounds --------------------------------------------

/// Position 0 is the newline before the text, never an entry.
constexpr std::uint32_t no_bound = 0;

/// A range of slots with what is known of its keys: none is less than
/// bound_key, unless bound is no_bound. A pass hands its right side the
/// pivot as bound (for views of text, the pivot's text position, from which
/// its key can be read again); the left side keeps the bound of the range it
/// came from.
struct range {
    std::int32_t left;
    std::int32_t right;
    std::uint32_t bound;
    folded_key bound_key;
};

inline std::int32_t size_of(const range &r) {
    return r.right - r.left + 1;
}

// ---- Views of the entries -----------------------------------------------------------

/// Fetches the text of the entry prefetch_distance slots after slot i, when
/// that slot lies before end.
inline void prefetch_text(const std::uint32_t *slots, std::int32_t i, std::int32_t end) {
    if (i + prefetch_distance < end)
        __builtin_prefetch(dict_text + slots[i + prefetch_distance]);
}

/// How a pass makes the exchange that its comparison of an entry decides.
/// Where the comparisons come out the same way nearly every time, as they
/// do after an unbalanced pass, a branch that skips the exchange is
/// predicted right and saves its stores (branched); elsewhere the branch
/// would be mispredicted for every other entry, so the exchanges go by
/// words of comparisons, or, in a sweep, both entries are stored, to slots
/// computed from the comparison (stored). Views fetch text ahead only for
/// the comparisons of the second kind.
enum class exchange_form { stored, branched };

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

/// A cached entry: its folded key and its text position.
using cached_entry = keyed_entry;

/// What stands beside the slots of a view that keeps nothing beside them.
struct no_items {};

/// The table's slots with an array beside them, an item for each slot, which
/// moves with its slot: the exchanges of the views that keep one.
template <typename Beside> struct slots_beside {
    using beside_type = Beside;

    std::uint32_t *slots;
    Beside *beside;

    void swap(std::int32_t i, std::int32_t j) {
        std::swap(slots[i], slots[j]);
        std::swap(beside[i], beside[j]);
    }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) {
        exchange_if(swap, slots, i, j);
        exchange_if(swap, beside, i, j);
    }
    void copy_to(std::int32_t i, slots_beside &to, std::int32_t j) const {
        to.slots[j] = slots[i];
        to.beside[j] = beside[i];
    }
};

/// The entries in the table's slots, read straight from the text.
struct table_view {
    std::uint32_t *slots;

    /// Nothing stands beside the slots.
    using beside_type = no_items;
    static table_view over(std::uint32_t *slots, no_items *) { return {slots}; }
    static constexpr bool on_caches = true;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t bound(std::int32_t i) const { return slots[i]; }
    static folded_key bound_key(std::uint32_t bound) { return key_at(bound); }
    bool less(std::int32_t i, const folded_key &pivot) const { return less_than(slots[i], pivot); }
    void swap(std::int32_t i, std::int32_t j) { std::swap(slots[i], slots[j]); }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) { exchange_if(swap, slots, i, j); }
    void copy_to(std::int32_t i, table_view &to, std::int32_t j) const { to.slots[j] = slots[i]; }
    /// Puts entry e, as a cache holds it, in slot i.
    void take(std::int32_t i, const cached_entry &e) { slots[i] = e.entry; }
    template <exchange_form> void prefetch(std::int32_t i, const folded_key &) const {
        __builtin_prefetch(dict_text + slots[i]);
    }
    /// The table's slots of the count entries from left, as order_by_ranks
    /// takes them.
    std::uint32_t *table_slots(std::int32_t left, std::int32_t) { return slots + left; }
    /// Takes the entries back after their slots were reordered.
    void reload(std::int32_t, std::int32_t) {}
};

/// The table's slots with the folded first eight bytes of each entry's key,
/// its head, beside them: most comparisons of a pass then read both arrays
/// in order, and the text only where the first eight bytes tie. With
/// fetch_ties, the text of those entries is fetched ahead (see prefetch).
template <bool fetch_ties> struct headed_view : slots_beside<std::uint64_t> {
    static headed_view over(std::uint32_t *slots, std::uint64_t *heads) { return {{slots, heads}}; }
    static constexpr bool on_caches = true;

    folded_key key(std::int32_t i) const { return key_at(slots[i]); }
    std::uint32_t bound(std::int32_t i) const { return slots[i]; }
    static folded_key bound_key(std::uint32_t bound) { return key_at(bound); }
    bool less(std::int32_t i, const folded_key &pivot) const {
        std::uint64_t head = beside[i];
        if (head != pivot.head) [[likely]]
            return head < pivot.head;
        std::uint64_t middle = folded_word_at(slots[i], 8);
        if (middle != pivot.middle)
            return middle < pivot.middle;
        return folded_tail_at(slots[i]) < pivot.tail;
    }
    void take(std::int32_t i, const cached_entry &e) {
        slots[i] = e.entry;
        beside[i] = e.head;
    }
    /// Fetches the text of slot i when its head ties with the pivot's, as
    /// its comparison will then read it; otherwise the head itself, which
    /// is at hand, so that choosing the address costs no branch. Only where
    /// the comparisons split and the text is larger than the processor's
    /// caches: in passes that come out one way the fetches are wasted, and
    /// a text the caches hold needs none.
    template <exchange_form form> void prefetch(std::int32_t i, const folded_key &pivot) const {
        if constexpr (fetch_ties && form == exchange_form::stored) {
            const void *text = dict_text + slots[i] + 8;
            const void *head = beside + i;
            __builtin_prefetch(beside[i] == pivot.head ? text : head);
        }
    }
    std::uint32_t *table_slots(std::int32_t left, std::int32_t) { return slots + left; }
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i) {
            prefetch_text(slots, i, left + count);
            beside[i] = folded_word_at(slots[i], 0);
        }
    }
};

/// The table's slots with the rank of each entry's key beside them, in
/// ranks (the count of entries with smaller keys): a comparison reads ranks
/// only, never the text. A key here is a rank, in a folded key's head with
/// the other parts zero, so that the steps compare keys and bounds as on
/// the other views; a bound is a rank plus one, since no_bound is 0.
struct ranked_view : slots_beside<std::uint32_t> {
    static ranked_view over(std::uint32_t *slots, std::uint32_t *ranks) { return {{slots, ranks}}; }
    /// Ranges stay on the table: its entries are as small as a cache's
    /// would be, and a cache would read the text.
    static constexpr bool on_caches = false;

    folded_key key(std::int32_t i) const { return {beside[i], 0, 0}; }
    std::uint32_t bound(std::int32_t i) const { return beside[i] + 1; }
    static folded_key bound_key(std::uint32_t bound) { return {bound - 1, 0, 0}; }
    bool less(std::int32_t i, const folded_key &pivot) const { return beside[i] < pivot.head; }
    /// Bit k set when the entry at slot first + k, k below count, is less.
    std::uint64_t less_bits(std::int32_t first, std::int32_t count, const folded_key &pivot) const {
        return ranks_below(beside + first, count, static_cast<std::uint32_t>(pivot.head));
    }
    template <exchange_form> void prefetch(std::int32_t, const folded_key &) const {}
    std::uint32_t *table_slots(std::int32_t left, std::int32_t) { return slots + left; }
    /// After order_by_ranks the range is in its final order, and its ranks,
    /// left where they were, are never compared again.
    void reload(std::int32_t, std::int32_t) {}
};

/// Entries of a view's own, entry i belonging in the table's slot table[i],
/// with its text position in the member position: their exchanges, and
/// their positions put in the table for order_by_ranks.
template <typename Entry, std::uint32_t Entry::*position> struct entries_by_table {
    Entry *entries;
    std::uint32_t *table;

    void swap(std::int32_t i, std::int32_t j) { std::swap(entries[i], entries[j]); }
    void swap_if(bool swap, std::int32_t i, std::int32_t j) { exchange_if(swap, entries, i, j); }
    std::uint32_t *table_slots(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i)
            table[i] = entries[i].*position;
        return table + left;
    }
};

/// The table's entries packed with their key's rank, for a sort on one
/// thread or a few, without the level passes: a comparison reads one entry
/// and an exchange moves two, each a single word. A key and a bound are as
/// on ranked_view. The positions go back to the table when the sort is done.
struct packed_view : entries_by_table<packed_entry, &packed_entry::position> {
    static constexpr bool on_caches = false;

    folded_key key(std::int32_t i) const { return {entries[i].rank, 0, 0}; }
    std::uint32_t bound(std::int32_t i) const { return entries[i].rank + 1; }
    static folded_key bound_key(std::uint32_t bound) { return {bound - 1, 0, 0}; }
    bool less(std::int32_t i, const folded_key &pivot) const {
        return entries[i].rank < pivot.head;
    }
    /// Bit k set when the entry at slot first + k, k below count, is less.
    std::uint64_t less_bits(std::int32_t first, std::int32_t count, const folded_key &pivot) const {
        return ranks_below(entries + first, count, static_cast<std::uint32_t>(pivot.head));
    }
    template <exchange_form> void prefetch(std::int32_t, const folded_key &) const {}
    /// After order_by_ranks the range is in its final order: its positions
    /// come back, and its ranks, left where they were, are never compared
    /// again.
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i)
            entries[i].position = table[i];
    }
};

/// A small range's entries with their folded keys: the scattered reads of
/// the text happen once per entry instead of once per comparison. Entry i
/// belongs in the table's slot table[i].
struct cached_view : entries_by_table<cached_entry, &cached_entry::entry> {
    folded_key key(std::int32_t i) const { return entries[i].key(); }
    std::uint32_t bound(std::int32_t i) const { return entries[i].entry; }
    bool less(std::int32_t i, const folded_key &pivot) const { return key_less(entries[i], pivot); }
    template <exchange_form> void prefetch(std::int32_t, const folded_key &) const {}
    void reload(std::int32_t left, std::int32_t count) {
        for (std::int32_t i = left; i < left + count; ++i) {
            prefetch_text(table, i, left + count);
            entries[i] = keyed_entry_at(table[i], table[i]);
        }
    }
};

} // namespace ordering
