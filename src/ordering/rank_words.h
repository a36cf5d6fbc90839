// A pass over ranked entries compares each entry's rank with the pivot's
// rank and nothing else, so the comparisons of a word of slots can be made
// four at a time in the processor's vector registers, where it has them:
// one comparison for four entries, instead of four loads, compares and
// shifts into the word, each waiting on the one before.
#pragma once

#include "ordering/ranking.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ordering {

inline std::uint32_t rank_of(std::uint32_t rank) {
    return rank;
}
inline std::uint32_t rank_of(const packed_entry &entry) {
    return entry.rank;
}

/// Bit k of the result is set when the rank of entries[k] (k below count,
/// at most 64) is less than pivot, compared as unsigned numbers. Entries are
/// ranks, or packed entries whose second word is the rank.
template <typename Entry>
std::uint64_t ranks_below(const Entry *entries, std::int32_t count, std::uint32_t pivot) {
    static_assert(std::is_same_v<Entry, std::uint32_t> || std::is_same_v<Entry, packed_entry>);
    std::uint64_t word = 0;
    std::int32_t k = 0;
#if defined(__SSE2__)
    static_assert(sizeof(packed_entry) == 8 && offsetof(packed_entry, rank) == 4);
    // Signed comparisons of the ranks with their top bits flipped order them
    // as unsigned ones do.
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i flipped_pivot = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(pivot)), flip);
    for (; k + 4 <= count; k += 4) {
        const auto *at = reinterpret_cast<const __m128i *>(entries + k);
        __m128i four;
        if constexpr (std::is_same_v<Entry, std::uint32_t>) {
            four = _mm_loadu_si128(at);
        } else {
            // Four packed entries in two registers; their odd words are the
            // ranks.
            __m128 low = _mm_castsi128_ps(_mm_loadu_si128(at));
            __m128 high = _mm_castsi128_ps(_mm_loadu_si128(at + 1));
            four = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        __m128i less = _mm_cmpgt_epi32(flipped_pivot, _mm_xor_si128(four, flip));
        auto bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(less)));
        word |= std::uint64_t{bits} << k;
    }
#endif
    for (; k < count; ++k)
        word |= std::uint64_t{rank_of(entries[k]) < pivot} << k;
    return word;
}

} // namespace ordering
