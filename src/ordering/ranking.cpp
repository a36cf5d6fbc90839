// Ranks of the entries' keys by a sample sort. A sample of the keys cuts
// the keys into buckets of about equal size, with a bucket of its own for
// each key of the cuts, which needs no sorting: a key that fills much of the
// text fills such a bucket. Every slot is counted into its bucket and then
// listed there, and each bucket is ranked on its own, on a thread's copy of
// its keys: repeated texts are merged first, so that each distinct text is
// folded and sorted once. A key's rank is the count of entries in the buckets before
// its own plus the count of smaller keys in its bucket.
#include "ordering/ranking.h"

#include "ordering/key_order.h"
#include "ordering/key_sample.h"
#include "ordering/sort_budget.h"
#include "stages/folded_key.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

/// The buckets hold from the first to the second of these entries each:
/// as many as a core's own cache holds with room to spare, as a bucket's
/// fixed costs (its hash table cleared, its keys ordered, the cuts that a
/// key's bucket is found among) fall with their number, but few enough
/// that each thread has about buckets_per_thread of them to rank. The
/// sample holds oversampling keys for each bucket.
constexpr std::size_t smallest_bucket = 1 << 12;
constexpr std::size_t largest_bucket = 1 << 14;
constexpr std::size_t buckets_per_thread = 64;
constexpr std::size_t most_bounds = 1 << 15;
constexpr std::size_t oversampling = 8;
/// The slots are cut into this many parts for each thread, for an even share.
constexpr unsigned parts_per_thread = 4;

/// The keys' first 16 bits index the first step of finding a bucket.
constexpr int prefix_shift = 48;
constexpr std::size_t prefixes = std::size_t{1} << 16;

/// The sample that judges how often heads tie, and the share of its
/// neighbours that must tie: on texts that the caches hold, ranking paid
/// where nearly all did (a few words repeated) and cost where a third did.
constexpr std::size_t tie_sample = 1 << 10;
constexpr std::size_t ties_wanted = tie_sample / 2;

/// A prefix with at most this many bounds has them counted, not searched.
constexpr std::size_t counted_window = 8;

/// The keys that cut the buckets, in order, each once. Bucket 2j holds the
/// keys between bounds[j - 1] and bounds[j], bucket 2j + 1 the keys equal to
/// bounds[j]. below[p] counts the bounds whose first 16 bits are less than
/// p, so that a key's bucket is looked for among the bounds that share them.
struct bucket_bounds {
    std::vector<keyed_entry> bounds;
    /// Of the bounds, packed for the search, then counted_window of the
    /// largest head.
    std::vector<std::uint64_t> heads;
    std::vector<std::uint32_t> below;

    std::size_t buckets() const { return 2 * bounds.size() + 1; }
    static bool holds_one_key(std::size_t bucket) { return bucket % 2 == 1; }
    /// The bounds whose heads are less than head, found without a branch to
    /// mispredict: keys fall between bounds at random. Most prefixes have
    /// few bounds: those are counted over a window of fixed width, whose
    /// heads past the prefix's are larger than any head of it (the last
    /// prefix's are followed by the largest heads), so that the loop runs
    /// the same way for every key; a halving search of as many steps as the
    /// prefix's bounds need ended in a mispredicted branch for most keys.
    std::size_t heads_below(std::uint64_t head) const {
        std::size_t prefix = head >> prefix_shift;
        const std::uint64_t *base = heads.data() + below[prefix];
        std::size_t n = below[prefix + 1] - below[prefix];
        if (n <= counted_window) {
            std::size_t less = 0;
            for (std::size_t k = 0; k < counted_window; ++k)
                less += base[k] < head;
            return below[prefix] + less;
        }
        while (n > 1) {
            std::size_t half = n / 2;
            base = base[half] < head ? base + half : base;
            n -= half;
        }
        return static_cast<std::size_t>(base - heads.data()) + (n == 1 && *base < head);
    }
    /// The bucket of the key at a text position, folding the rest of the key
    /// only where a bound shares its head: elsewhere the head decides.
    std::uint32_t bucket_at(std::uint32_t position) const {
        std::uint64_t head = folded_word_at(position, 0);
        std::size_t after = heads_below(head);
        if (after < bounds.size() && heads[after] == head)
            return bucket_among_ties(keyed_entry_at(position, 0), after);
        return static_cast<std::uint32_t>(2 * after);
    }
    /// The bucket of key, whose head the bounds from bounds[after] on share:
    /// they are told apart by their whole keys.
    std::uint32_t bucket_among_ties(const keyed_entry &key, std::size_t after) const {
        auto tied = bounds.begin() + static_cast<std::ptrdiff_t>(after);
        auto prefix_end = bounds.begin() + below[(key.head >> prefix_shift) + 1];
        auto a = static_cast<std::uint32_t>(std::upper_bound(tied, prefix_end, key, keyed_less) -
                                            bounds.begin());
        return a > 0 && bounds[a - 1].key() == key.key() ? 2 * a - 1 : 2 * a;
    }
};

