// rarevad-check end to end: an index that matches, and each way one can be
// wrong, reported on standard error with status 1.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using test::PrintTo;
using test::worked_example;
using test::worked_index;

test::run_result check(const test::temp_dir &dir, const std::vector<std::string> &args) {
    test::run_options options = test::in_dir(dir.path());
    options.program = RAREVAD_CHECK_BINARY;
    return test::run_rarevad_binary(args, options);
}

struct check_case {
    const char *name;
    std::string dictionary;
    std::string index; // the bytes of words.kvin
    std::string err;
};

std::vector<std::uint32_t> with(std::vector<std::uint32_t> words, std::size_t slot,
                                std::uint32_t value) {
    if (slot == words.size())
        words.push_back(value);
    else
        words[slot] = value;
    return words;
}

std::vector<std::uint32_t> swapped(std::vector<std::uint32_t> words, std::size_t a, std::size_t b) {
    std::swap(words[a], words[b]);
    return words;
}

std::vector<std::uint32_t> without_last(std::vector<std::uint32_t> words) {
    words.pop_back();
    return words;
}

class wrong_index : public testing::TestWithParam<check_case> {};

TEST_P(wrong_index, is_reported) {
    const check_case &c = GetParam();
    test::temp_dir dir;
    test::write_file(dir.file("words"), c.dictionary);
    test::write_file(dir.file("words.kvin"), c.index);
    test::run_result result = check(dir, {"words"});
    EXPECT_EQ(result.err, test::console("rarevad-check: " + c.err + "\n"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    cases, wrong_index,
    testing::Values(
        check_case{"empty", worked_example, "",
                   "words.kvin: length 0 is not a positive multiple of 4"},
        check_case{"three_bytes", worked_example, "abc",
                   "words.kvin: length 3 is not a positive multiple of 4"},
        check_case{"truncated_last_word", worked_example,
                   test::index_bytes(worked_index).substr(0, 22),
                   "words.kvin: length 22 is not a positive multiple of 4"},
        check_case{"stale", worked_example + "x", test::index_bytes(worked_index),
                   "stale index: words.kvin was built for a dictionary of 33 bytes, and words has "
                   "34"},
        check_case{"entry_zero", worked_example, test::index_bytes(with(worked_index, 2, 0)),
                   "slot 2 holds position 0, outside the text (1 to 32)"},
        check_case{"entry_past_the_end", worked_example,
                   test::index_bytes(with(worked_index, 5, 40)),
                   "slot 5 holds position 40, outside the text (1 to 32)"},
        check_case{"entry_removed", worked_example, test::index_bytes(without_last(worked_index)),
                   "position 1, word \"\xBB\xEE\xB8\xB3\", is missing from the index"},
        check_case{"entry_added", worked_example, test::index_bytes(with(worked_index, 6, 17)),
                   "position 17, word \"xamination\", is in the index but is not indexed"},
        check_case{"two_entries_swapped", worked_example,
                   test::index_bytes(swapped(worked_index, 1, 2)),
                   "slot 1 holds position 28 \"test/\\x0A\\x0A\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
                   "\\x00\\x00\\x00\\x00\\x00\\x00\" where the index should hold position 16 "
                   "\"examination/test/\\x0A\\x0A\\x00\""}),
    test::by_name);

TEST(check, fresh_index_matches) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    test::run_result result = check(dir, {"words"});
    EXPECT_EQ(result.out, test::console("words.kvin matches words: 5 entries\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(check, index_built_with_another_exclusion_list) {
    test::temp_dir dir;
    test::write_file(dir.file("vocab"), worked_example);
    test::write_file(dir.file(".korvenrc"), "exlist test\n");
    ASSERT_EQ(test::run_in(dir.path(), {}).status, 0);
    std::filesystem::remove(dir.path() / ".korvenrc");
    test::run_result result = check(dir, {});
    EXPECT_EQ(result.err, test::console("rarevad-check: position 28, word \"test\", is missing "
                                        "from the index\n"));
    EXPECT_EQ(result.status, 1);
}

TEST(check, help_goes_to_standard_output) {
    test::temp_dir dir;
    test::run_result result = check(dir, {"-h", "-x"});
    EXPECT_EQ(result.out.rfind(test::console("usage: rarevad-check [-l | -e | [-r] -f WORD] "
                                             "[DICT]\n"),
                               0),
              0u);
    for (const char *option : {"  -l ", "  -f WORD ", "  -r ", "  -e ", "  -h "})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

} // namespace
