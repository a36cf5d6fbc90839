// The word rules 64 bytes at a time, as bit masks: the scan that the word
// scanner runs, exact to the one-byte rules of scan_rules.h.
#pragma once

#include "stages/scan_rules.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace word_scan {

/// The bits set in bits, in a few instructions wherever the processor has
/// no instruction of its own for it (std::popcount then calls a function).
constexpr std::uint32_t bits_set(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<std::uint32_t>((bits * 0x0101010101010101) >> 56);
}

/// Commits the entries of a block one by one, dropping each of dropped
/// right after its commit.
template <typename Sink>
void commit_each(Sink &sink, std::uint32_t base, std::uint64_t kept, std::uint64_t dropped) {
    for (std::uint64_t all = kept | dropped; all != 0; all &= all - 1) {
        auto bit = std::countr_zero(all);
        sink.commit(base + static_cast<std::uint32_t>(bit));
        if ((dropped >> bit) & 1)
            sink.drop();
    }
}

// ---- The same rules, 64 bytes at a time -------------------------------------
//
// Most of the scan's time went into branches that random-looking text makes
// the processor guess wrong: where a word ends, whether it is Japanese, which
// of its characters get entries. The block scan decides all of a block's
// positions at once, as bit masks (bit b for the byte at base + b): what
// kind each byte is, then which bytes lie inside a word, and from those the
// entries, with no branch that depends on the text but for the exclusion
// list.

constexpr std::uint64_t block_bytes = 64;
constexpr std::uint64_t every_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = every_byte * 0x80;
constexpr std::uint64_t even_bits = 0x5555555555555555;

/// Whether each byte of a 64-bit word of bytes (bytes at its low end first)
/// is at least low, for bytes below 0x80 and low from 1 to 0x80: the answer
/// in the high bit of each byte, the other bits meaningless.
constexpr std::uint64_t at_least(std::uint64_t seven_bits, unsigned low) {
    return seven_bits + every_byte * (0x80 - low);
}

/// The high bits of the eight bytes, as the eight low bits.
constexpr std::uint64_t gather(std::uint64_t x) {
    return (((x >> 7) & every_byte) * 0x0102040810204080) >> 56;
}

/// What the block scan knows of each byte of a block.
struct byte_kinds {
    std::uint64_t extends = 0;   // continues an open word
    std::uint64_t opens = 0;     // may start a word
    std::uint64_t high = 0;      // high bit set
    std::uint64_t kanji_row = 0; // above last_kana_row
    std::uint64_t digit_row = 0; // at most last_digit
};

/// The kinds of the bytes at position to position + 63; bytes at limit and
/// after it count as ones that neither open nor continue a word.
/// The eight bytes at bytes, the first at the low end: one load where the
/// processor is little-endian.
inline std::uint64_t eight_bytes(const unsigned char *bytes) {
    std::uint64_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&x, bytes, sizeof x);
    } else {
        for (unsigned i = 0; i < 8; ++i)
            x |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return x;
}

#if defined(__SSE2__)

/// The high bits of the sixteen bytes of v, the first byte's the lowest.
inline std::uint64_t mask_of(__m128i v) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
}

/// The bytes of v that are at most high as all ones, the others as zeros.
inline __m128i at_most(__m128i v, unsigned char high) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(static_cast<char>(high))),
                          _mm_setzero_si128());
}

/// The bytes of v that are at least low as all ones, the others as zeros.
inline __m128i at_least_bytes(__m128i v, unsigned char low) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_set1_epi8(static_cast<char>(low)), v),
                          _mm_setzero_si128());
}

/// The bytes of v from low to high, both included, as all ones, the others
/// as zeros.
inline __m128i between(__m128i v, unsigned char low, unsigned char high) {
    return at_most(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low))),
                   static_cast<unsigned char>(high - low));
}

