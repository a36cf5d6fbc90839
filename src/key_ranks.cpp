// Ranks of the entries' keys by a sample sort: a sample of the keys cuts
// the range of keys into buckets of about equal size, every slot is counted
// into its bucket and then listed there, and each bucket is sorted on its
// own, in a thread's cache. A key's rank is then the count of entries in the
// buckets before its own plus the count of smaller keys in its bucket.
#include "key_ranks.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

/// The buckets hold about this many entries each, few enough for a cache.
constexpr std::size_t average_bucket = 1 << 11;
constexpr std::size_t most_buckets = 1 << 15;
/// The sample holds this many keys for each bucket.
constexpr std::size_t oversampling = 8;
/// The histogram's parts for each thread: enough for an even share of work.
constexpr unsigned parts_per_thread = 4;
/// How far ahead of the slot whose text is read that slot's text is fetched.
constexpr std::int32_t fetch_ahead = 16;

/// The keys' top 16 bits, which index the first step of finding a bucket.
constexpr int prefix_shift = 48;
constexpr std::size_t prefixes = std::size_t{1} << 16;

keyed_entry keyed_slot(std::uint32_t slot) {
    std::uint32_t position = index_table[slot];
    folded_key key = key_at(position);
    return {key.head, key.middle, static_cast<std::uint32_t>(key.tail), slot};
}

/// The keys that cut the buckets, in order, each once. Bucket 2j holds the
/// keys between bounds[j - 1] and bounds[j], bucket 2j + 1 the keys equal to
/// bounds[j]: a key that fills much of the text then fills a bucket of its
/// own, which needs no sorting. below[p] counts the bounds whose top 16 bits
/// are less than p, so that a key's bucket is found among the few bounds
/// that share its top bits.
struct bucket_bounds {
    std::vector<keyed_entry> bounds;
    std::vector<std::uint32_t> below;

    std::size_t buckets() const { return 2 * bounds.size() + 1; }
    static bool holds_one_key(std::size_t bucket) { return bucket % 2 == 1; }
    std::uint32_t bucket_of(const keyed_entry &key) const {
        std::size_t prefix = key.head >> prefix_shift;
        auto begin = bounds.begin() + below[prefix];
        auto end = bounds.begin() + below[prefix + 1];
        auto after = static_cast<std::uint32_t>(std::upper_bound(begin, end, key, key_before) -
                                                bounds.begin());
        return after > 0 && same_key(bounds[after - 1], key) ? 2 * after - 1 : 2 * after;
    }
};

