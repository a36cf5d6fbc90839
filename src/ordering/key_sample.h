// A sample of the keys of a range of the table's slots, spread evenly over
// it and sorted: what ranking cuts its buckets by, and what tells whether
// the keys' heads tie often.
#pragma once

#include "platform/work_queue.h"
#include "stages/folded_key.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// The folded key of the entry in slot, with the slot as its entry.
inline keyed_entry keyed_slot(std::uint32_t slot) {
    return keyed_entry_at(index_table[slot], slot);
}

/// The keys of sampled slots spread evenly over left to right, in key order
/// (all of them where the range holds no more than sampled).
std::vector<keyed_entry> sorted_sample(std::int32_t left, std::int32_t right, std::size_t sampled);

/// The same, read and sorted in parts on the queue's threads, and the parts
/// then merged a pair at a time.
std::vector<keyed_entry> sorted_sample(std::int32_t left, std::int32_t right, std::size_t sampled,
                                       work_queue &queue);