/// The kinds of the bytes of a block, sixteen at a time in the vector
/// registers: the same rules as below, on whole bytes.
inline byte_kinds kinds_of_block(const unsigned char *bytes) {
    constexpr std::size_t lanes = 16;
    byte_kinds kinds;
    // A block of blanks, controls and the punctuation below "-" has bytes
    // of neither kind.
    __m128i any = _mm_setzero_si128();
    for (std::size_t v = 0; v < block_bytes / lanes; ++v) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + lanes * v));
        any = _mm_or_si128(any, _mm_subs_epu8(x, _mm_set1_epi8('-' - 1)));
    }
    if (mask_of(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF)
        return kinds;
    for (std::size_t v = 0; v < block_bytes / lanes; ++v) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + lanes * v));
        __m128i letter = between(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
        __m128i digit = between(x, '0', last_digit);
        __m128i dash_dot = between(x, '-', '.');
        __m128i at_sign = _mm_cmpeq_epi8(x, _mm_set1_epi8('@'));
        std::uint64_t high = mask_of(x);
        std::uint64_t word = high | mask_of(_mm_or_si128(letter, digit));
        auto shift = static_cast<unsigned>(lanes * v);
        kinds.extends |= (word | mask_of(dash_dot)) << shift;
        kinds.opens |= (word | mask_of(at_sign)) << shift;
        kinds.high |= high << shift;
        kinds.kanji_row |= mask_of(at_least_bytes(x, last_kana_row + 1)) << shift;
        kinds.digit_row |= mask_of(at_most(x, last_digit)) << shift;
    }
    return kinds;
}

#else

inline byte_kinds kinds_of_block(const unsigned char *bytes) {
    byte_kinds kinds;
    // A block of blanks, controls and the punctuation below "-" has bytes
    // of neither kind: of spaces between entries, or a file of them.
    std::uint64_t any = 0;
    for (unsigned w = 0; w < block_bytes / 8; ++w) {
        std::uint64_t x = eight_bytes(bytes + std::size_t{8} * w);
        any |= x | at_least(x & ~high_bits, '-');
    }
    if ((any & high_bits) == 0)
        return kinds;
    for (unsigned w = 0; w < block_bytes / 8; ++w) {
        std::uint64_t x = eight_bytes(bytes + std::size_t{8} * w);
        std::uint64_t low7 = x & ~high_bits;
        std::uint64_t folded = low7 | (every_byte * 0x20);
        std::uint64_t letter = at_least(folded, 'a') & ~at_least(folded, 'z' + 1);
        std::uint64_t above_digits = at_least(low7, last_digit + 1);
        std::uint64_t digit = at_least(low7, '0') & ~above_digits;
        std::uint64_t dash_dot = at_least(low7, '-') & ~at_least(low7, '.' + 1);
        std::uint64_t at_sign = at_least(low7, '@') & ~at_least(low7, '@' + 1);
        std::uint64_t word = x | letter | digit;
        unsigned shift = 8 * w;
        kinds.extends |= gather(word | dash_dot) << shift;
        kinds.opens |= gather(word | at_sign) << shift;
        kinds.high |= gather(x) << shift;
        kinds.kanji_row |= gather(x & at_least(low7, (last_kana_row + 1) & 0x7F)) << shift;
        kinds.digit_row |= gather(~(x | above_digits)) << shift;
    }
    return kinds;
}

#endif

inline byte_kinds kinds_at(std::uint32_t position, std::uint32_t limit) {
    byte_kinds kinds = kinds_of_block(dict_text + position);
    if (limit - position < block_bytes) {
        std::uint64_t inside = (std::uint64_t{1} << (limit - position)) - 1;
        kinds.extends &= inside;
        kinds.opens &= inside;
    }
    return kinds;
}

/// The bytes of a block that lie inside a word, given whether the byte
/// before the block did. Outside a word a byte that opens one starts it;
/// inside, a byte that does not continue it ends it. So a word byte puts the
/// scan inside, a byte of neither kind outside, "-" and "." leave it as it
/// was, and "@" turns it over. Between two bytes of the first two kinds,
/// then, a byte lies inside where the first left the scan inside, or the
/// other way round where an odd number of "@" lie between.
inline std::uint64_t inside_words(const byte_kinds &kinds, bool inside_before) {
    std::uint64_t sets = kinds.extends & kinds.opens;
    std::uint64_t resets = ~(kinds.extends | kinds.opens);
    std::uint64_t turns = kinds.opens & ~kinds.extends;
    std::uint64_t passes = ~(sets | resets);
    // Whether an odd number of "@" lie at or before each bit.
    std::uint64_t odd = turns;
    for (unsigned shift = 1; shift < 64; shift *= 2)
        odd ^= odd << shift;
    // The fixed bytes whose state differs from the parity of the "@" at
    // them, which the bytes after them up to the next fixed one share; the
    // byte before the block is such a byte where the scan was inside there.
    std::uint64_t differ = (sets & ~odd) | (resets & odd);
    std::uint64_t entered = ((differ << 1) | std::uint64_t{inside_before}) & passes;
    std::uint64_t spread = differ | (passes & ~(passes + entered));
    return spread ^ odd;
}