/// The size of the buckets of a ranking, and of a thread's room for one.
struct bucket_sizes {
    std::size_t average;

    /// A bucket of up to entries() entries is ranked on a thread's room; a
    /// larger one, which a sample leaves rarely, is sorted on its list of
    /// slots.
    std::size_t entries() const { return 4 * average; }
    std::size_t places() const { return 2 * entries(); } // a power of two
    /// The words of scratch a thread's room takes besides its distinct texts.
    std::size_t words() const { return 2 * entries() + places(); }
};

/// The buckets of ranking count slots on threads threads.
bucket_sizes sizes_for(unsigned threads, std::size_t count) {
    std::size_t share = count / (std::size_t{threads} * buckets_per_thread);
    return {std::bit_floor(std::clamp(share, smallest_bucket, largest_bucket))};
}

/// The bounds of a sample sort of count slots.
std::size_t bounds_for(const bucket_sizes &sizes, std::size_t count) {
    return std::clamp<std::size_t>(count / sizes.average, 1, most_bounds);
}

/// The most entries of the small tables that ranking count slots takes
/// from the heap: the sample, the bounds cut from it (each with its head),
/// the counts of bounds below each prefix, and each bucket's first place.
struct bound_tables {
    std::size_t sample;
    std::size_t bounds;
    std::size_t below;
    std::size_t starts;
};

bound_tables tables_for(const bucket_sizes &sizes, std::size_t count) {
    std::size_t bounds = bounds_for(sizes, count);
    return {bounds * oversampling, bounds, prefixes + 1, 2 * bounds + 2};
}

bucket_bounds choose_bounds(std::int32_t left, std::int32_t right, const bucket_sizes &sizes,
                            work_queue &queue) {
    const bound_tables most = tables_for(sizes, static_cast<std::size_t>(right - left) + 1);
    std::vector<keyed_entry> sample = sorted_sample(left, right, most.sample, queue);
    bucket_bounds cut;
    cut.bounds.reserve(most.bounds);
    cut.heads.reserve(most.bounds + counted_window);
    for (std::size_t k = oversampling; k < sample.size(); k += oversampling)
        cut.bounds.push_back(sample[k]);
    auto same = [](const keyed_entry &a, const keyed_entry &b) { return a.key() == b.key(); };
    cut.bounds.erase(std::unique(cut.bounds.begin(), cut.bounds.end(), same), cut.bounds.end());
    cut.below.resize(most.below);
    std::uint32_t below = 0;
    for (std::size_t prefix = 0; prefix < prefixes; ++prefix) {
        while (below < cut.bounds.size() && cut.bounds[below].head >> prefix_shift < prefix)
            ++below;
        cut.below[prefix] = below;
    }
    cut.below[prefixes] = static_cast<std::uint32_t>(cut.bounds.size());
    for (const keyed_entry &bound : cut.bounds)
        cut.heads.push_back(bound.head);
    cut.heads.insert(cut.heads.end(), counted_window, ~std::uint64_t{0});
    return cut;
}

/// Slots left to right cut into parts of about equal size.
struct slot_parts {
    std::int32_t left;
    std::int32_t count;
    std::size_t parts;

    std::int32_t first(std::size_t part) const {
        return left + static_cast<std::int32_t>(static_cast<std::uint64_t>(count) * part / parts);
    }
};

/// A bucket's slots are fetched this far ahead, their texts half as far.
constexpr std::size_t slot_ahead = std::size_t{2} * prefetch_distance;

/// A thread's room for ranking a bucket: its distinct texts with their
/// counts, which distinct text each entry has, and a hash table from texts
/// to distinct texts. Every thread's is carved from one scratch array taken
/// from the sort's budget before the ranking and given back after it.
struct bucket_room {
    keyed_entry *distinct; // entry: the distinct text's number
    std::uint32_t *counts;
    std::uint32_t *which;
    std::uint32_t *table;
    std::size_t entries;    // the most entries of a bucket it holds
    std::uint32_t keys = 0; // distinct texts so far
};

constexpr std::uint32_t empty_place = ~std::uint32_t{0};

std::uint64_t key_hash(const keyed_entry &k) {
    std::uint64_t h = (k.head ^ (k.middle * 0x9E3779B97F4A7C15ull)) + k.tail;
    return (h ^ h >> 29) * 0xBF58476D1CE4E5B9ull;
}

