// The rank of every entry's whole folded key, computed once before the
// ordering's passes: the count of entries whose keys are less. Equal keys
// get equal ranks, so a pass that compares ranks makes exactly the
// exchanges that comparing the keys would.
#pragma once

#include "folded_key.h"
#include "work_queue.h"

#include <cstddef>
#include <cstdint>

/// A folded key and the entry it belongs to, in 24 bytes.
struct keyed_entry {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint32_t tail;
    std::uint32_t entry;
};

inline folded_key key_of_entry(const keyed_entry &e) {
    return {e.head, e.middle, e.tail};
}

inline bool key_before(const keyed_entry &a, const keyed_entry &b) {
    return key_less(key_of_entry(a), key_of_entry(b));
}

inline bool same_key(const keyed_entry &a, const keyed_entry &b) {
    return a.head == b.head && a.middle == b.middle && a.tail == b.tail;
}

/// The memory that rank_entries works in: a slot number for every slot from
/// 0 to the last one ranked, and for each of the queue's threads a bucket of
/// bucket_capacity keyed entries (at least smallest_bucket).
struct rank_memory {
    std::uint32_t *order;
    keyed_entry *const *buckets;
    std::size_t bucket_capacity;
};

inline constexpr std::size_t smallest_bucket = 1 << 12;

/// Sets words[i], for the slots left to right of index_table, both included,
/// to the rank of the entry's key shifted 32 bits up, with its position in
/// the low half; on the queue's threads. False, with words unspecified, when
/// its small tables cannot be had.
bool rank_entries(std::uint64_t *words, const rank_memory &memory, std::int32_t left,
                  std::int32_t right, work_queue &queue);
