// The word rules, one byte at a time: which bytes open and continue a word,
// and which positions of a word get an entry. A word opens at a letter, a
// digit, a high-bit byte or "@", and runs on through letters, digits,
// high-bit bytes, "-" and ".". In EUC-JP every byte of a Japanese character
// has its high bit set, so a run of Japanese text, its punctuation included,
// is a single word. A Sink takes the decisions: commit(position) and drop(),
// which takes the entry committed last back.
#pragma once

#include "stages/rarevad.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace word_scan {
constexpr unsigned char word_char = 1; // letter, digit or high-bit byte
constexpr unsigned char opens = 2;     // may start a word
constexpr unsigned char extends = 4;   // may continue an open word

constexpr std::array<unsigned char, 256> make_byte_classes() {
    std::array<unsigned char, 256> classes{};
    for (unsigned b = 0; b < 256; ++b) {
        bool word =
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 0x80;
        if (word)
            classes[b] = word_char | opens | extends;
    }
    // "@" opens a word but ends an open one; "-" and "." only continue one.
    classes['@'] = opens;
    classes['-'] = extends;
    classes['.'] = extends;
    return classes;
}

constexpr std::array<unsigned char, 256> byte_classes = make_byte_classes();

constexpr unsigned char high_bit = 0x80;
// At even offsets of a Japanese word lie the first bytes of its two-byte
// characters. Rows 0xA1 to 0xA5 are symbols, full-width Latin, hiragana and
// katakana; above them come Greek, Cyrillic, box drawing and the kanji, each
// of which gets an entry of its own after the word's first character.
constexpr unsigned char last_kana_row = 0xA5;
// A two-byte ASCII word qualifies when its second byte is a digit, "-" or ".".
constexpr unsigned char last_digit = 0x39;

template <typename Sink>
void exclude_if_listed(std::uint32_t start, std::uint32_t length, Sink &sink) {
    if (is_excluded(std::string_view(reinterpret_cast<const char *>(dict_text + start), length)))
        sink.drop();
}

template <typename Sink>
void decide_japanese_word(std::uint32_t start, std::uint32_t length, Sink &sink) {
    sink.commit(start);
    for (std::uint32_t k = 2; k < length; k += 2) {
        if (dict_text[start + k] > last_kana_row)
            sink.commit(start + k);
    }
}

template <typename Sink>
void decide_ascii_word(std::uint32_t start, std::uint32_t length, Sink &sink) {
    bool accepted = length >= 3 || (length == 2 && dict_text[start + 1] <= last_digit);
    if (!accepted)
        return;
    sink.commit(start);
    if (dict_text[start] == '@') {
        sink.commit(start + 1);
        ++start;
        --length;
    }
    // "@" followed by Japanese text is never looked up.
    if (dict_text[start] < high_bit)
        exclude_if_listed(start, length, sink);
}

/// Scans positions begin to end - 1, starting outside a word, and decides
/// each word from its bytes in dict_text, whatever its length, one byte at a
/// time.
template <typename Sink> void scan_bytes(std::uint32_t begin, std::uint32_t end, Sink &sink) {
    std::uint32_t j = begin;
    while (j < end) {
        if (!(byte_classes[dict_text[j]] & opens)) {
            ++j;
            continue;
        }
        std::uint32_t start = j++;
        while (j < end && (byte_classes[dict_text[j]] & extends))
            ++j;
        // A word still open after the last byte of the file is not decided.
        if (j == end)
            return;
        if (dict_text[start] >= high_bit)
            decide_japanese_word(start, j - start, sink);
        else
            decide_ascii_word(start, j - start, sink);
        // The byte that ended the word is not looked at again: an "@" right
        // after a word opens nothing.
        ++j;
    }
}

} // namespace word_scan
