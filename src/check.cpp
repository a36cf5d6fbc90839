// rarevad-check: tests an index file against its dictionary by doing the
// indexing again with the same stages and comparing, or lists the entries
// of an index with the text at each of them.
#include "rarevad.h"

#include "encoding_check.h"
#include "find.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int usage_status = 2;
constexpr std::uint32_t shown_bytes = 20;
constexpr std::uint32_t bytes_per_word = 4;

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
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h") {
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
        } else if (arg.starts_with('-') || ++files > 1) {
            usage();
        } else {
            dict_name = arg;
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

/// The raw 20 bytes of text at position.
std::string key_text(std::uint32_t position) {
    return joined("\"", escaped(dict_text + position, shown_bytes), "\"");
}

/// The word that starts at position: its bytes up to the first one that
/// cannot continue a word.
std::string word_at(std::uint32_t position) {
    std::uint32_t end = position + 1;
    while (end < text_length &&
           (is_word_char(dict_text[end]) || dict_text[end] == '-' || dict_text[end] == '.'))
        ++end;
    return joined("\"", escaped(dict_text + position, end - position), "\"");
}

/// The index file's words, in the host's order. Ends the check when the file
/// cannot be read or its length is no positive multiple of four.
std::vector<std::uint32_t> read_index_words() {
    std::uint64_t length = 0;
    std::FILE *file = open_regular_file(index_name, length);
    if (file == nullptr)
        finding(joined("cannot open ", index_name));
    if (length == 0 || length % bytes_per_word != 0) {
        std::fclose(file);
        finding(joined(index_name, ": length ", std::to_string(length),
                       " is not a positive multiple of 4"));
    }
    std::vector<unsigned char> bytes(length);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (got != length)
        finding(joined("cannot read ", index_name));
    std::vector<std::uint32_t> words(length / bytes_per_word);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const unsigned char *b = bytes.data() + bytes_per_word * i;
        words[i] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    return words;
}

bool inside_text(std::uint32_t position) {
    return position >= 1 && position + 2 <= text_length;
}

void list_entries(const std::vector<std::uint32_t> &words) {
    for (std::size_t slot = 1; slot < words.size(); ++slot) {
        std::uint32_t position = words[slot];
        std::string shown = inside_text(position) ? escaped(dict_text + position, shown_bytes)
                                                  : "(outside the text)";
        std::printf("%zu %lu %s\n", slot, static_cast<unsigned long>(position), shown.c_str());
    }
}

void check_header(std::uint32_t header, std::uint32_t size) {
    std::uint64_t expected = std::uint64_t{size} + 1 + header_bias;
    if (header != expected) {
        finding(joined("stale index: ", index_name, " was built for a dictionary of ",
                       std::to_string(std::int64_t{header} - 1 - header_bias), " bytes, and ",
                       dict_name, " has ", std::to_string(size)));
    }
}

void check_positions(const std::vector<std::uint32_t> &words) {
    for (std::size_t slot = 1; slot < words.size(); ++slot) {
        if (!inside_text(words[slot]))
            finding(joined("slot ", std::to_string(slot), " holds position ",
                           std::to_string(words[slot]), ", outside the text (1 to ",
                           std::to_string(text_length - 2), ")"));
    }
}

/// The entries must be the positions that indexing selects now.
void check_selection(const std::vector<std::uint32_t> &words) {
    std::vector<std::uint32_t> listed(words.begin() + 1, words.end());
    std::sort(listed.begin(), listed.end());
    std::vector<std::uint32_t> selected(index_table + 1, index_table + 1 + entry_count);
    auto [in_selected, in_listed] =
        std::mismatch(selected.begin(), selected.end(), listed.begin(), listed.end());
    if (in_selected == selected.end() && in_listed == listed.end())
        return;
    bool missing =
        in_listed == listed.end() || (in_selected != selected.end() && *in_selected < *in_listed);
    std::uint32_t position = missing ? *in_selected : *in_listed;
    finding(
        joined("position ", std::to_string(position), ", word ", word_at(position),
               missing ? ", is missing from the index" : ", is in the index but is not indexed"));
}

/// And they must stand in the order that the ordering gives them.
void check_order(const std::vector<std::uint32_t> &words) {
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    for (std::uint32_t slot = 1; slot <= entry_count; ++slot) {
        if (words[slot] != index_table[slot])
            finding(joined("slot ", std::to_string(slot), " holds position ",
                           std::to_string(words[slot]), " ", key_text(words[slot]),
                           " where the index should hold position ",
                           std::to_string(index_table[slot]), " ", key_text(index_table[slot])));
    }
}

} // namespace

int run_check(int argc, char **argv) {
    check_options options = parse_options(argc, argv);
    index_name = dict_name + ".kvin";
    if (options.mode == check_mode::find)
        return run_find(options.word, options.word_argument, options.raw);
    if (options.mode == check_mode::encoding)
        return run_encoding_check();
    std::vector<std::uint32_t> words = read_index_words();
    read_config();
    std::uint32_t size = measure_dictionary();
    load_dictionary(size);
    if (options.mode == check_mode::list) {
        list_entries(words);
        return EXIT_SUCCESS;
    }
    advise_on_encoding = true;
    check_header(words[0], size);
    check_positions(words);
    allocate_index_table();
    scan_words();
    check_selection(words);
    check_order(words);
    std::printf("%s matches %s: %lu entries\n", index_name.c_str(), dict_name.c_str(),
                static_cast<unsigned long>(entry_count));
    // The verdict first, also where both streams go to one pipe.
    std::fflush(stdout);
    std::fputs(encoding_advice().c_str(), stderr);
    return EXIT_SUCCESS;
}
