// The entry ordering: a quicksort whose every exchange is fixed, because the
// order of entries with equal keys is part of the index file's format. It
// takes the middle slot as pivot, moves it to the range's first slot, and
// moves forward, in one pass, only the entries whose keys are strictly less.
//
// The steps are kept exactly; what is made fast is how they are carried out:
// keys are folded eight bytes at a time, passes whose outcome is already
// known are skipped, small ranges run on a cached copy of their keys, and
// the two ranges of a large pass run on different cores.
#include "rarevad.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int key_length = 20;
constexpr unsigned katakana_row = 0xA5;
constexpr unsigned hiragana_row = 0xA4;

/// Capitals compare as small letters at every offset. At even offsets, where
/// an unbroken run of two-byte characters has its first bytes, the katakana
/// row compares as the hiragana row, which lists the same sounds in the same
/// order.
inline unsigned fold_key_byte(unsigned char byte, int offset) {
    unsigned b = byte;
    if (offset % 2 == 0 && b == katakana_row)
        b = hiragana_row;
    if (b >= 'A' && b <= 'Z')
        b |= 0x20;
    return b;
}

// ---- Folded keys, eight bytes at a time -----------------------------------

/// Eight text bytes as a number whose order is their byte order: the first
/// byte is the most significant.
inline std::uint64_t load_ordered(const unsigned char *bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101ull * b;
}
constexpr std::uint64_t high_bits = every_byte(0x80);
constexpr std::uint64_t low_bits = every_byte(0x7F);
// The high bits of bytes 0, 2, 4 and 6, counted from the most significant:
// the even offsets of a word that starts at an even offset of the key.
constexpr std::uint64_t even_high_bits = 0x8000800080008000ull;

/// Folds eight key bytes that start at an even offset of the key.
inline std::uint64_t fold_word(std::uint64_t word) {
    std::uint64_t low = word & low_bits;
    // High bit of each byte that is 0x41 to 0x5A; no sum carries into the
    // next byte, since low is at most 0x7F.
    std::uint64_t at_least_a = low + every_byte(0x80 - 'A');
    std::uint64_t past_z = low + every_byte(0x80 - 'Z' - 1);
    std::uint64_t capital = at_least_a & ~past_z & ~word & high_bits;
    // High bit of each byte that is exactly 0xA5.
    std::uint64_t diff = word ^ every_byte(katakana_row);
    std::uint64_t katakana = ~(((diff & low_bits) + low_bits) | diff) & high_bits;
    return (word | capital >> 2) ^ (katakana & even_high_bits) >> 7;
}

/// A whole folded key: offsets 0-7, 8-15, and 16-19 in the high half of the
/// last word.
struct folded_key {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint64_t tail;
    bool operator==(const folded_key &) const = default;
};

inline std::uint64_t folded_word_at(std::uint32_t position, int offset) {
    return fold_word(load_ordered(dict_text + position + offset));
}

inline std::uint64_t folded_tail_at(std::uint32_t position) {
    return folded_word_at(position, 16) >> 32;
}

inline folded_key key_at(std::uint32_t position) {
    return {folded_word_at(position, 0), folded_word_at(position, 8), folded_tail_at(position)};
}

/// Whether the key at position is strictly less than key, folding only as
/// many of its bytes as the answer needs.
inline bool less_than(std::uint32_t position, const folded_key &key) {
    std::uint64_t word = folded_word_at(position, 0);
    if (word != key.head)
        return word < key.head;
    word = folded_word_at(position, 8);
    if (word != key.middle)
        return word < key.middle;
    return folded_tail_at(position) < key.tail;
}

// ---- Ranges and their lower bounds --------------------------------------------

/// A range of slots with what is known of its keys: when has_bound is set,
/// none is less than bound. A range that a pass hands on to its right side
/// has the pivot's key as bound; the left side keeps its parent's bound.
struct range {
    std::int32_t left;
    std::int32_t right;
    bool has_bound;
    folded_key bound;
};

/// When the middle slot's key equals the range's lower bound, nothing is less
/// than that pivot, so its pass would only make the first exchange and hand
/// the rest of the range on with the same bound: that is done without the
/// comparisons. A run of entries with equal keys then costs one folded key
/// per pass instead of a pass over the run.
inline bool skip_settled_pivot(range &r, std::uint32_t *slots) {
    std::int32_t mid = r.left + (r.right - r.left) / 2;
    if (!r.has_bound || key_at(slots[mid]) != r.bound)
        return false;
    std::swap(slots[r.left], slots[mid]);
    ++r.left;
    return true;
}

