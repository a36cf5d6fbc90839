// Looking a word up through the index: the entries are ordered by their
// folded 20-byte keys, so the entries whose text begins with a word stand
// together, from the first whose key is not below the word's.
#include "check/find.h"

#include "check/kana_width.h"
#include "check/shown_text.h"
#include "stages/advice.h"
#include "stages/encoding_check.h"
#include "stages/folded_key.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

namespace {

/// A lookup that finds nothing judges this much of the dictionary's text,
/// enough to tell its character set in no time.
constexpr std::size_t judged_bytes = std::size_t{1} << 20;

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

/// The word that word begins with, where the configuration's exclusion list
/// makes the scanner drop it; "" where it does not.
std::string_view excluded_lead(std::string_view word) {
    std::size_t length = 0;
    while (length < word.size() && continues_word(static_cast<unsigned char>(word[length])))
        ++length;
    std::string_view lead = word.substr(0, length);
    return !lead.empty() && is_excluded(lead) ? lead : std::string_view();
}

/// The line numbers of line starts, in their order, counting the newlines
/// before each once.
std::vector<std::uint64_t> line_numbers(const std::vector<std::uint32_t> &starts) {
    std::vector<std::size_t> in_text_order(starts.size());
    std::iota(in_text_order.begin(), in_text_order.end(), std::size_t{0});
    std::sort(in_text_order.begin(), in_text_order.end(),
              [&starts](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
    std::vector<std::uint64_t> numbers(starts.size());
    std::uint64_t line = 1;
    std::uint32_t counted = 1;
    for (std::size_t k : in_text_order) {
        line += static_cast<std::uint64_t>(
            std::count(dict_text + counted, dict_text + starts[k], '\n'));
        counted = starts[k];
        numbers[k] = line;
    }
    return numbers;
}

/// Prints each line holding one of positions once, answers to word first
/// (answered_first), after its line number: the first most_lines of them,
/// or all when most_lines is 0.
void print_lines(const std::vector<std::uint32_t> &positions, std::string_view word,
                 terminal_text *terminal, std::uint64_t most_lines) {
    // A terminal acts on control bytes; a pipe gets the line as it is.
    bool escape_controls = is_terminal(stdout);
    std::uint64_t walked = 0;
    std::vector<std::uint32_t> starts = answered_first(lines_holding(positions, walked), word);
    if (most_lines != 0 && starts.size() > most_lines)
        starts.resize(static_cast<std::size_t>(most_lines));
    std::vector<std::uint64_t> numbers = line_numbers(starts);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::uint32_t start = starts[k];
        const auto *end = static_cast<const unsigned char *>(
            std::memchr(dict_text + start, '\n', text_length + 1 - start));
        std::string_view line(reinterpret_cast<const char *>(dict_text + start),
                              static_cast<std::size_t>(end - (dict_text + start)));
        std::string shown =
            std::to_string(numbers[k]) + ":" + line_form(terminal, line, escape_controls) + "\n";
        if (terminal != nullptr)
            terminal->write(stdout, shown);
        else
            std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
}

} // namespace

std::vector<std::uint32_t> answered_first(std::vector<std::uint32_t> starts,
                                          std::string_view word) {
    // A dictionary line begins with its headword; a line whose headword is
    // the word is what the user asked for, though the entries of longer
    // words that hold it (at-Tokyo before Tokyo) may sort before it.
    auto rank = [word](std::uint32_t start) {
        std::uint32_t first = start;
        while (dict_text[first] == ' ' || dict_text[first] == '\t')
            ++first;
        if (!begins_with(first, word))
            return 2;
        return continues_word(dict_text[first + word.size()]) ? 1 : 0;
    };
    // Each line ranked once; most lines of a short word are of the last rank.
    std::vector<std::uint32_t> ranked[3];
    for (std::uint32_t start : starts)
        ranked[rank(start)].push_back(start);
    starts = std::move(ranked[0]);
    for (int later = 1; later < 3; ++later)
        starts.insert(starts.end(), ranked[later].begin(), ranked[later].end());
    return starts;
}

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
    std::vector<std::size_t> in_text_order(positions.size());
    std::iota(in_text_order.begin(), in_text_order.end(), std::size_t{0});
    std::sort(in_text_order.begin(), in_text_order.end(),
              [&positions](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    // Each line once, with the first of its positions in the given order.
    std::vector<std::pair<std::size_t, std::uint32_t>> lines;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    for (std::size_t k : in_text_order) {
        std::uint32_t position = positions[k];
        if (lines.empty() || position > end) {
            for (start = position; dict_text[start - 1] != '\n'; --start)
                ++walked;
            for (end = position; dict_text[end] != '\n'; ++end)
                ++walked;
            lines.emplace_back(k, start);
        }
        lines.back().first = std::min(lines.back().first, k);
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::uint32_t> starts;
    starts.reserve(lines.size());
    for (const auto &line : lines)
        starts.push_back(line.second);
    return starts;
}

int run_find(const lookup_request &request, index_reader &index) {
    // Half-width katakana is looked up as the full-width form that
    // dictionaries write, and as it was typed where that finds nothing.
    std::string word = full_width_kana(request.word);
    std::vector<std::uint32_t> found = find_entries(index, word);
    if (found.empty() && word != request.word) {
        word = request.word;
        found = find_entries(index, word);
    }
    print_lines(found, word, request.terminal, request.most_lines);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw lookup_stopped{{verdict_kind::failure, "cannot write the lines found"}};
    if (!found.empty())
        return EXIT_SUCCESS;
    std::string full_width = full_width_kana(request.word);
    std::vector<std::string> lines = {
        "no entry begins with " + quote_given(request.shown_word) +
        (full_width == request.word ? ""
                                    : " nor with its full-width form " + quote_text(full_width))};
    lines.insert(lines.end(), request.notes.begin(), request.notes.end());
    std::vector<std::string> unread = home_config_advice(request.command);
    lines.insert(lines.end(), unread.begin(), unread.end());
    std::string_view excluded = excluded_lead(request.word);
    if (!excluded.empty()) {
        std::string line = quote_text(excluded);
        lines.push_back(line.append(" is not indexed: an exlist line of ")
                            .append(config_path)
                            .append(" keeps it out"));
    }
    // A dictionary in another character set holds none of the EUC-JP words.
    encoding_verdict verdict = judge_encoding(judged_bytes);
    if (!verdict.summary.empty())
        lines.push_back(verdict.summary);
    advise(lines);
    return EXIT_FAILURE;
}