/// The 20 bytes of the key of the entry at position as they stand in the
/// text, unfolded and in the machine's own byte order, in the parts of a
/// keyed entry. Equal texts fold to equal keys, so repeated keys can be
/// merged on their texts, and each distinct text put in byte order and
/// folded once.
keyed_entry text_at(std::uint32_t position) {
    const unsigned char *bytes = dict_text + position;
    keyed_entry text{};
    std::memcpy(&text.head, bytes, sizeof text.head);
    std::memcpy(&text.middle, bytes + 8, sizeof text.middle);
    std::memcpy(&text.tail, bytes + 16, sizeof text.tail);
    return text;
}

/// The folded key of a text as text_at gives it, entry kept.
keyed_entry folded(const keyed_entry &text) {
    constexpr int tail_shift = 32;
    std::uint64_t tail = std::uint64_t{in_byte_order(text.tail)} << tail_shift;
    return {fold_word(in_byte_order(text.head)), fold_word(in_byte_order(text.middle)),
            static_cast<std::uint32_t>(fold_word(tail) >> tail_shift), text.entry};
}

/// The number of key's distinct text in room, which it becomes when new.
std::uint32_t distinct_key(bucket_room &room, const keyed_entry &key, std::size_t mask) {
    std::size_t place = key_hash(key) >> 20 & mask;
    while (room.table[place] != empty_place && room.distinct[room.table[place]].key() != key.key())
        place = (place + 1) & mask;
    if (room.table[place] == empty_place) {
        std::uint32_t d = room.keys++;
        room.table[place] = d;
        room.distinct[d] = {key.head, key.middle, key.tail, d};
        room.counts[d] = 0;
    }
    return room.table[place];
}

/// Ranks the size slots of a bucket listed in store from place first on,
/// whose first rank is first, on room: repeated texts are merged as they
/// are read, so that each distinct text is folded and sorted once; texts
/// that fold to the same key (capitals, katakana) meet in the sort.
template <typename Store>
void rank_bucket(const Store &store, std::size_t size, std::uint32_t first, bucket_room &room) {
    const std::size_t places = std::bit_ceil(2 * size);
    std::fill_n(room.table, places, empty_place);
    room.keys = 0;
    auto listed = [&](std::size_t k) { return store.listed(first + k); };
    // The slots are scattered over the table, and their texts over the text:
    // each slot is fetched ahead of its text, which is fetched ahead of use.
    for (std::size_t k = 0; k < size; ++k) {
        if (k + slot_ahead < size)
            __builtin_prefetch(index_table + listed(k + slot_ahead));
        if (k + prefetch_distance < size)
            prefetch_key(index_table[listed(k + prefetch_distance)]);
        std::uint32_t d = distinct_key(room, text_at(index_table[listed(k)]), places - 1);
        room.which[k] = d;
        ++room.counts[d];
    }
    for (std::uint32_t d = 0; d < room.keys; ++d)
        room.distinct[d] = folded(room.distinct[d]);
    // The hash table is done with: its room takes the keys' order.
    std::uint32_t *order = room.table;
    order_keys(room.distinct, room.keys, order, room.table + room.entries);
    // counts[d] becomes the rank of distinct text d: that of the first text
    // of its key.
    std::uint32_t rank = first;
    std::uint32_t key_rank = first;
    for (std::uint32_t k = 0; k < room.keys; ++k) {
        if (k == 0 || room.distinct[order[k]].key() != room.distinct[order[k - 1]].key())
            key_rank = rank;
        rank += std::exchange(room.counts[order[k]], key_rank);
    }
    for (std::size_t k = 0; k < size; ++k)
        store.rank(listed(k)) = room.counts[room.which[k]];
}

/// Ranks a bucket too large for a room, listed as for rank_bucket, by
/// sorting a copy of its list of slots on keys read from the text.
template <typename Store>
void rank_large_bucket(const Store &store, std::size_t size, std::uint32_t first) {
    std::vector<std::uint32_t> order(size);
    for (std::size_t k = 0; k < size; ++k)
        order[k] = store.listed(first + k);
    std::sort(order.begin(), order.end(), [](std::uint32_t a, std::uint32_t b) {
        return key_less(keyed_slot(a), keyed_slot(b));
    });
    std::uint32_t rank = first;
    for (std::size_t k = 0; k < size; ++k) {
        if (k > 0 && keyed_slot(order[k - 1]).key() != keyed_slot(order[k]).key())
            rank = first + static_cast<std::uint32_t>(k);
        store.rank(order[k]) = rank;
    }
}

} // namespace

bool heads_tie_often(std::int32_t left, std::int32_t right) {
    if (right - left + 1 < static_cast<std::int32_t>(tie_sample))
        return false;
    std::vector<keyed_entry> sample = sorted_sample(left, right, tie_sample);
    std::size_t ties = 0;
    for (std::size_t k = 1; k < sample.size(); ++k)
        ties += sample[k - 1].head == sample[k].head;
    return ties >= ties_wanted;
}

