// The check's verdicts by their kind: an index that is not the one indexing
// its dictionary gives is a difference, which the check's run follows with
// its advice; a read of the index that fails is the check's own failure.
#include "check/check.h"
#include "ordering/ordering.h"
#include "stages/index_format.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace {

/// The words of the worked example's index, as rarevad writes them.
std::vector<std::uint32_t> right_index() {
    test::use_text(test::worked_example);
    scan_words();
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    std::vector<std::uint32_t> words = test::entries();
    words.insert(words.begin(), static_cast<std::uint32_t>(header_word_for(text_length - 1)));
    return words;
}

TEST(verdicts, tell_a_difference_from_a_failure_of_the_check) {
    test::temp_dir dir;
    index_name = dir.file("words.kvin");
    const std::vector<std::uint32_t> right = right_index();
    std::vector<std::uint32_t> swapped = right;
    std::swap(swapped[1], swapped[2]);
    std::vector<std::uint32_t> stale = right;
    ++stale[0];
    const struct {
        const char *name;
        std::vector<std::uint32_t> words;
        long cut_to; // bytes left once the file is open; 0 leaves it whole
        verdict_kind kind;
    } cases[] = {
        {"the right index", right, 0, verdict_kind::none},
        {"two entries exchanged", swapped, 0, verdict_kind::difference},
        {"a header one too large", stale, 0, verdict_kind::difference},
        {"cut short while it is read", right, 8, verdict_kind::failure},
    };
    for (const auto &c : cases) {
        std::string bytes = test::index_bytes(c.words);
        test::write_file(index_name, bytes);
        std::FILE *index = std::fopen(index_name.c_str(), "rb");
        ASSERT_NE(index, nullptr);
        if (c.cut_to != 0) {
            ASSERT_EQ(truncate(index_name.c_str(), c.cut_to), 0);
        }
        verdict found = check_index(index, bytes.size());
        std::fclose(index);
        EXPECT_EQ(found.kind, c.kind) << c.name << ": " << found.text;
        EXPECT_EQ(found.text.empty(), c.kind == verdict_kind::none) << c.name;
    }
}

} // namespace