// ---- Small ranges on cached keys --------------------------------------------------

/// Below this many slots a range is sorted on a copy of its folded keys: the
/// scattered reads of the text then happen once per entry instead of once
/// per comparison. The copy is per thread and of fixed size.
constexpr std::int32_t cached_range = 8192;

struct cached_entry {
    folded_key key;
    std::uint32_t position;
};

inline bool key_less(const folded_key &a, const folded_key &b) {
    if (a.head != b.head)
        return a.head < b.head;
    if (a.middle != b.middle)
        return a.middle < b.middle;
    return a.tail < b.tail;
}

// ---- Ranges whose passes stay unbalanced ----------------------------------------
//
// Keys laid out so that each middle slot holds its range's smallest or largest
// key make every pass settle only its pivot: the steps are then quadratic even
// though no two keys are equal. But when all keys of a range differ, the
// steps can only leave it in plain ascending key order, however they get
// there; so after enough unbalanced passes a range is checked for equal keys
// and, if it has none, sorted by any method.

/// A pass is unbalanced when its smaller side holds less than this fraction.
constexpr std::int32_t unbalanced_fraction = 16;

inline bool is_unbalanced(std::int32_t left, std::int32_t last, std::int32_t right) {
    return std::min(last - left, right - last) < (right - left + 1) / unbalanced_fraction;
}

/// How many unbalanced passes a range of count slots may take before it is
/// checked: about twice log2 of its size.
inline int unbalanced_allowance(std::int32_t count) {
    return 2 * static_cast<int>(std::bit_width(static_cast<std::uint32_t>(count)));
}

/// Sorts entries by key and tells whether all keys differ; the order of the
/// entries is the exact result only then.
bool sort_if_distinct(cached_entry *entries, std::size_t count) {
    auto by_key = [](const cached_entry &a, const cached_entry &b) {
        return key_less(a.key, b.key);
    };
    std::sort(entries, entries + count, by_key);
    auto same_key = [](const cached_entry &a, const cached_entry &b) { return a.key == b.key; };
    return std::adjacent_find(entries, entries + count, same_key) == entries + count;
}

/// The same steps, the same exchanges, on the cached entries.
void sort_cached(cached_entry *entries, std::int32_t left, std::int32_t right, bool has_bound,
                 folded_key bound) {
    thread_local std::vector<cached_entry> scratch(cached_range);
    int unbalanced = 0;
    while (left < right) {
        std::int32_t count = right - left + 1;
        if (unbalanced > unbalanced_allowance(count)) {
            std::copy(entries + left, entries + right + 1, scratch.begin());
            if (sort_if_distinct(scratch.data(), static_cast<std::size_t>(count))) {
                std::copy(scratch.begin(), scratch.begin() + count, entries + left);
                return;
            }
            unbalanced = 0;
        }
        std::int32_t mid = left + (right - left) / 2;
        std::swap(entries[left], entries[mid]);
        const folded_key pivot = entries[left].key;
        if (has_bound && pivot == bound) {
            ++left;
            continue;
        }
        std::int32_t last = left;
        for (std::int32_t i = left + 1; i <= right; ++i) {
            if (key_less(entries[i].key, pivot))
                std::swap(entries[++last], entries[i]);
        }
        std::swap(entries[left], entries[last]);
        unbalanced += is_unbalanced(left, last, right);
        if (last - left < right - last) {
            sort_cached(entries, left, last - 1, has_bound, bound);
            left = last + 1;
            has_bound = true;
            bound = pivot;
        } else {
            sort_cached(entries, last + 1, right, true, pivot);
            right = last - 1;
        }
    }
}

void sort_small_range(const range &r) {
    thread_local std::vector<cached_entry> cache(cached_range);
    std::int32_t count = r.right - r.left + 1;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t position = index_table[r.left + i];
        cache[i] = {key_at(position), position};
    }
    sort_cached(cache.data(), 0, count - 1, r.has_bound, r.bound);
    for (std::int32_t i = 0; i < count; ++i)
        index_table[r.left + i] = cache[i].position;
}

// ---- Large ranges on the table ------------------------------------------------------

/// How far ahead of the pass the text of a slot is fetched.
constexpr std::int32_t prefetch_distance = 16;