namespace {

/// The parts that count's slots are cut into on threads threads.
std::size_t parts_for(unsigned threads, std::size_t count) {
    return std::min<std::size_t>(std::size_t{threads} * parts_per_thread, count);
}

/// The scratch of ranking count slots on threads threads: each thread's
/// distinct texts, and words for each part's counts of each bucket and for
/// the rest of each thread's room.
struct scratch_size {
    std::size_t keys;
    std::size_t words;
};

scratch_size scratch_for(unsigned threads, std::size_t count) {
    const bucket_sizes sizes = sizes_for(threads, count);
    return {threads * sizes.entries(),
            parts_for(threads, count) * (2 * bounds_for(sizes, count) + 1) +
                threads * sizes.words()};
}

} // namespace

template <typename Store>
bool rank_entries(const Store &store, std::int32_t left, std::int32_t right, work_queue &queue,
                  ordering::sort_budget &budget) {
    const auto count = static_cast<std::size_t>(right - left) + 1;
    const unsigned threads = queue.threads();
    const scratch_size scratch = scratch_for(threads, count);
    ordering::lent<keyed_entry> keys = budget.take<keyed_entry>(scratch.keys);
    ordering::lent<std::uint32_t> words = budget.take<std::uint32_t>(scratch.words);
    if (keys == nullptr || words == nullptr)
        return false;
    try {
        const bucket_sizes sizes = sizes_for(threads, count);
        bucket_bounds cut = choose_bounds(left, right, sizes, queue);
        const std::size_t buckets = cut.buckets();
        slot_parts parts{left, right - left + 1, parts_for(threads, count)};
        const std::size_t room_entries = sizes.entries();
        std::uint32_t *counts = words.get() + threads * sizes.words();
        std::vector<bucket_room> rooms;
        rooms.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            std::uint32_t *room = words.get() + t * sizes.words();
            rooms.push_back({keys.get() + t * room_entries, room, room + room_entries,
                             room + 2 * room_entries, room_entries});
        }
        // Each slot's bucket stands in its rank until the bucket is ranked.
        queue.for_each(parts.parts, [&](std::size_t part, unsigned) {
            std::uint32_t *count = counts + part * buckets;
            std::fill_n(count, buckets, 0);
            std::int32_t end = parts.first(part + 1);
            for (std::int32_t i = parts.first(part); i < end; ++i) {
                std::uint32_t bucket = cut.bucket_at(index_table[i]);
                store.rank(static_cast<std::size_t>(i)) = bucket;
                ++count[bucket];
            }
        });
        // The counts become each part's next place in each bucket's list.
        std::vector<std::uint32_t> starts(buckets + 1);
        std::uint32_t placed = 0;
        for (std::size_t b = 0; b < buckets; ++b) {
            starts[b] = placed;
            for (std::size_t part = 0; part < parts.parts; ++part)
                placed += std::exchange(counts[part * buckets + b], placed);
        }
        starts[buckets] = placed;
        queue.for_each(parts.parts, [&](std::size_t part, unsigned) {
            std::uint32_t *next = counts + part * buckets;
            std::int32_t end = parts.first(part + 1);
            for (std::int32_t i = parts.first(part); i < end; ++i)
                store.listed(next[store.rank(static_cast<std::size_t>(i))]++) =
                    static_cast<std::uint32_t>(i);
        });
        queue.for_each(buckets, [&](std::size_t b, unsigned thread) {
            std::uint32_t first = starts[b];
            std::size_t size = starts[b + 1] - first;
            if (bucket_bounds::holds_one_key(b)) {
                for (std::size_t k = 0; k < size; ++k)
                    store.rank(store.listed(first + k)) = first;
                return;
            }
            if (size <= room_entries)
                rank_bucket(store, size, first, rooms[thread]);
            else
                rank_large_bucket(store, size, first);
        });
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

template bool rank_entries(const rank_arrays &, std::int32_t, std::int32_t, work_queue &,
                           ordering::sort_budget &);
template bool rank_entries(const rank_halves &, std::int32_t, std::int32_t, work_queue &,
                           ordering::sort_budget &);

std::size_t ranking_room(unsigned threads, std::size_t count) {
    const bound_tables most = tables_for(sizes_for(threads, count), count);
    return threads * sizeof(bucket_room) + (most.sample + most.bounds) * sizeof(keyed_entry) +
           (most.bounds + counted_window) * sizeof(std::uint64_t) +
           (most.below + most.starts) * sizeof(std::uint32_t);
}

std::size_t ranking_scratch(unsigned threads, std::size_t count) {
    const scratch_size scratch = scratch_for(threads, count);
    return scratch.keys * sizeof(keyed_entry) + scratch.words * sizeof(std::uint32_t);
}
