// The folded 20-byte key that orders the index, read straight from the
// text. Capitals compare as small letters at every offset. At even offsets,
// where an unbroken run of two-byte characters has its first bytes, the
// katakana row compares as the hiragana row, which lists the same sounds in
// the same order. The keys are folded eight bytes at a time.
#pragma once

#include "stages/rarevad.h"

#include <bit>
#include <cstdint>
#include <cstring>

/// The bytes of text that order an entry, from its position on.
inline constexpr int key_length = 20;
/// The first bytes of the EUC-JP rows that hold katakana and hiragana.
inline constexpr unsigned katakana_row = 0xA5;
inline constexpr unsigned hiragana_row = 0xA4;

/// One key byte at its offset in the key, folded: the rule that the eight-byte
/// forms below carry out at once, for a lookup word's bytes past the key.
inline unsigned fold_key_byte(unsigned char byte, int offset) {
    unsigned b = byte;
    if (offset % 2 == 0 && b == katakana_row)
        b = hiragana_row;
    if (b >= 'A' && b <= 'Z')
        b |= 0x20;
    return b;
}

// ---- Folded keys, eight bytes at a time -----------------------------------

/// Text bytes as loaded in the machine's own order, as a number whose order
/// is their byte order: the first byte is the most significant.
inline std::uint64_t in_byte_order(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}
inline std::uint32_t in_byte_order(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap32(word);
    return word;
}

/// Eight text bytes as a number whose order is their byte order.
inline std::uint64_t load_ordered(const unsigned char *bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return in_byte_order(word);
}

/// A word whose eight bytes are all b.
constexpr std::uint64_t every_byte(std::uint8_t b) {
    return 0x0101010101010101ull * b;
}
/// The high bit, and the seven bits below it, of every byte of a word.
inline constexpr std::uint64_t high_bits = every_byte(0x80);
inline constexpr std::uint64_t low_bits = every_byte(0x7F);
// The high bits of bytes 0, 2, 4 and 6, counted from the most significant:
// the even offsets of a word that starts at an even offset of the key.
inline constexpr std::uint64_t even_high_bits = 0x8000800080008000ull;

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

/// A whole folded key: offsets 0-7, 8-15, and in tail's low half 16-19,
/// the high half of the eight bytes at offset 16.
struct folded_key {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint64_t tail;
    bool operator==(const folded_key &) const = default;
};

/// Key bytes offset to offset + 7 of the entry at position, folded; offset
/// must be even.
inline std::uint64_t folded_word_at(std::uint32_t position, int offset) {
    return fold_word(load_ordered(dict_text + position + offset));
}

/// Key bytes 16 to 19 of the entry at position, folded, in the low half.
inline std::uint64_t folded_tail_at(std::uint32_t position) {
    return folded_word_at(position, 16) >> 32;
}

/// The whole folded key of the entry at position.
inline folded_key key_at(std::uint32_t position) {
    return {folded_word_at(position, 0), folded_word_at(position, 8), folded_tail_at(position)};
}

/// The folded key of the 20 bytes at bytes, which must have 24 readable:
/// for a word typed by a user, as key_at gives it for the text.
inline folded_key key_of(const unsigned char *bytes) {
    return {fold_word(load_ordered(bytes)), fold_word(load_ordered(bytes + 8)),
            fold_word(load_ordered(bytes + 16)) >> 32};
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

/// A folded key with the entry it belongs to, in 24 bytes: the tail's four
/// bytes sit beside the entry's number, so that moving one moves 24 bytes,
/// not the 32 of a folded key and a number.
struct keyed_entry {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint32_t tail;
    /// The entry: its text position in a cache, its number among a range's
    /// slots where the range is ranked.
    std::uint32_t entry;

    folded_key key() const { return {head, middle, tail}; }
};

/// The folded key of the entry at position, with entry beside it.
inline keyed_entry keyed_entry_at(std::uint32_t position, std::uint32_t entry) {
    folded_key key = key_at(position);
    return {key.head, key.middle, static_cast<std::uint32_t>(key.tail), entry};
}

/// Key order, for folded keys and keyed entries alike: each part is read only
/// where the parts before it tie, so that a keyed entry is not read whole
/// for a comparison that its head decides.
template <typename A, typename B> inline bool key_less(const A &a, const B &b) {
    if (a.head != b.head)
        return a.head < b.head;
    if (a.middle != b.middle)
        return a.middle < b.middle;
    return a.tail < b.tail;
}

/// Key order on keyed entries as an object, which a sort inlines where it
/// would call a function's address.
inline constexpr auto keyed_less = [](const keyed_entry &a, const keyed_entry &b) {
    return key_less(a, b);
};

/// How many entries ahead of the one a loop folds or compares the text of an
/// entry is fetched.
inline constexpr int prefetch_distance = 16;

/// The last byte that key_at reads of an entry, counted from its first.
inline constexpr int last_key_byte = 23;

/// Fetches the bytes that key_at reads of the entry at position: both ends,
/// as they may straddle two cache lines.
inline void prefetch_key(std::uint32_t position) {
    __builtin_prefetch(dict_text + position);
    __builtin_prefetch(dict_text + position + last_key_byte);
}
