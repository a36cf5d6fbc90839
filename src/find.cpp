// Looking a word up through the index: the entries are ordered by their
// folded 20-byte keys, so the entries whose text begins with a word stand
// together, from the first whose key is not below the word's.
#include "find.h"

#include "encoding_check.h"
#include "folded_key.h"
#include "rarevad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int unconvertible_word_status = 2;

/// The key that the search starts from: the word's first 20 bytes, then
/// zero bytes, below which no key lies.
folded_key search_key(std::string_view word) {
    unsigned char bytes[key_length + 4] = {};
    std::memcpy(bytes, word.data(), std::min<std::size_t>(word.size(), key_length));
    return key_of(bytes);
}

/// Whether the text at position begins with word, folded as the keys are:
/// katakana as hiragana at the even offsets, capitals as small letters.
bool begins_with(std::uint32_t position, std::string_view word) {
    // The text, its trailing newline included, must hold the whole word.
    if (word.size() > std::uint64_t{text_length} + 1 - position)
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        int offset = static_cast<int>(i % 2);
        if (fold_key_byte(dict_text[position + i], offset) !=
            fold_key_byte(static_cast<unsigned char>(word[i]), offset))
            return false;
    }
    return true;
}

/// The first slot whose key is not below key; entry_count + 1 when none.
std::uint64_t first_not_below(index_reader &index, const folded_key &key) {
    std::uint64_t low = 1;
    std::uint64_t high = index.entry_count() + 1;
    while (low < high) {
        std::uint64_t middle = low + (high - low) / 2;
        if (less_than(index.position(middle), key))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

/// The EUC-JP word that WORD, argument number argument, stands for.
std::string dictionary_form(terminal_text &terminal, const std::string &word, int argument) {
    std::string converted;
    if (!terminal.argument_to_euc_jp(argument, word, converted)) {
        std::fputs("rarevad-check: the word cannot be written in EUC-JP (-r takes it as bytes)\n",
                   stderr);
        std::exit(unconvertible_word_status);
    }
    return converted;
}

bool is_high(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

/// A line as standard output shows it: converted from EUC-JP one character
/// at a time where the whole line cannot be, with every byte that cannot be
/// converted shown as \xHH.
std::string terminal_form(terminal_text &terminal, std::string_view line) {
    std::string converted;
    if (terminal.from_euc_jp(line, converted))
        return converted;
    std::string shown;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length =
            std::min(euc_jp_length(static_cast<unsigned char>(line[i])), line.size() - i);
        if (terminal.from_euc_jp(line.substr(i, length), converted)) {
            shown += converted;
            i += length;
            continue;
        }
        // A character without a form loses all its bytes to escapes; a
        // broken one only its high-bit bytes, so that what follows is read
        // anew from the first byte that is not.
        std::size_t end = i + 1;
        while (end < i + length && is_high(line[end]))
            ++end;
        for (; i < end; ++i) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(line[i]));
            shown += code;
        }
    }
    return shown;
}

/// The line numbers of line starts, counting the newlines before each once.
std::unordered_map<std::uint32_t, std::uint64_t> line_numbers(std::vector<std::uint32_t> starts) {
    std::sort(starts.begin(), starts.end());
    std::unordered_map<std::uint32_t, std::uint64_t> numbers;
    std::uint64_t line = 1;
    std::uint32_t counted = 1;
    for (std::uint32_t start : starts) {
        line +=
            static_cast<std::uint64_t>(std::count(dict_text + counted, dict_text + start, '\n'));
        counted = start;
        numbers[start] = line;
    }
    return numbers;
}

/// Prints each line holding one of positions once, in the order of its
/// first position, after its line number.
void print_lines(const std::vector<std::uint32_t> &positions, terminal_text *terminal) {
    std::uint64_t walked = 0;
    std::vector<std::uint32_t> starts = lines_holding(positions, walked);
    std::unordered_map<std::uint32_t, std::uint64_t> numbers = line_numbers(starts);
    for (std::uint32_t start : starts) {
        const auto *end = static_cast<const unsigned char *>(
            std::memchr(dict_text + start, '\n', text_length + 1 - start));
        std::string_view line(reinterpret_cast<const char *>(dict_text + start),
                              static_cast<std::size_t>(end - (dict_text + start)));
        std::string shown =
            std::to_string(numbers[start]) + ":" +
            (terminal == nullptr ? std::string(line) : terminal_form(*terminal, line)) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
}

} // namespace

std::vector<std::uint32_t> find_entries(index_reader &index, std::string_view word) {
    std::string_view keyed = word.substr(0, std::min<std::size_t>(word.size(), key_length));
    std::vector<std::uint32_t> found;
    for (std::uint64_t slot = first_not_below(index, search_key(word)); slot <= index.entry_count();
         ++slot) {
        std::uint32_t position = index.position(slot);
        if (!begins_with(position, keyed))
            break;
        // Entries with equal keys stand in no order of their later bytes.
        if (begins_with(position, word))
            found.push_back(position);
    }
    return found;
}

std::vector<std::uint32_t> lines_holding(const std::vector<std::uint32_t> &positions,
                                         std::uint64_t &walked) {
    // In the text's order, a position up to the newline of the line walked
    // last lies in that line; any other is walked back to its line's start
    // and on to its end. The text begins and ends with a newline.
    std::vector<std::uint32_t> in_text_order(positions);
    std::sort(in_text_order.begin(), in_text_order.end());
    std::unordered_map<std::uint32_t, std::uint32_t> start_of;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    for (std::uint32_t position : in_text_order) {
        if (position > end) {
            for (start = position; dict_text[start - 1] != '\n'; --start)
                ++walked;
            for (end = position; dict_text[end] != '\n'; ++end)
                ++walked;
        }
        start_of[position] = start;
    }
    std::vector<std::uint32_t> starts;
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t position : positions) {
        if (seen.insert(start_of[position]).second)
            starts.push_back(start_of[position]);
    }
    return starts;
}

int run_find(const std::string &word, int argument, bool raw) {
    terminal_text terminal;
    std::string wanted = raw ? word : dictionary_form(terminal, word, argument);
    index_reader index;
    load_dictionary(measure_dictionary());
    index.check_header();
    std::vector<std::uint32_t> found = find_entries(index, wanted);
    print_lines(found, raw ? nullptr : &terminal);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(stderr, "rarevad-check: cannot write the lines found\n");
    return found.empty() ? EXIT_FAILURE : EXIT_SUCCESS;
}
