// The check's verdicts: an index file tested against its dictionary by doing
// the indexing again with the same stages and comparing, or listed with the
// text at each of its entries.
//
// The index is read in pieces, twice at the most, and never held whole: the
// check needs the text and the table as the indexing does, and one bit for
// every text position besides. Its bounds are taken in 64 bits, since a
// hostile file may hold any word and be of any length.
#include "check.h"
#include "index_format.h"
#include "rarevad.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::size_t shown_bytes = 20;
// The index is read 16,384 words (64 KB) at a time.
constexpr std::size_t words_per_piece = 16384;
// The header word of an empty dictionary: any header is at least this.
constexpr std::uint64_t smallest_header = 1 + header_bias;
/// The parts joined into one string.
template <typename... Parts> std::string joined(const Parts &...parts) {
    std::string text;
    (text += ... += parts);
    return text;
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

/// Bytes as they stand, but control bytes, 0x7F and the backslash as \xHH,
/// so that a line shows the text and nothing else.
std::string escaped(const unsigned char *bytes, std::size_t count) {
    std::string shown;
    char code[8];
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = bytes[i];
        if (b < 0x20 || b == 0x7F || b == '\\') {
            std::snprintf(code, sizeof code, "\\x%02X", b);
            shown += code;
        } else {
            shown += static_cast<char>(b);
        }
    }
    return shown;
}

/// The raw 20 bytes of text at a position inside the text.
std::string key_text(std::uint32_t position) {
    return joined("\"", escaped(dict_text + position, shown_bytes), "\"");
}

/// The word that starts at a position inside the text: its bytes up to the
/// first one that cannot continue a word.
std::string word_at(std::uint32_t position) {
    std::uint32_t end = position + 1;
    while (end < text_length && continues_word(dict_text[end]))
        ++end;
    return joined("\"", escaped(dict_text + position, end - position), "\"");
}

std::string cannot_read() {
    return joined("cannot read ", index_name);
}

/// Takes a slot and the word in it; returns a problem, or "" to go on.
using word_visitor = std::function<std::string(std::uint64_t, std::uint32_t)>;

/// Reads the first count words of index from its start, in pieces, and gives
/// each to visit until visit names a problem: that problem, "cannot read" when
/// the file ends early, or "" when every word passed.
std::string visit_words(std::FILE *index, std::uint64_t count, const word_visitor &visit) {
    if (std::fseek(index, 0, SEEK_SET) != 0)
        return cannot_read();
    std::vector<unsigned char> piece(words_per_piece * index_word_bytes);
    for (std::uint64_t slot = 0; slot < count;) {
        auto words =
            static_cast<std::size_t>(std::min<std::uint64_t>(words_per_piece, count - slot));
        if (std::fread(piece.data(), index_word_bytes, words, index) != words)
            return cannot_read();
        for (std::size_t i = 0; i < words; ++i, ++slot) {
            std::string problem =
                visit(slot, read_index_word(piece.data() + index_word_bytes * i));
            if (!problem.empty())
                return problem;
        }
    }
    return "";
}

/// The table holds the header and table_capacity - 1 entries at the most, so
/// a longer file cannot be the index of this text, whatever it holds.
std::string size_problem(std::uint64_t length) {
    std::uint64_t most_words = std::max<std::uint64_t>(table_capacity, 1);
    if (length <= most_words * index_word_bytes)
        return "";
    return joined(index_name, ": length ", number(length), " is more than an index of ", dict_name,
                  " can have (at most ", number(most_words * index_word_bytes), ")");
}

/// Every entry must lie inside the text and stand in the index once; listed
/// gets a mark at each entry's position.
std::string entries_problem(std::FILE *index, std::uint64_t words, std::vector<bool> &listed) {
    return visit_words(index, words, [&](std::uint64_t slot, std::uint32_t position) {
        if (slot == 0)
            return std::string();
        if (!inside_text(position))
            return outside_problem(slot, position);
        if (listed[position])
            return joined("position ", number(position),
                          " appears twice in the index (again in slot ", number(slot), ")");
        listed[position] = true;
        return std::string();
    });
}