/// Steps 2 to 6: the pivot's final slot. The entry compared at slot i is the
/// one that stood there after the first exchange, so its text can be fetched
/// ahead of time.
std::int32_t partition(std::int32_t left, std::int32_t right) {
    std::uint32_t *slots = index_table;
    std::int32_t mid = left + (right - left) / 2;
    std::swap(slots[left], slots[mid]);
    const folded_key pivot = key_at(slots[left]);
    std::int32_t last = left;
    std::int32_t ahead = std::min(right, left + prefetch_distance);
    for (std::int32_t i = left + 1; i <= right; ++i) {
        if (ahead < right)
            __builtin_prefetch(dict_text + slots[++ahead]);
        if (less_than(slots[i], pivot))
            std::swap(slots[++last], slots[i]);
    }
    std::swap(slots[left], slots[last]);
    return last;
}

/// Hands a range to another core, or returns false to keep it here.
using hand_off = bool (*)(const range &);

/// Sorts a large range by key if all its keys differ, with scratch memory
/// taken only for the check; false when some keys are equal or no memory can
/// be had, and the steps must go on.
bool finish_if_distinct(const range &r) {
    std::size_t count = static_cast<std::size_t>(r.right - r.left) + 1;
    std::vector<cached_entry> copy;
    try {
        copy.resize(count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t position = index_table[r.left + i];
        copy[i] = {key_at(position), position};
    }
    if (!sort_if_distinct(copy.data(), count))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        index_table[r.left + i] = copy[i].position;
    return true;
}

/// Sorts one range: the smaller side of each pass by recursion, the larger
/// by the loop, so that the depth stays within log2 of the range's size.
void sort_range(range r, hand_off share) {
    int unbalanced = 0;
    while (r.left < r.right) {
        if (r.right - r.left < cached_range) {
            sort_small_range(r);
            return;
        }
        if (skip_settled_pivot(r, index_table))
            continue;
        if (unbalanced > unbalanced_allowance(r.right - r.left + 1)) {
            if (finish_if_distinct(r))
                return;
            unbalanced = 0;
        }
        std::int32_t last = partition(r.left, r.right);
        unbalanced += is_unbalanced(r.left, last, r.right);
        range lower{r.left, last - 1, r.has_bound, r.bound};
        range upper{last + 1, r.right, true, key_at(index_table[last])};
        bool lower_is_smaller = lower.right - lower.left < upper.right - upper.left;
        const range &smaller = lower_is_smaller ? lower : upper;
        if (share == nullptr || !share(smaller))
            sort_range(smaller, share);
        r = lower_is_smaller ? upper : lower;
    }
}

// ---- Ranges on all cores -----------------------------------------------------------

/// Only ranges at least this large are worth handing to another core.
constexpr std::int32_t shared_range = 1 << 15;

struct work_queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<range> ranges;
    int busy = 0; // ranges taken and not finished
    unsigned idle_threads = 0;
};

work_queue *queue = nullptr;

bool share_range(const range &r) {
    if (r.right - r.left < shared_range)
        return false;
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->idle_threads == 0)
        return false;
    queue->ranges.push_back(r);
    queue->changed.notify_one();
    return true;
}

void work() {
    std::unique_lock<std::mutex> guard(queue->lock);
    for (;;) {
        ++queue->idle_threads;
        queue->changed.wait(guard, [] { return !queue->ranges.empty() || queue->busy == 0; });
        --queue->idle_threads;
        if (queue->ranges.empty())
            return;
        range r = queue->ranges.front();
        queue->ranges.pop_front();
        ++queue->busy;
        guard.unlock();
        sort_range(r, share_range);
        guard.lock();
        if (--queue->busy == 0 && queue->ranges.empty())
            queue->changed.notify_all();
    }
}

void sort_on_all_cores(range whole) {
    work_queue shared;
    shared.ranges.push_back(whole);
    queue = &shared;
    run_on_cores(usable_cores(), [](unsigned) { work(); });
    queue = nullptr;
}

} // namespace

int compare_entries(std::uint32_t a, std::uint32_t b) {
    for (int i = 0; i < key_length; ++i) {
        unsigned x = fold_key_byte(dict_text[a + i], i);
        unsigned y = fold_key_byte(dict_text[b + i], i);
        if (x != y)
            return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

void sort_entries(std::int32_t left, std::int32_t right) {
    range whole{left, right, false, {}};
    if (right - left < shared_range || usable_cores() == 1)
        sort_range(whole, nullptr);
    else
        sort_on_all_cores(whole);
}