/// Bounds from a sample of keys spread evenly over slots left to right.
bucket_bounds choose_bounds(std::int32_t left, std::int32_t right) {
    auto count = static_cast<std::size_t>(right - left + 1);
    std::size_t wanted = std::clamp<std::size_t>(count / average_bucket, 1, most_buckets);
    std::size_t sampled = std::min(count, wanted * oversampling);
    std::vector<keyed_entry> sample(sampled);
    for (std::size_t k = 0; k < sampled; ++k)
        sample[k] = keyed_slot(static_cast<std::uint32_t>(left) +
                               static_cast<std::uint32_t>((k * count + count / 2) / sampled));
    std::sort(sample.begin(), sample.end(), key_before);
    bucket_bounds cut;
    for (std::size_t k = oversampling; k < sampled; k += oversampling)
        cut.bounds.push_back(sample[k]);
    cut.bounds.erase(std::unique(cut.bounds.begin(), cut.bounds.end(), same_key), cut.bounds.end());
    cut.below.resize(prefixes + 1);
    std::uint32_t below = 0;
    for (std::size_t prefix = 0; prefix < prefixes; ++prefix) {
        while (below < cut.bounds.size() && cut.bounds[below].head >> prefix_shift < prefix)
            ++below;
        cut.below[prefix] = below;
    }
    cut.below[prefixes] = static_cast<std::uint32_t>(cut.bounds.size());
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

/// The word of the entry at slot, with rank above its position.
std::uint64_t ranked_word(std::uint32_t rank, std::uint32_t slot) {
    return std::uint64_t{rank} << 32 | index_table[slot];
}

/// Ranks a bucket of size entries, listed at order, whose first rank is
/// first, on a cache of keyed entries.
void rank_bucket_cached(std::uint64_t *words, const std::uint32_t *order, std::size_t size,
                        std::uint32_t first, keyed_entry *cache) {
    for (std::size_t k = 0; k < size; ++k) {
        if (k + fetch_ahead < size)
            __builtin_prefetch(dict_text + index_table[order[k + fetch_ahead]]);
        cache[k] = keyed_slot(order[k]);
    }
    std::sort(cache, cache + size, key_before);
    std::uint32_t rank = first;
    for (std::size_t k = 0; k < size; ++k) {
        if (k > 0 && !same_key(cache[k - 1], cache[k]))
            rank = first + static_cast<std::uint32_t>(k);
        words[cache[k].entry] = ranked_word(rank, cache[k].entry);
    }
}

/// Ranks a bucket too large for a cache by sorting its list of slots in
/// place on keys read from the text.
void rank_bucket_in_place(std::uint64_t *words, std::uint32_t *order, std::size_t size,
                          std::uint32_t first) {
    std::sort(order, order + size, [](std::uint32_t a, std::uint32_t b) {
        return key_before(keyed_slot(a), keyed_slot(b));
    });
    std::uint32_t rank = first;
    for (std::size_t k = 0; k < size; ++k) {
        if (k > 0 && !same_key(keyed_slot(order[k - 1]), keyed_slot(order[k])))
            rank = first + static_cast<std::uint32_t>(k);
        words[order[k]] = ranked_word(rank, order[k]);
    }
}

/// Ranks a bucket whose keys are all equal.
void rank_one_key(std::uint64_t *words, const std::uint32_t *order, std::size_t size,
                  std::uint32_t first) {
    for (std::size_t k = 0; k < size; ++k)
        words[order[k]] = ranked_word(first, order[k]);
}

} // namespace

bool rank_entries(std::uint64_t *words, const rank_memory &memory, std::int32_t left,
                  std::int32_t right, work_queue &queue) {
    try {
        bucket_bounds cut = choose_bounds(left, right);
        const std::size_t buckets = cut.buckets();
        slot_parts parts{left, right - left + 1, queue.threads() * parts_per_thread};
        parts.parts = std::min<std::size_t>(parts.parts, static_cast<std::size_t>(parts.count));
        std::vector<std::uint32_t> counts(parts.parts * buckets);
        queue.for_each(parts.parts, [&](std::size_t part, unsigned) {
            std::uint32_t *count = counts.data() + part * buckets;
            std::int32_t end = parts.first(part + 1);
            for (std::int32_t i = parts.first(part); i < end; ++i) {
                if (i + fetch_ahead < end)
                    __builtin_prefetch(dict_text + index_table[i + fetch_ahead]);
                words[i] = cut.bucket_of(keyed_slot(static_cast<std::uint32_t>(i)));
                ++count[words[i]];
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
            std::uint32_t *next = counts.data() + part * buckets;
            std::int32_t end = parts.first(part + 1);
            for (std::int32_t i = parts.first(part); i < end; ++i)
                memory.order[next[words[i]]++] = static_cast<std::uint32_t>(i);
        });
        queue.for_each(buckets, [&](std::size_t b, unsigned thread) {
            std::uint32_t first = starts[b];
            std::size_t size = starts[b + 1] - first;
            if (size == 0)
                return;
            if (bucket_bounds::holds_one_key(b))
                rank_one_key(words, memory.order + first, size, first);
            else if (size <= memory.bucket_capacity)
                rank_bucket_cached(words, memory.order + first, size, first,
                                   memory.buckets[thread]);
            else
                rank_bucket_in_place(words, memory.order + first, size, first);
        });
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}
