// rarevad-check end to end: an index that matches, and each way one can be
// wrong, reported on standard error with status 1.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using test::PrintTo;
using test::worked_example;
using test::worked_index;
// The worked example fills its table; sixteen blanks more give it room for
// three entries more, and the same entries under another header.
const std::string roomy_example = worked_example + std::string(16, ' ');
const std::vector<std::uint32_t> roomy_index = {64, 16, 28, 7, 3, 1};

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
        check_case{"entry_added", roomy_example, test::index_bytes(with(roomy_index, 6, 17)),
                   "position 17, word \"xamination\", is in the index but is not indexed"},
        check_case{"entry_doubled", roomy_example, test::index_bytes(with(roomy_index, 6, 7)),
                   "position 7 appears twice in the index (again in slot 6)"},
        check_case{"entry_doubled_in_place_of_another", worked_example,
                   test::index_bytes(with(worked_index, 4, 28)),
                   "position 28 appears twice in the index (again in slot 4)"},
        check_case{"longer_than_its_table", worked_example,
                   test::index_bytes(with(worked_index, 6, 17)),
                   "words.kvin: length 28 is more than an index of words can have (at most 24)"},
        check_case{"entry_at_the_top_of_32_bits", worked_example,
                   test::index_bytes(with(worked_index, 3, 0xFFFFFFFF)),
                   "slot 3 holds position 4294967295, outside the text (1 to 32)"},
        check_case{"entry_wrapping_past_32_bits", worked_example,
                   test::index_bytes(with(worked_index, 1, 0xFFFFFFFE)),
                   "slot 1 holds position 4294967294, outside the text (1 to 32)"},
        check_case{"header_below_any_dictionary", worked_example,
                   test::index_bytes(with(worked_index, 0, 3)),
                   "stale index: words.kvin begins with the header word 3, where words needs 48"},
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

TEST(check, lists_positions_outside_the_text_as_such) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"),
                     test::index_bytes({48, 0xFFFFFFFF, 0xFFFFFFFE, 0, 33, 32}));
    test::run_result result = check(dir, {"-l", "words"});
    std::string last_key = "/\\x0A\\x0A";
    for (int i = 0; i < 17; ++i)
        last_key += "\\x00";
    EXPECT_EQ(result.out, test::console("1 4294967295 (outside the text)\n"
                                        "2 4294967294 (outside the text)\n"
                                        "3 0 (outside the text)\n"
                                        "4 33 (outside the text)\n"
                                        "5 32 " +
                                        last_key + "\n"));
    EXPECT_EQ(result.status, 0);
}

TEST(check, index_too_long_for_the_dictionary_is_not_read) {
    // 64 GB of nothing: reading it, or holding it, would take minutes and
    // more memory than there is.
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"), test::index_bytes(worked_index));
    const std::uintmax_t length = std::uintmax_t{64} << 30;
    std::filesystem::resize_file(dir.path() / "words.kvin", length);
    test::run_result result = check(dir, {"words"});
    EXPECT_EQ(result.err, test::console("rarevad-check: words.kvin: length 68719476736 is more "
                                        "than an index of words can have (at most 24)\n"));
    EXPECT_EQ(result.status, 1);
}

TEST(check, output_that_cannot_be_written_is_a_failure) {
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "needs /dev/full and a shell that runs the program itself";
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"), test::index_bytes(worked_index));
    for (const char *option : {"-l", "--"}) {
        test::run_options options = test::in_dir(dir.path());
        options.program = "/bin/sh";
        test::run_result result = test::run_rarevad_binary(
            {"-c", "exec \"$0\" $1 words >/dev/full", RAREVAD_CHECK_BINARY, option}, options);
        EXPECT_EQ(result.err, "rarevad-check: cannot write the output\n") << option;
        EXPECT_EQ(result.status, 1) << option;
    }
}

} // namespace