/// The entries must be the positions that indexing selects now. The scan
/// leaves those in text order, so the two sets are compared position by
/// position, and the first position in one of them only is named.
std::string selection_problem(const std::vector<bool> &listed) {
    std::uint32_t next = 1;
    for (std::uint32_t position = 1; inside_text(position); ++position) {
        bool selected = next <= entry_count && index_table[next] == position;
        if (selected)
            ++next;
        if (selected != listed[position])
            return joined("position ", number(position), ", word ", word_at(position),
                          selected ? ", is missing from the index"
                                   : ", is in the index but is not indexed");
    }
    return "";
}

/// And they must stand in the order that the ordering gives them; there are
/// entry_count of them once the selection matched.
std::string order_problem(std::FILE *index) {
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    return visit_words(
        index, std::uint64_t{entry_count} + 1, [](std::uint64_t slot, std::uint32_t position) {
            if (slot == 0 || position == index_table[slot])
                return std::string();
            return joined("slot ", number(slot), " holds position ", number(position), " ",
                          key_text(position), " where the index should hold position ",
                          number(index_table[slot]), " ", key_text(index_table[slot]));
        });
}

/// One bit for every position of the text, the trailing newline's included.
std::unique_ptr<std::vector<bool>> position_marks() {
    try {
        return std::make_unique<std::vector<bool>>(std::size_t{text_length} + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

/// A position at which an entry can stand: a word starts there and does not
/// end with the text, so its 20 bytes lie within the text and its padding.
bool inside_text(std::uint64_t position) {
    return position >= 1 && position + 2 <= text_length;
}

std::string header_problem(std::uint32_t header) {
    std::uint64_t size = text_length - 1;
    std::uint64_t expected = size + smallest_header;
    if (header == expected)
        return "";
    if (header < smallest_header)
        return joined("stale index: ", index_name, " begins with the header word ", number(header),
                      ", where ", dict_name, " needs ", number(expected));
    return joined("stale index: ", index_name, " was built for a dictionary of ",
                  number(header - smallest_header), " bytes, and ", dict_name, " has ",
                  number(size));
}

std::string outside_problem(std::uint64_t slot, std::uint32_t position) {
    std::string range = text_length > 2 ? joined("1 to ", number(text_length - 2)) : "none";
    return joined("slot ", number(slot), " holds position ", number(position),
                  ", outside the text (", range, ")");
}

std::string length_problem(std::uint64_t length) {
    if (length == 0 || length % index_word_bytes != 0)
        return joined(index_name, ": length ", number(length), " is not a positive multiple of 4");
    return "";
}

std::string list_index(std::FILE *index, std::uint64_t length, std::FILE *out) {
    return visit_words(
        index, length / index_word_bytes, [out](std::uint64_t slot, std::uint32_t position) {
            if (slot == 0)
                return std::string();
            std::string shown = inside_text(position) ? escaped(dict_text + position, shown_bytes)
                                                      : "(outside the text)";
            std::string line = joined(number(slot), " ", number(position), " ", shown, "\n");
            if (std::fputs(line.c_str(), out) < 0 || std::ferror(out))
                return std::string("cannot write the output");
            return std::string();
        });
}

std::string check_index(std::FILE *index, std::uint64_t length) {
    std::uint64_t words = length / index_word_bytes;
    std::uint32_t header = 0;
    std::string problem = visit_words(index, 1, [&header](std::uint64_t, std::uint32_t word) {
        header = word;
        return std::string();
    });
    if (problem.empty())
        problem = header_problem(header);
    if (problem.empty())
        problem = size_problem(length);
    if (!problem.empty())
        return problem;
    std::unique_ptr<std::vector<bool>> listed = position_marks();
    if (listed == nullptr)
        return check_out_of_memory;
    problem = entries_problem(index, words, *listed);
    if (!problem.empty())
        return problem;
    scan_words();
    problem = selection_problem(*listed);
    if (!problem.empty())
        return problem;
    listed.reset();
    return order_problem(index);
}
