// Fuzz target over rarevad-check's verdicts: the input's first byte is the
// length of the dictionary text that follows it; every byte after that text
// is the index file. Whatever the bytes, the listing and the check must end
// with a verdict of one line, and the check must call the index a match
// exactly when it is the index that indexing the text gives.
#include "check/check.h"
#include "ordering/ordering.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"
#include "text_layout.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

/// An empty table that no text can overflow: every position gets at most one
/// entry. Its capacity bounds the index lengths the check accepts.
void use_roomy_table() {
    std::free(index_table);
    table_capacity = text_length + 2;
    index_table = static_cast<std::uint32_t *>(std::calloc(table_capacity, sizeof(std::uint32_t)));
    entry_count = 0;
}

/// The index file's bytes that indexing the laid-out text gives; the table
/// keeps the sorted entries that the check compares an index with.
std::string right_index() {
    use_roomy_table();
    scan_words();
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    index_table[0] = static_cast<std::uint32_t>(header_word_for(text_length - 1));
    return test::index_bytes({index_table, index_table + 1 + entry_count});
}

/// The one index file of the process, rewritten for every input.
std::FILE *rewritten_index(std::string_view bytes) {
    static std::FILE *file = std::tmpfile();
    check(file != nullptr && ftruncate(fileno(file), 0) == 0);
    std::rewind(file);
    check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    check(std::fflush(file) == 0);
    return file;
}

/// Whether a problem found is a difference told in one line.
bool one_line(const verdict &problem) {
    return !problem.found() || (problem.kind == verdict_kind::difference && !problem.text.empty() &&
                                problem.text.find('\n') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    if (input.empty())
        return 0;
    std::size_t text_size = std::min<std::size_t>(data[0], input.size() - 1);
    std::string_view text = input.substr(1, text_size);
    std::string_view index = input.substr(1 + text_size);
    static std::FILE *listing = std::fopen("/dev/null", "w");
    check(listing != nullptr);
    dict_name = "words";
    index_name = "words.kvin";
    exclusion_list = {};
    test::lay_out_text(text);
    std::string expected = right_index();

    std::FILE *file = rewritten_index(index);
    verdict problem = length_problem(index.size());
    check(one_line(problem));
    if (!problem.found()) {
        check(!list_index(file, index.size(), listing, nullptr).found());
        problem = check_index(file, index.size());
        check(one_line(problem));
    }
    check(!problem.found() == (index == expected));

    std::free(dict_text);
    std::free(index_table);
    dict_text = nullptr;
    index_table = nullptr;
    return 0;
}
