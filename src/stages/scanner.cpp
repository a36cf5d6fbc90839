// The word scanner: the word rules (scan_rules.h, scan_blocks.h) run over the
// whole text, into the table, in parts on several cores where the text is
// large, or only counted.
#include "platform/work_queue.h"
#include "stages/rarevad.h"
#include "stages/scan_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

using namespace word_scan;

// Where the decisions of a word go: straight into the table, into a part's
// own stretch of the table while the text is scanned in parts on several
// cores, or only counted. Entries come one at a time from the word-by-word
// scan, and as a block's worth at once from the block scan below: the
// positions base + b for the bits b of kept, in order, among which those of
// dropped are committed and at once dropped again (the exclusion list's).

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

void scan_in_parts(work_queue &queue) {
    std::vector<std::uint32_t> starts = part_starts(queue.threads());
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
    // The parts that fit their stretches move to their places: those that
    // move down in order, those that move up in reverse order. A move then
    // never overwrites a part that fits and is yet to move: what lies
    // between a part's place and its stretch belongs to parts that move the
    // same way, or that did not fit.
    auto move = [&](unsigned k) {
        const std::uint32_t *first = index_table + firsts[k] + 1;
        const std::uint32_t *last = first + sinks[k].count;
        if (before[k] <= firsts[k])
            std::copy(first, last, index_table + before[k] + 1);
        else
            std::copy_backward(first, last, index_table + before[k] + 1 + sinks[k].count);
    };
    std::vector<std::size_t> again;
    for (unsigned k = 0; k < parts; ++k) {
        if (!sinks[k].fits())
            again.push_back(k);
        else if (before[k] <= firsts[k])
            move(k);
    }
    for (unsigned k = parts; k-- > 0;) {
        if (sinks[k].fits() && before[k] > firsts[k])
            move(k);
    }
    // The others are scanned again, straight into their places, with room
    // for the part's own entries only: an entry that the list drops after
    // the part's last would land on the next part's first.
    queue.for_each(again.size(), [&](std::size_t n, unsigned) {
        std::size_t k = again[n];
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

void scan_words(run_threads &threads) {
    if (threads.threads() > 1 && text_length >= parallel_scan_bytes) {
        scan_in_parts(threads.queue());
        return;
    }
    table_sink sink;
    scan_span(0, text_length, sink);
}

void scan_words() {
    run_threads one(1);
    scan_words(one);
}

std::uint64_t entries_at_most(run_threads &threads) {
    if (threads.threads() <= 1 || text_length < parallel_scan_bytes) {
        counting_sink sink;
        scan_span(0, text_length, sink);
        return sink.peak;
    }
    std::vector<std::uint32_t> starts = part_starts(threads.threads());
    auto parts = starts.size() - 1;
    std::vector<counting_sink> sinks(parts);
    work_queue &queue = threads.queue();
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

std::uint32_t unended_last_word() {
    // Only a word byte or "-" or "." at the very end can leave a word open.
    if (text_length < 2 || !(byte_classes[dict_text[text_length - 1]] & extends))
        return 0;
    // The last line's start lies outside any word; from there, the scan to
    // the trailing newline decides one word more than the scan of the text
    // proper where the last word was left open.
    std::uint32_t line = text_length - 1;
    while (dict_text[line - 1] != '\n')
        --line;
    struct positions {
        std::vector<std::uint32_t> kept;
        void commit(std::uint32_t position) { kept.push_back(position); }
        void drop() { kept.pop_back(); }
    } scanned, ended;
    scan_bytes(line, text_length, scanned);
    scan_bytes(line, text_length + 1, ended);
    return ended.kept.size() > scanned.kept.size() ? ended.kept[scanned.kept.size()] : 0;
}
