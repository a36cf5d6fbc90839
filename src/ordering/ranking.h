// The rank of every entry's whole folded key, taken once before the
// ordering's passes where the keys' first eight bytes tie often: a pass that
// compares ranks makes exactly the exchanges that comparing the keys makes,
// without reading the text.
#pragma once

#include "platform/work_queue.h"

#include <cstddef>
#include <cstdint>

/// Whether the keys of the slots left to right of the table tie in their
/// first eight bytes often: at least half of a sample of keys spread over
/// the slots, sorted, each against the next.
bool heads_tie_often(std::int32_t left, std::int32_t right);

namespace ordering {
class sort_budget;
}

// Where ranking keeps each slot's rank, and its list of the slots bucket by
// bucket (right - left + 1 places from 0): in arrays of their own, for the
// level passes, or in the two halves of packed entries, for a sort on few
// threads.

struct rank_arrays {
    std::uint32_t *ranks;
    std::uint32_t *order;

    std::uint32_t &rank(std::size_t slot) const { return ranks[slot]; }
    std::uint32_t &listed(std::size_t place) const { return order[place]; }
};

/// An entry as a sort on few threads moves it, in one word: its key's rank
/// and its text position. While the keys are ranked, the positions hold the
/// ranking's list of slots instead.
struct packed_entry {
    std::uint32_t position;
    std::uint32_t rank;
};

struct rank_halves {
    packed_entry *entries;

    std::uint32_t &rank(std::size_t slot) const { return entries[slot].rank; }
    std::uint32_t &listed(std::size_t place) const { return entries[place].position; }
};

/// Sets the rank of each slot i from left to right of the table in store to
/// the count of entries of those slots whose keys are less than slot i's,
/// on the queue's threads. Its scratch (ranking_scratch) is lent by budget
/// and given back before it returns. False, with the ranks unspecified,
/// when the scratch or the small tables it needs cannot be had.
template <typename Store>
bool rank_entries(const Store &store, std::int32_t left, std::int32_t right, work_queue &queue,
                  ordering::sort_budget &budget);

/// The small tables that rank_entries takes beside its store and its
/// scratch, for count slots on threads threads: freed when it returns, but
/// perhaps kept by the allocator for the rest of the run.
std::size_t ranking_room(unsigned threads, std::size_t count);

/// The scratch that rank_entries borrows from the budget for count slots on
/// threads threads: the threads' rooms for ranking a bucket and the parts'
/// counts of each bucket.
std::size_t ranking_scratch(unsigned threads, std::size_t count);
