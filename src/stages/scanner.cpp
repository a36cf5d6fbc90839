// The word scanner. A word opens at a letter, a digit, a high-bit byte or
// "@", and runs on through letters, digits, high-bit bytes, "-" and ".". In
// EUC-JP every byte of a Japanese character has its high bit set, so a run of
// Japanese text, its punctuation included, is a single word.
#include "platform/work_queue.h"
#include "stages/rarevad.h"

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
// text is scanned in parts on several cores, into the part's own stretch of
// the table.

struct table_sink {
    void commit(std::uint32_t position) { commit_entry(position); }
    void drop() { drop_last_entry(); }
};

/// Writes a part's entries into slots[1] to slots[room], and counts them
/// further. The entry committed last is held back until the next commit or
/// the end of the part, since an exclusion may drop it: so no slot past
/// slots[room] is ever written, and every entry is written when the part
/// fits, that is when no commit made more than room entries.
struct part_sink {
    std::uint32_t *slots; // the slot before the part's first
    std::uint32_t room;
    std::uint32_t count = 0;
    std::uint32_t peak = 0; // the most entries a commit of the part made
    bool holding = false;
    std::uint32_t held = 0;
    void commit(std::uint32_t position) {
        if (holding && count <= room)
            slots[count] = held;
        held = position;
        holding = true;
        peak = std::max(peak, ++count);
    }
    void drop() {
        holding = false;
        --count;
    }
    void finish() {
        if (holding && count <= room)
            slots[count] = held;
    }
    bool fits() const { return peak <= room; }
};

/// Counts the entries without storing them, for the overflow's advice, and
/// the most there were at once: a word that the exclusion list drops takes
/// its slot until it is dropped.
struct counting_sink {
    std::uint64_t count = 0;
    std::uint64_t peak = 0;
    void commit(std::uint32_t) { peak = std::max(peak, ++count); }
    void drop() { --count; }
};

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
// So the text can be cut after such bytes and the parts scanned separately.
// Each part first writes into a stretch of the table as large as its share
// of the text; the parts then move down to follow each other. A part that
// does not fit its stretch, where its text is denser in entries than the
// table allows on average, makes all parts scan again, each into the place
// that the counts of the first scan give it.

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

/// The slot before the stretch of the table that the part starting at
/// position start first writes into: stretches share the table's slots in
/// proportion to the parts' text.
std::uint32_t stretch_before(std::uint32_t start) {
    return static_cast<std::uint32_t>(std::uint64_t{table_capacity - 1} * start / text_length);
}

/// The table's slots past the last entry, which the parts' first writes
/// may have touched, no longer take memory.
void release_unused_slots() {
    std::uint32_t used = entry_count + 1;
    release_pages(index_table + used, std::size_t{table_capacity - used} * sizeof(std::uint32_t));
}

void scan_in_parts(unsigned threads) {
    std::vector<std::uint32_t> starts = part_starts(threads);
    auto parts = static_cast<unsigned>(starts.size() - 1);
    std::vector<part_sink> sinks(parts, part_sink{nullptr, 0});
    std::vector<std::uint32_t> firsts(parts);
    work_queue queue(threads);
    queue.for_each(parts, [&](std::size_t k, unsigned) {
        std::uint32_t first = stretch_before(starts[k]);
        // On this thread's own stack, not beside the others.
        part_sink sink{index_table + first, stretch_before(starts[k + 1]) - first};
        scan_span(starts[k], starts[k + 1], sink);
        sink.finish();
        sinks[k] = sink;
        firsts[k] = first;
    });
    // A part overflows the table where one of its commits would, after the
    // entries of the parts before it; a table that grows takes the room the
    // fullest moment needs.
    std::vector<std::uint32_t> before(parts);
    std::uint64_t total = 0;
    std::uint64_t needed = 1;
    for (unsigned k = 0; k < parts; ++k) {
        needed = std::max(needed, total + sinks[k].peak + 1);
        before[k] = static_cast<std::uint32_t>(total);
        total += sinks[k].count;
    }
    // The counts of every part give the advice its figure without a scan.
    if (needed > table_capacity && !table_grows)
        fail_overflow(needed - 1);
    // The stretches keep their offsets when the table moves.
    if (needed > table_capacity)
        grow_index_table(needed);
    entry_count = static_cast<std::uint32_t>(total);
    if (std::all_of(sinks.begin(), sinks.end(), [](const part_sink &s) { return s.fits(); })) {
        // No part lies before the place it moves to, so moving them in order
        // never overwrites one yet to move.
        for (unsigned k = 0; k < parts; ++k) {
            const std::uint32_t *first = index_table + firsts[k] + 1;
            std::copy(first, first + sinks[k].count, index_table + before[k] + 1);
        }
        release_unused_slots();
        return;
    }
    queue.for_each(parts, [&](std::size_t k, unsigned) {
        part_sink sink{index_table + before[k], sinks[k].peak};
        scan_span(starts[k], starts[k + 1], sink);
        sink.finish();
    });
    release_unused_slots();
}

} // namespace

bool is_word_char(unsigned char byte) {
    return (byte_classes[byte] & word_char) != 0;
}

bool continues_word(unsigned char byte) {
    return (byte_classes[byte] & extends) != 0;
}

void scan_words() {
    if (thread_count > 1 && text_length >= parallel_scan_bytes) {
        scan_in_parts(thread_count);
        return;
    }
    table_sink sink;
    scan_span(0, text_length, sink);
}

std::uint64_t entries_at_most() {
    if (thread_count <= 1 || text_length < parallel_scan_bytes) {
        counting_sink sink;
        scan_span(0, text_length, sink);
        return sink.peak;
    }
    std::vector<std::uint32_t> starts = part_starts(thread_count);
    auto parts = starts.size() - 1;
    std::vector<counting_sink> sinks(parts);
    work_queue queue(thread_count);
    queue.for_each(parts, [&](std::size_t k, unsigned) {
        counting_sink sink;
        scan_span(starts[k], starts[k + 1], sink);
        sinks[k] = sink;
    });
    std::uint64_t total = 0;
    std::uint64_t peak = 0;
    for (const counting_sink &sink : sinks) {
        peak = std::max(peak, total + sink.peak);
        total += sink.count;
    }
    return peak;
}
