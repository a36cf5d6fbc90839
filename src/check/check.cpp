// The check's verdicts: an index file tested against the table that the
// indexing of its dictionary leaves, or listed with the text at each of its
// entries.
//
// The index is read in pieces, three times at the most, and never held
// whole: the check needs the text and the sorted table as the indexing
// leaves them, and, to name what is wrong with an index that differs, one
// bit for every text position besides. Its bounds are taken in 64 bits, since a hostile file
// may hold any word and be of any length.
#include "check/check.h"
#include "check/shown_text.h"
#include "platform/machine.h"
#include "stages/advice.h"
#include "stages/encoding_check.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"
#include "stages/shell_words.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t shown_bytes = 20;
// The index is read 16,384 words (64 KB) at a time.
constexpr std::size_t words_per_piece = 16384;
// The header word of an empty dictionary: any header is at least this.
constexpr std::uint64_t smallest_header = header_word_for(0);
/// The parts joined into one string.
template <typename... Parts> std::string joined(const Parts &...parts) {
    std::string text;
    (text += ... += parts);
    return text;
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

/// count bytes of the text from position on.
std::string_view text_at(std::uint32_t position, std::size_t count) {
    return {reinterpret_cast<const char *>(dict_text + position), count};
}

/// The 20 bytes of text at a position inside the text, quoted.
std::string key_text(std::uint32_t position) {
    return quote_text(text_at(position, shown_bytes));
}

/// A position inside the text where an editor finds it, as FILE:LINE:COLUMN
/// (its line and its byte in the line, both from 1), and as the index holds
/// it. The text's leading newline ends no line of the file.
std::string place(std::uint32_t position) {
    std::uint32_t line_start = position;
    while (dict_text[line_start - 1] != '\n')
        --line_start;
    auto line = 1 + static_cast<std::uint64_t>(
                        std::count(dict_text + 1, dict_text + line_start, (unsigned char)'\n'));
    std::uint64_t column = position - line_start + 1;
    return joined(dict_name, ":", number(line), ":", number(column), " (text position ",
                  number(position), ")");
}

/// The word that starts at a position inside the text: its bytes up to the
/// first one that cannot continue a word.
std::string word_at(std::uint32_t position) {
    std::uint32_t end = position + 1;
    while (end < text_length && continues_word(dict_text[end]))
        ++end;
    return quote_text(text_at(position, end - position));
}

/// A difference of the index from what indexing the dictionary gives.
verdict differs(std::string text) {
    return {verdict_kind::difference, std::move(text)};
}

verdict cannot_read() {
    return {verdict_kind::failure, joined("cannot read ", index_name)};
}

/// Reads the first count words of index from its start, in pieces, and gives
/// each to visit, with its slot, until visit finds a problem: that problem,
/// "cannot read" when the file ends early, or none when every word passed.
template <typename Visitor>
verdict visit_words(std::FILE *index, std::uint64_t count, Visitor &&visit) {
    if (std::fseek(index, 0, SEEK_SET) != 0)
        return cannot_read();
    std::vector<unsigned char> piece(words_per_piece * index_word_bytes);
    for (std::uint64_t slot = 0; slot < count;) {
        auto words =
            static_cast<std::size_t>(std::min<std::uint64_t>(words_per_piece, count - slot));
        if (std::fread(piece.data(), index_word_bytes, words, index) != words)
            return cannot_read();
        for (std::size_t i = 0; i < words; ++i, ++slot) {
            verdict problem = visit(slot, read_index_word(piece.data() + index_word_bytes * i));
            if (problem.found())
                return problem;
        }
    }
    return {};
}

/// The table holds the header and table_capacity - 1 entries at the most, and
/// a table that grows the header and an entry at each position inside the
/// text, so a longer file cannot be the index of this text.
verdict size_problem(std::uint64_t length) {
    std::uint64_t most_words = std::max<std::uint64_t>(
        table_grows ? std::uint64_t{text_length} - 1 : std::uint64_t{table_capacity}, 1);
    if (length <= most_words * index_word_bytes)
        return {};
    return differs(joined(index_name, ": length ", number(length), " is more than an index of ",
                          dict_name, " can have (at most ", number(most_words * index_word_bytes),
                          ")"));
}

/// Every entry must lie inside the text and stand in the index once; listed
/// gets a mark at each entry's position.
verdict entries_problem(std::FILE *index, std::uint64_t words, std::vector<bool> &listed) {
    return visit_words(index, words, [&](std::uint64_t slot, std::uint32_t position) {
        if (slot == 0)
            return verdict();
        if (!inside_text(position))
            return outside_problem(slot, position);
        if (listed[position])
            return differs(joined(place(position), " appears twice in the index (again in slot ",
                                  number(slot), ")"));
        listed[position] = true;
        return verdict();
    });
}

/// The entries must be the positions that indexing selects now, the sorted
/// table's. listed, marked at the index's entries, keeps a mark where the
/// two sets differ once the table's positions are turned over in it; the
/// first position so marked is in one of them only, and is named.
verdict selection_problem(std::vector<bool> &listed) {
    const std::uint32_t *first = index_table + 1;
    const std::uint32_t *last = first + entry_count;
    for (const std::uint32_t *entry = first; entry != last; ++entry)
        if (inside_text(*entry))
            listed[*entry] = !listed[*entry];
    for (std::uint32_t position = 1; inside_text(position); ++position) {
        if (!listed[position])
            continue;
        bool selected = std::find(first, last, position) != last;
        return differs(joined(place(position), ", word ", word_at(position),
                              selected ? ", is missing from the index"
                                       : ", is in the index but is not indexed"));
    }
    return {};
}

/// And they must stand in the order that the ordering gives them, which the
/// table holds once it is sorted.
verdict order_problem(std::FILE *index) {
    return visit_words(
        index, std::uint64_t{entry_count} + 1, [](std::uint64_t slot, std::uint32_t position) {
            if (slot == 0 || position == index_table[slot])
                return verdict();
            return differs(joined("slot ", number(slot), " holds ", place(position), " ",
                                  key_text(position), " where the index should hold ",
                                  place(index_table[slot]), " ", key_text(index_table[slot])));
        });
}

/// Whether the index's words of entries, count in all, are the sorted
/// table's; the header is known to be right.
bool same_as_table(std::FILE *index, std::uint64_t count) {
    if (count != std::uint64_t{entry_count} + 1)
        return false;
    return !visit_words(index, count, [](std::uint64_t slot, std::uint32_t position) {
                return slot == 0 || position == index_table[slot] ? verdict() : differs("");
            }).found();
}

/// One bit for every position of the text, the trailing newline's included.
std::unique_ptr<std::vector<bool>> position_marks() {
    try {
        return std::make_unique<std::vector<bool>>(std::size_t{text_length} + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

/// Whether the command line named no dictionary.
bool default_dictionary() {
    return dict_name == default_dict_name;
}

/// The command that builds the dictionary's index: rarevad, with --grow
/// where the table must grow, and the dictionary where one was named.
std::string rebuild_command(bool needs_growing_table) {
    std::string command = program_word("rarevad");
    if (needs_growing_table)
        command += " --grow";
    if (!default_dictionary())
        command.append(" ").append(command_word(dict_name));
    return command;
}

/// The same as advice, "run COMMAND ", to be followed by what it does.
std::string index_command(bool needs_growing_table) {
    return "run " + rebuild_command(needs_growing_table) + " ";
}

} // namespace

std::string dictionary_problem() {
    regular_file dictionary = open_regular_bytes(dict_name);
    if (dictionary.file != nullptr) {
        std::fclose(dictionary.file);
        return "";
    }
    if (nothing_at(dict_name))
        return "no such dictionary: " + dict_name +
               (default_dictionary() ? " (the dictionary when none is named)" : "");
    return "cannot open the dictionary " + dict_name + ": " + dictionary.failure;
}

opened_index open_index() {
    opened_index opened;
    regular_file index = open_regular_bytes(index_name);
    index_file file(index.file);
    if (file == nullptr) {
        opened.missing = nothing_at(index_name);
        if (!opened.missing)
            opened.problem = {verdict_kind::failure,
                              "cannot open " + index_name + ": " + index.failure};
        return opened;
    }
    opened.length = index.size;
    opened.problem = length_problem(index.size);
    if (!opened.problem.found())
        opened.file = std::move(file);
    return opened;
}

std::string missing_index_problem(bool needs_growing_table) {
    return "no index yet: " + index_command(needs_growing_table) + "to build " + index_name;
}

std::string dictionary_indexed_by_name() {
    if (!nothing_at(index_name))
        return "";
    regular_file given = open_regular_bytes(dict_name);
    if (given.file == nullptr)
        return "";
    unsigned char first[index_word_bytes] = {};
    bool read = std::fread(first, 1, sizeof first, given.file) == sizeof first;
    std::fclose(given.file);
    return read ? indexed_file(dict_name, given.size, read_index_word(first)) : "";
}

std::string staleness_warning() {
    if (!written_after(dict_name, index_name))
        return "";
    return "warning: " + dict_name + " was changed after " + index_name +
           " was built: " + index_command(false) + "again";
}

/// A position at which an entry can stand: a word starts there and does not
/// end with the text, so its 20 bytes lie within the text and its padding.
bool inside_text(std::uint64_t position) {
    return position >= 1 && position + 2 <= text_length;
}

verdict header_problem(std::uint32_t header) {
    std::uint64_t size = text_length - 1;
    std::uint64_t expected = header_word_for(size);
    if (header == expected)
        return {};
    if (header < smallest_header)
        return differs(joined("stale index: ", index_name, " begins with the header word ",
                              number(header), ", where ", dict_name, " needs ", number(expected)));
    return differs(joined("stale index: ", index_name, " was built for a dictionary of ",
                          number(header - smallest_header), " bytes, and ", dict_name, " has ",
                          number(size)));
}

verdict outside_problem(std::uint64_t slot, std::uint32_t position) {
    std::string range = text_length > 2 ? joined("1 to ", number(text_length - 2)) : "none";
    return differs(joined("slot ", number(slot), " holds text position ", number(position),
                          ", outside the text (", range, ")"));
}

std::vector<std::string> mismatch_advice(bool needs_growing_table) {
    std::vector<std::string> lines = {index_name + " no longer matches " + dict_name +
                                      " and the configuration as they are now"};
    bool dictionary_newer = written_after(dict_name, index_name);
    bool config_newer = !config_path.empty() && written_after(config_path, index_name);
    if (dictionary_newer)
        lines.push_back(dict_name + " was changed after " + index_name + " was built");
    if (config_newer)
        lines.push_back(config_path +
                        ", whose exlist lines the indexing reads, was changed after " + index_name +
                        " was built");
    if (!dictionary_newer && !config_newer)
        lines.push_back("neither " + dict_name + " nor the configuration is newer than " +
                        index_name + ": it was built from other files, or changed since");
    lines.push_back(index_command(needs_growing_table) + "again to build it anew");
    return lines;
}

std::vector<std::string> unread_config_advice(const std::string &config, bool needs_growing_table) {
    // The configuration stands in $HOME, which KORVEN then names.
    std::string named;
    if (!default_dictionary())
        named.append(" ").append(command_word(dict_name));
    return {index_name + " matches " + dict_name + " indexed with the exlist lines of " + config +
                ", which this check did not read",
            "to check it with them: KORVEN=$HOME " + program_word("rarevad-check") + named,
            "to build it anew with them: KORVEN=$HOME " + rebuild_command(needs_growing_table)};
}

verdict length_problem(std::uint64_t length) {
    if (length == 0 || length % index_word_bytes != 0)
        return differs(
            joined(index_name, ": length ", number(length), " is not a positive multiple of 4"));
    return {};
}

verdict list_index(std::FILE *index, std::uint64_t length, std::FILE *out,
                   terminal_text *terminal) {
    return visit_words(
        index, length / index_word_bytes, [=](std::uint64_t slot, std::uint32_t position) {
            if (slot == 0)
                return verdict();
            std::string shown = inside_text(position)
                                    ? entry_form(terminal, text_at(position, shown_bytes))
                                    : "(outside the text)";
            std::string line = joined(number(slot), " ", number(position), " ", shown, "\n");
            bool written = terminal != nullptr ? terminal->write(out, line)
                                               : std::fputs(line.c_str(), out) >= 0;
            if (!written || std::ferror(out))
                return verdict{verdict_kind::failure, "cannot write the output"};
            return verdict();
        });
}

verdict fit_problem(std::FILE *index, std::uint64_t length) {
    std::uint32_t header = 0;
    verdict problem = visit_words(index, 1, [&header](std::uint64_t, std::uint32_t word) {
        header = word;
        return verdict();
    });
    if (!problem.found())
        problem = header_problem(header);
    if (!problem.found())
        problem = size_problem(length);
    return problem;
}

verdict check_index(std::FILE *index, std::uint64_t length, const progress_report &progress) {
    verdict problem = fit_problem(index, length);
    if (problem.found())
        return problem;
    // A right index is the common case, and the cheap one to tell: its words
    // are the sorted table's. Only a wrong one is looked at further, so that
    // the problem named is the first in the order of the checks below.
    if (progress)
        progress("comparing the index");
    std::uint64_t words = length / index_word_bytes;
    if (same_as_table(index, words))
        return {};
    if (progress)
        progress("finding the first difference");
    std::unique_ptr<std::vector<bool>> listed = position_marks();
    if (listed == nullptr)
        return {verdict_kind::failure, check_out_of_memory};
    problem = entries_problem(index, words, *listed);
    if (!problem.found())
        problem = selection_problem(*listed);
    listed.reset();
    if (!problem.found())
        problem = order_problem(index);
    return problem;
}
