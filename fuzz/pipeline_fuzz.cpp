// Fuzz target over the whole in-memory pipeline. The input's first line lists
// exclusion words; the rest is the dictionary text. The index must hold
// positions within the text, be a permutation of what the scanner chose, be
// in key order, and equal the result of the literal ordering steps, in the
// default policy and with rank mode forced on every range.
#include "literal_ordering.h"
#include "ordering/ordering.h"
#include "ordering/rank_mode/rank_order.h"
#include "stages/rarevad.h"
#include "text_layout.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t longest_list_line = 128;

constexpr rank_policy rank_policies[] = {
    {}, {true, pass_form::chosen}, {true, pass_form::array}, {true, pass_form::tree}};

void fill_exclusions(std::string_view line) {
    exclusion_list = {};
    int count = 0;
    std::size_t at = line.find_first_not_of(' ');
    while (at != std::string_view::npos && count < exclusion_capacity) {
        std::size_t end = line.find(' ', at);
        exclusion_list.words[count++] = line.substr(at, end - at);
        at = end == std::string_view::npos ? end : line.find_first_not_of(' ', end);
    }
    exclusion_list.last_index = count - 1;
}

/// The text laid out as the loader lays it out, with a table that no text
/// can overflow: every position gets at most one entry.
void use_text(std::string_view text) {
    test::lay_out_text(text);
    table_capacity = text_length + 2;
    index_table = static_cast<std::uint32_t *>(std::calloc(table_capacity, sizeof(std::uint32_t)));
    entry_count = 0;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t newline = input.find('\n');
    std::string_view list_line;
    if (newline != std::string_view::npos && newline < longest_list_line) {
        list_line = input.substr(0, newline);
        input.remove_prefix(newline + 1);
    }
    if (list_line.find('\0') != std::string_view::npos)
        list_line = {};
    fill_exclusions(list_line);
    use_text(input);

    scan_words();
    std::vector<std::uint32_t> scanned(index_table + 1, index_table + 1 + entry_count);
    for (std::uint32_t position : scanned)
        check(position >= 1 && position + 2 <= text_length);
    check(std::is_sorted(scanned.begin(), scanned.end()));

    std::vector<std::uint32_t> expected = scanned;
    test::literal_sort(dict_text, expected.data(), 0,
                       static_cast<std::int64_t>(expected.size()) - 1);
    // The default policy, then rank mode on every range in each pass form.
    for (rank_policy policy : rank_policies) {
        std::copy(scanned.begin(), scanned.end(), index_table + 1);
        run_threads one(1);
        sort_entries(1, static_cast<std::int32_t>(entry_count), 0,
                     sort_choices{key_ranks::measured, policy}, one);
        check(std::equal(expected.begin(), expected.end(), index_table + 1));
    }
    std::vector<std::uint32_t> sorted(index_table + 1, index_table + 1 + entry_count);
    for (std::size_t i = 1; i < sorted.size(); ++i)
        check(test::literal_compare(dict_text, sorted[i - 1], sorted[i]) <= 0);
    std::sort(sorted.begin(), sorted.end());
    check(sorted == scanned);

    std::free(dict_text);
    std::free(index_table);
    dict_text = nullptr;
    index_table = nullptr;
    return 0;
}
