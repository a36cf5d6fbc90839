// The configuration file ".korvenrc": its "exlist" lines name ASCII words
// that are kept out of the index. A missing or unreadable file is no error.
#include "stages/rarevad.h"

#include <cstdlib>
#include <cstring>

exclusion_list_type exclusion_list;
std::string config_path;

bool is_excluded(std::string_view word) {
    for (std::int32_t i = 0; i <= exclusion_list.last_index; ++i) {
        const std::string &listed = exclusion_list.words[i];
        if (listed.size() == word.size() && fold_prefix_compare(word, listed) == 0)
            return true;
    }
    return false;
}

int fold_prefix_compare(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned x = static_cast<unsigned char>(a[i]);
        unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (x < 0x60)
            x |= 0x20;
        if (y < 0x60)
            y |= 0x20;
        if (x != y)
            return 1;
    }
    return 0;
}

namespace {

constexpr const char *config_file_name = ".korvenrc";
// A directory named by KORVEN or PWD must be longer than this (not "D:").
constexpr std::size_t shortest_directory = 2;
// The file is read in pieces of at most this many bytes, each handled as a
// line of its own; a longer line is split and its tail tested afresh.
constexpr int piece_limit = 79;
constexpr std::string_view token_separators = " \t";
constexpr std::string_view word_separators = " \t\f\r\n";

/// The first path: in the chosen directory where that is longer than 2
/// bytes, else in $HOME, else in ".".
std::string first_config_path() {
    std::string directory = chosen_config_directory();
    if (directory.size() <= shortest_directory) {
        const char *home = std::getenv("HOME");
        directory = home != nullptr ? home : ".";
    }
    return config_file_in(directory);
}

void store_word(std::string_view word, int &word_counter) {
    if (word_counter < exclusion_capacity)
        exclusion_list.words[word_counter++] = word;
}

/// Handles one piece of the file; word_counter runs on across all pieces.
void read_piece(std::string_view piece, int &word_counter) {
    std::size_t start = piece.find_first_not_of(token_separators);
    if (start == std::string_view::npos)
        return;
    std::size_t end = piece.find_first_of(token_separators, start);
    std::string_view token = piece.substr(start, end - start);
    if (fold_prefix_compare("exlist", token) != 0)
        return;
    std::string_view rest = end == std::string_view::npos ? "" : piece.substr(end + 1);
    bool has_words = false;
    std::size_t at = rest.find_first_not_of(word_separators);
    while (at != std::string_view::npos) {
        std::size_t stop = rest.find_first_of(word_separators, at);
        store_word(rest.substr(at, stop - at), word_counter);
        has_words = true;
        at = stop == std::string_view::npos ? stop : rest.find_first_not_of(word_separators, stop);
    }
    if (has_words)
        exclusion_list.last_index = word_counter - 1;
}

/// Fills exclusion_list from the exlist lines of file, and closes it.
void read_exclusions(std::FILE *file) {
    int word_counter = 0;
    char piece[piece_limit + 1];
    // A zero byte inside a piece ends what the piece shows.
    while (std::fgets(piece, piece_limit, file) != nullptr)
        read_piece(std::string_view(piece, std::strlen(piece)), word_counter);
    std::fclose(file);
}

} // namespace

bool korven_names_config_directory() {
    const char *korven = std::getenv("KORVEN");
    return korven != nullptr && std::strlen(korven) > shortest_directory;
}

std::string chosen_config_directory() {
    if (korven_names_config_directory())
        return std::getenv("KORVEN");
    const char *pwd = std::getenv("PWD");
    return pwd != nullptr ? pwd : ".";
}

std::string config_file_in(const std::string &directory) {
    return directory + directory_separator + config_file_name;
}

void read_config() {
    // A name that opens but is no regular file (a directory, a FIFO, a
    // device) is found and yields nothing: reading it could block or never
    // end. Only a name that cannot be opened sends the search on.
    std::string opened_path = first_config_path();
    regular_file config = open_regular_text(opened_path);
    if (!config.opened) {
        opened_path = config_file_name;
        config = open_regular_text(opened_path);
    }
    config_path = config.file != nullptr ? opened_path : "";
    if (config.file != nullptr)
        read_exclusions(config.file);
}

void read_config_from(const std::string &path) {
    regular_file config = open_regular_text(path);
    config_path = config.file != nullptr ? path : "";
    exclusion_list = {};
    if (config.file != nullptr)
        read_exclusions(config.file);
}