/// Finds every word of positions begin to limit - 1, starting outside a
/// word, and decides it as scan_bytes does; the scan must be outside a word
/// at limit (the byte before it neither opens nor continues a word).
template <typename Sink> void scan_blocks(std::uint32_t begin, std::uint32_t limit, Sink &sink) {
    if (begin >= limit)
        return;
    const bool checks_list = exclusion_list.last_index >= 0;
    byte_kinds kinds = kinds_at(begin, limit);
    std::uint64_t inside = inside_words(kinds, false);
    // Of the byte before the block: whether it lies inside a word, and, where
    // that word is Japanese, whether it started at an even or an odd bit
    // (blocks are 64 bytes, so the parity of a bit follows from block to block).
    std::uint64_t inside_before = 0;
    std::uint64_t even_before = 0;
    std::uint64_t odd_before = 0;
    // The second entry of an "@" word that starts at the last bit, and
    // whether the list drops it, for the next block's first bit.
    std::uint64_t carried = 0;
    std::uint64_t carried_dropped = 0;
    for (std::uint32_t base = begin; base < limit; base += block_bytes) {
        const bool last = limit - base <= block_bytes;
        byte_kinds next = last ? byte_kinds{} : kinds_at(base + block_bytes, limit);
        std::uint64_t next_inside = last ? 0 : inside_words(next, (inside >> 63) != 0);

        std::uint64_t starts = kinds.opens & ~((inside << 1) | inside_before);
        std::uint64_t japanese = starts & kinds.high;
        std::uint64_t runs_on = inside & inside_before;
        // A word is a run of bits inside; adding its first bit clears it.
        std::uint64_t even_words =
            inside & ~(inside + ((japanese & even_bits) | (runs_on & even_before)));
        std::uint64_t odd_words =
            inside & ~(inside + ((japanese & ~even_bits) | (runs_on & odd_before)));
        std::uint64_t japanese_entries =
            japanese | (kinds.kanji_row & ((even_words & even_bits) | (odd_words & ~even_bits)));

        // An ASCII word has an entry when its second byte lies inside it and
        // its third does too or the second is a digit, "-" or ".".
        std::uint64_t second = (inside >> 1) | (next_inside << 63);
        std::uint64_t third = (inside >> 2) | (next_inside << 62);
        std::uint64_t second_digit = (kinds.digit_row >> 1) | (next.digit_row << 63);
        std::uint64_t accepted = starts & ~kinds.high & second & (third | second_digit);
        std::uint64_t at_words = accepted & kinds.opens & ~kinds.extends;

        std::uint64_t dropped = carried_dropped;
        carried_dropped = 0;
        if (checks_list) {
            for (std::uint64_t words = accepted; words != 0; words &= words - 1) {
                auto bit = static_cast<unsigned>(std::countr_zero(words));
                unsigned lead = bit + static_cast<unsigned>((at_words >> bit) & 1);
                std::uint32_t first = base + lead;
                // "@" followed by Japanese text is never looked up.
                if (dict_text[first] >= high_bit)
                    continue;
                std::uint32_t end = base + bit + 1;
                while (byte_classes[dict_text[end]] & extends)
                    ++end;
                if (!is_excluded(std::string_view(reinterpret_cast<const char *>(dict_text + first),
                                                  end - first)))
                    continue;
                if (lead < block_bytes)
                    dropped |= std::uint64_t{1} << lead;
                else
                    carried_dropped = 1;
            }
        }
        std::uint64_t entries = japanese_entries | accepted | (at_words << 1) | carried;
        sink.block(base, entries & ~dropped, dropped);

        inside_before = inside >> 63;
        even_before = even_words >> 63;
        odd_before = odd_words >> 63;
        carried = at_words >> 63;
        kinds = next;
        inside = next_inside;
    }
}

/// Scans positions begin to end - 1, starting outside a word, as scan_bytes
/// does: in blocks up to the last byte that puts the scan outside a word,
/// byte by byte after it.
template <typename Sink> void scan_span(std::uint32_t begin, std::uint32_t end, Sink &sink) {
    std::uint32_t limit = end;
    while (limit > begin && byte_classes[dict_text[limit - 1]] != 0)
        --limit;
    scan_blocks(begin, limit, sink);
    scan_bytes(limit, end, sink);
}

} // namespace word_scan
