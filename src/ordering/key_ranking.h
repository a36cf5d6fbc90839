// The keys' ranks taken before the level passes, in arrays of their own.
#pragma once

#include "ordering/entry_views.h"
#include "ordering/sort_budget.h"
#include "platform/work_queue.h"

#include <cstdint>

namespace ordering {

/// The keys' ranks: an array lent for them, the list of slots that ranking
/// used and leaves for the level passes' spare copy, and ranking's own room,
/// kept out of the budget for the rest of the sort since the allocator may
/// keep it.
struct key_ranking {
    lent<std::uint32_t> ranks;
    lent<std::uint32_t> used_slots;
    held_bytes room;
};

/// The bytes that the ranks of whole's slots on threads threads need lent
/// beyond ranking's room: the ranks and ranking's list of slots, and then
/// the larger of ranking's scratch and the level passes' flags and spare
/// copy, whose slots are that list.
std::size_t ranks_bytes(const range &whole, unsigned threads);

/// The rank of the key of each of whole's slots, for the level passes, where
/// the budget holds the ranks, ranking's own room, and then either ranking's
/// scratch or a spare copy of slots and ranks for the level passes (without
/// which ranks lose what they gain); no ranks otherwise.
key_ranking take_ranks(const range &whole, work_queue &queue, sort_budget &budget);

} // namespace ordering
