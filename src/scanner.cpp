// The word scanner. A word opens at a letter, a digit, a high-bit byte or
// "@", and runs on through letters, digits, high-bit bytes, "-" and ".". In
// EUC-JP every byte of a Japanese character has its high bit set, so a run of
// Japanese text, its punctuation included, is a single word.
#include "rarevad.h"
#include "work_queue.h"

#include <algorithm>
#include <vector>

namespace {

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

// Where the decisions of a word go: straight into the table, or, while the
// text is scanned in parts on several cores, first into a count of each part
// and then into the part's own stretch of the table.

struct table_sink {
    void commit(std::uint32_t position) { commit_entry(position); }
    void drop() { drop_last_entry(); }
};

struct counting_sink {
    std::uint32_t count = 0;
    std::uint32_t peak = 0; // the most entries a commit of the part would make
    void commit(std::uint32_t) { peak = std::max(peak, ++count); }
    void drop() { --count; }
};

/// Writes a part's entries into slots[1] on. The entry committed last
/// is held back until the next commit or the end of the part, since an
/// exclusion may drop it: so no slot past the part's own is ever written.
struct part_sink {
    std::uint32_t *slots; // the slot before the part's first
    std::uint32_t count = 0;
    bool holding = false;
    std::uint32_t held = 0;
    void commit(std::uint32_t position) {
        if (holding)
            slots[count] = held;
        held = position;
        holding = true;
        ++count;
    }
    void drop() {
        holding = false;
        --count;
    }
    void finish() {
        if (holding)
            slots[count] = held;
    }
};

template <typename Sink>
void exclude_if_listed(std::uint32_t start, std::uint32_t length, Sink &sink) {
    std::string_view word(reinterpret_cast<const char *>(dict_text + start), length);
    for (std::int32_t i = 0; i <= exclusion_list.last_index; ++i) {
        const std::string &listed = exclusion_list.words[i];
        if (listed.size() == length && fold_prefix_compare(word, listed) == 0) {
            sink.drop();
            return;
        }
    }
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
/// each word from its bytes in dict_text, whatever its length.
template <typename Sink> void scan_span(std::uint32_t begin, std::uint32_t end, Sink &sink) {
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

// ---- Large texts in parts ---------------------------------------------------
//
// After a byte that neither opens nor continues a word, the scan is outside a
// word whatever came before: such a byte ends an open word or does nothing.
// So the text can be cut after such bytes and the parts scanned separately,
// twice: once to count each part's entries, once to write them in place.

/// Texts smaller than this are scanned in one piece.
constexpr std::uint32_t parallel_scan_bytes = 1u << 22;

/// The first positions of the parts, and text_length after the last.
std::vector<std::uint32_t> part_starts(unsigned parts) {
    std::vector<std::uint32_t> starts{0};
    for (unsigned k = 1; k < parts; ++k) {
        auto cut = static_cast<std::uint32_t>(std::uint64_t{text_length} * k / parts);
        cut = std::max(cut, starts.back());
        while (cut < text_length && byte_classes[dict_text[cut]] != 0)
            ++cut;
        if (cut + 1 < text_length)
            starts.push_back(cut + 1);
    }
    starts.push_back(text_length);
    return starts;
}

void scan_in_parts(unsigned threads) {
    std::vector<std::uint32_t> starts = part_starts(threads);
    auto parts = static_cast<unsigned>(starts.size() - 1);
    std::vector<counting_sink> counts(parts);
    work_queue queue(threads);
    queue.for_each(parts, [&](std::size_t k, unsigned) {
        counting_sink count; // on this thread's own stack, not beside the others
        scan_span(starts[k], starts[k + 1], count);
        counts[k] = count;
    });
    // A part overflows the table where one of its commits would, after the
    // entries of the parts before it.
    std::vector<std::uint32_t> before(parts);
    std::uint64_t total = 0;
    for (unsigned k = 0; k < parts; ++k) {
        if (total + counts[k].peak >= table_capacity)
            fail_overflow();
        before[k] = static_cast<std::uint32_t>(total);
        total += counts[k].count;
    }
    queue.for_each(parts, [&](std::size_t k, unsigned) {
        part_sink sink{index_table + before[k]};
        scan_span(starts[k], starts[k + 1], sink);
        sink.finish();
    });
    entry_count = static_cast<std::uint32_t>(total);
}

} // namespace

bool is_word_char(unsigned char byte) {
    return (byte_classes[byte] & word_char) != 0;
}

void scan_words() {
    // Two passes in parts pay only with more than two threads.
    if (thread_count > 2 && text_length >= parallel_scan_bytes) {
        scan_in_parts(thread_count);
        return;
    }
    table_sink sink;
    scan_span(0, text_length, sink);
}
