// rarevad-check: tests an index file against its dictionary by doing the
// indexing again with the same stages and comparing, or lists the entries
// of an index with the text at each of them.
//
// The index is read in pieces, twice at the most, and never held whole: the
// check needs the text and the table as the indexing does, and one bit for
// every text position besides. Its bounds are taken in 64 bits, since a
// hostile file may hold any word and be of any length.
#include "check.h"
#include "rarevad.h"

#include "encoding_check.h"
#include "find.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int usage_status = 2;
constexpr std::size_t shown_bytes = 20;
constexpr std::uint64_t bytes_per_word = 4;
// The index is read 16,384 words (64 KB) at a time.
constexpr std::size_t words_per_piece = 16384;
// The header word of an empty dictionary: any header is at least this.
constexpr std::uint64_t smallest_header = 1 + header_bias;
constexpr const char *out_of_memory = "not enough memory for the check";

constexpr const char *usage_line = "usage: rarevad-check [-l | -e | [-r] -f WORD] [DICT]\n";

[[noreturn]] void usage() {
    std::fputs(usage_line, stderr);
    std::exit(usage_status);
}

[[noreturn]] void help() {
    std::fputs(usage_line, stdout);
    std::fputs("Tests DICT.kvin against DICT (vocab when none is named), then tells where\n"
               "DICT is not EUC-JP text.\n"
               "  -l       list the index: slot, position and the 20 bytes of text at each\n"
               "  -f WORD  print the lines of DICT that hold an indexed word beginning with\n"
               "           WORD, after their line numbers\n"
               "  -r       with -f: take WORD and print the lines as bytes, unconverted\n"
               "  -e       only tell where DICT is not EUC-JP text\n"
               "  -h       print this help\n",
               stdout);
    std::exit(EXIT_SUCCESS);
}

enum class check_mode { check, list, find, encoding };

struct check_options {
    check_mode mode = check_mode::check;
    std::string word;
    int word_argument = 0;
    bool raw = false;
};

/// Only one of -l, -f and -e may be given.
void choose(check_options &options, check_mode mode) {
    if (options.mode != check_mode::check)
        usage();
    options.mode = mode;
}

/// Reads the options; the one file named becomes dict_name.
check_options parse_options(int argc, char **argv) {
    check_options options;
    bool options_ended = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_ended || !arg.starts_with('-')) {
            if (++files > 1)
                usage();
            dict_name = arg;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h") {
            help();
        } else if (arg == "-l") {
            choose(options, check_mode::list);
        } else if (arg == "-e") {
            choose(options, check_mode::encoding);
        } else if (arg == "-r") {
            options.raw = true;
        } else if (arg == "-f") {
            choose(options, check_mode::find);
            if (++i == argc)
                usage();
            options.word = argv[i];
            options.word_argument = i;
        } else {
            usage();
        }
    }
    if (options.raw && options.mode != check_mode::find)
        usage();
    return options;
}

/// Set once the check has read the dictionary: each verdict from then on is
/// followed by the advice on the dictionary's character set.
bool advise_on_encoding = false;

/// The parts joined into one string.
template <typename... Parts> std::string joined(const Parts &...parts) {
    std::string text;
    (text += ... += parts);
    return text;
}

[[noreturn]] void finding(const std::string &message) {
    fail(stderr, joined("rarevad-check: ", message, "\n",
                        advise_on_encoding ? encoding_advice() : std::string()));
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
    while (end < text_length &&
           (is_word_char(dict_text[end]) || dict_text[end] == '-' || dict_text[end] == '.'))
        ++end;
    return joined("\"", escaped(dict_text + position, end - position), "\"");
}

std::string cannot_read() {
    return joined("cannot read ", index_name);
}

std::uint32_t little_endian_word(const unsigned char *b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

/// Takes a slot and the word in it; returns a problem, or "" to go on.
using word_visitor = std::function<std::string(std::uint64_t, std::uint32_t)>;

/// Reads the first count words of index from its start, in pieces, and gives
/// each to visit until visit names a problem: that problem, "cannot read" when
/// the file ends early, or "" when every word passed.
std::string visit_words(std::FILE *index, std::uint64_t count, const word_visitor &visit) {
    if (std::fseek(index, 0, SEEK_SET) != 0)
        return cannot_read();
    std::vector<unsigned char> piece(words_per_piece * bytes_per_word);
    for (std::uint64_t slot = 0; slot < count;) {
        auto words =
            static_cast<std::size_t>(std::min<std::uint64_t>(words_per_piece, count - slot));
        if (std::fread(piece.data(), bytes_per_word, words, index) != words)
            return cannot_read();
        for (std::size_t i = 0; i < words; ++i, ++slot) {
            std::string problem =
                visit(slot, little_endian_word(piece.data() + bytes_per_word * i));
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
    if (length <= most_words * bytes_per_word)
        return "";
    return joined(index_name, ": length ", number(length), " is more than an index of ", dict_name,
                  " can have (at most ", number(most_words * bytes_per_word), ")");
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

/// The stream that was written to must have taken every byte.
void finish_output(std::FILE *out) {
    if (std::fflush(out) != 0 || std::ferror(out))
        finding("cannot write the output");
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
    if (length == 0 || length % bytes_per_word != 0)
        return joined(index_name, ": length ", number(length), " is not a positive multiple of 4");
    return "";
}

std::string list_index(std::FILE *index, std::uint64_t length, std::FILE *out) {
    return visit_words(
        index, length / bytes_per_word, [out](std::uint64_t slot, std::uint32_t position) {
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
    std::uint64_t words = length / bytes_per_word;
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
        return out_of_memory;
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

int run_check(int argc, char **argv) {
    check_options options = parse_options(argc, argv);
    index_name = dict_name + ".kvin";
    if (options.mode == check_mode::find)
        return run_find(options.word, options.word_argument, options.raw);
    if (options.mode == check_mode::encoding)
        return run_encoding_check();
    bool listing = options.mode == check_mode::list;
    try {
        std::uint64_t length = 0;
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> index(
            open_regular_file(index_name, length), std::fclose);
        if (index == nullptr)
            finding(joined("cannot open ", index_name));
        std::string problem = length_problem(length);
        if (!problem.empty())
            finding(problem);
        read_config();
        std::uint32_t size = measure_dictionary();
        load_dictionary(size);
        if (listing) {
            problem = list_index(index.get(), length, stdout);
        } else {
            advise_on_encoding = true;
            allocate_index_table();
            problem = check_index(index.get(), length);
        }
        if (!problem.empty())
            finding(problem);
    } catch (const std::bad_alloc &) {
        finding(out_of_memory);
    }
    if (listing) {
        finish_output(stdout);
        return EXIT_SUCCESS;
    }
    std::printf("%s matches %s: %lu entries\n", index_name.c_str(), dict_name.c_str(),
                static_cast<unsigned long>(entry_count));
    // The verdict first, also where both streams go to one pipe.
    finish_output(stdout);
    std::fputs(encoding_advice().c_str(), stderr);
    return EXIT_SUCCESS;
}
