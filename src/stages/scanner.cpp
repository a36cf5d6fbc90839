// The word scanner. A word opens at a letter, a digit, a high-bit byte or
// "@", and runs on through letters, digits, high-bit bytes, "-" and ".". In
// EUC-JP every byte of a Japanese character has its high bit set, so a run of
// Japanese text, its punctuation included, is a single word.
#include "platform/work_queue.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

// Where the decisions of a word go: straight into the table, into a part's
// own stretch of the table while the text is scanned in parts on several
// cores, or only counted. Entries come one at a time from the word-by-word
// scan, and as a block's worth at once from the block scan below: the
// positions base + b for the bits b of kept, in order, among which those of
// dropped are committed and at once dropped again (the exclusion list's).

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

struct table_sink {
    void commit(std::uint32_t position) { commit_entry(position); }
    void drop() { drop_last_entry(); }
    void block(std::uint32_t base, std::uint64_t kept, std::uint64_t dropped) {
        std::uint64_t all = kept | dropped;
        if (std::uint64_t{entry_count} + bits_set(all) + 1 < table_capacity) {
            std::uint32_t count = entry_count;
            for (; kept != 0; kept &= kept - 1)
                index_table[++count] = base + static_cast<std::uint32_t>(std::countr_zero(kept));
            entry_count = count;
            return;
        }
        // Near the end of the table, one at a time, as the table decides.
        commit_each(*this, base, kept, dropped);
    }
};

/// Writes a part's entries into slots[1] to slots[room], and counts them
/// further: no slot past slots[room] is ever written, and every entry is
/// written when the part fits, that is when no commit made more than room
/// entries. A dropped entry's slot is written again by the next commit.
struct part_sink {
    std::uint32_t *slots; // the slot before the part's first
    std::uint32_t room;
    std::uint32_t count = 0;
    std::uint32_t peak = 0; // the most entries a commit of the part made
    /// From now on only counts: touches no more of the table.
    void stop_storing() { room = std::min(room, count); }
    void commit(std::uint32_t position) {
        if (++count <= room)
            slots[count] = position;
        peak = std::max(peak, count);
    }
    void drop() { --count; }
    void block(std::uint32_t base, std::uint64_t kept, std::uint64_t dropped) {
        if (dropped != 0) {
            commit_each(*this, base, kept, dropped);
            return;
        }
        auto entries = bits_set(kept);
        // Past its stretch the part only counts: those slots are another's.
        std::uint32_t stored = count < room ? std::min(entries, room - count) : 0;
        std::uint32_t at = count;
        for (std::uint32_t k = 0; k < stored; ++k, kept &= kept - 1)
            slots[++at] = base + static_cast<std::uint32_t>(std::countr_zero(kept));
        count += entries;
        peak = std::max(peak, count);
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
    void block(std::uint32_t base, std::uint64_t kept, std::uint64_t dropped) {
        if (dropped != 0) {
            commit_each(*this, base, kept, dropped);
            return;
        }
        count += bits_set(kept);
        peak = std::max(peak, count);
    }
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
std::uint64_t eight_bytes(const unsigned char *bytes) {
    std::uint64_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&x, bytes, sizeof x);
    } else {
        for (unsigned i = 0; i < 8; ++i)
            x |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return x;
}

byte_kinds kinds_at(std::uint32_t position, std::uint32_t limit) {
    byte_kinds kinds;
    const unsigned char *bytes = dict_text + position;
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
std::uint64_t inside_words(const byte_kinds &kinds, bool inside_before) {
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

/// The rounds of a part that scans a text denser than the table allows.
constexpr unsigned sample_rounds = 16;

/// Texts smaller than this are scanned in one piece.
constexpr std::uint32_t parallel_scan_bytes = 1u << 22;

/// The first positions of about pieces pieces of positions begin to end - 1,
/// each after a byte that neither opens nor continues a word, and end.
std::vector<std::uint32_t> cuts(std::uint32_t begin, std::uint32_t end, unsigned pieces) {
    std::vector<std::uint32_t> starts{begin};
    for (unsigned k = 1; k < pieces; ++k) {
        auto cut = static_cast<std::uint32_t>(begin + std::uint64_t{end - begin} * k / pieces);
        cut = std::max(cut, starts.back());
        while (cut < end && byte_classes[dict_text[cut]] != 0)
            ++cut;
        if (cut + 1 < end)
            starts.push_back(cut + 1);
    }
    starts.push_back(end);
    return starts;
}

/// The first positions of the parts, and text_length after the last.
std::vector<std::uint32_t> part_starts(unsigned parts) {
    return cuts(0, text_length, parts);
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
    // Each part in rounds: the first a sixteenth of it, a sample of the whole
    // text; the rest at once where the sample fits the table as it should,
    // else a sixteenth at a time, each part only counting from then on, until
    // the table is sure to overflow.
    std::vector<std::vector<std::uint32_t>> pieces(parts);
    for (unsigned k = 0; k < parts; ++k) {
        firsts[k] = stretch_before(starts[k]);
        sinks[k] = part_sink{index_table + firsts[k], stretch_before(starts[k + 1]) - firsts[k]};
        pieces[k] = cuts(starts[k], starts[k + 1], sample_rounds);
    }
    work_queue queue(threads);
    std::vector<std::size_t> done(parts, 0); // the pieces each part has scanned
    bool sampled = false;
    bool dense = false;
    std::size_t leap = 0; // the pieces that the first dense round goes to

    for (bool more = true; more;) {
        queue.for_each(parts, [&](std::size_t k, unsigned) {
            const std::vector<std::uint32_t> &cut = pieces[k];
            std::size_t all = cut.size() - 1;
            if (done[k] == all)
                return;
            std::size_t upto = !sampled ? 1
                               : !dense ? all
                                        : std::min(all, std::max(leap, done[k] + 1));
            // On this thread's own stack, not beside the others.
            part_sink sink = sinks[k];
            scan_span(cut[done[k]], cut[upto], sink);
            sinks[k] = sink;
            done[k] = upto;
        });
        sampled = true;
        std::uint64_t entries = 0;
        std::uint64_t bytes = 0;
        more = false;
        for (unsigned k = 0; k < parts; ++k) {
            entries += sinks[k].count;
            bytes += pieces[k][done[k]] - pieces[k][0];
            more = more || done[k] + 1 < pieces[k].size();
        }
        if (!more)
            break;
        // The entries a part has after a piece are never fewer later.
        if (!table_grows && entries >= table_capacity)
            fail_overflow(entries, false);
        // Denser than the table by an eighth: the whole text most likely
        // overflows it, and the run fails or scans again into a larger one.
        std::uint64_t allowed = bytes * table_capacity / text_length;
        if (!dense && entries * 8 > allowed * 9) {
            dense = true;
            for (part_sink &sink : sinks)
                sink.stop_storing();
            // Straight on to where, at the sample's density, the entries
            // come near the room; from there a piece at a time.
            leap = static_cast<std::size_t>(sample_rounds * allowed * 15 / (16 * entries));
        }
    }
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
    // Room for the part's own entries only: an entry that the list drops
    // after the part's last would land on the next part's first.
    queue.for_each(parts, [&](std::size_t k, unsigned) {
        part_sink sink{index_table + before[k], sinks[k].count};
        scan_span(starts[k], starts[k + 1], sink);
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
