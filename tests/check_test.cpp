// rarevad-check end to end: an index that matches, and each way one can be
// wrong, reported on standard error with status 1.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

const std::string worked_example = "\xBB\xEE\xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] "
                                   "/examination/test/\n";
// The worked example's index: the header word, then its entries in order.
const std::vector<std::uint32_t> worked_index = {48, 16, 28, 7, 3, 1};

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

void PrintTo(const check_case &c, std::ostream *os) {
    *os << c.name;
}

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
    [](const auto &info) { return std::string(info.param.name); });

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

TEST(check, lists_the_entries_in_index_order) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"), test::index_bytes(worked_index));
    test::run_result result = check(dir, {"-l", "words"});
    const std::string zeros = "\\x00\\x00\\x00";
    EXPECT_EQ(result.out,
              test::console("1 16 examination/test/\\x0A\\x0A\\x00\n"
                            "2 28 test/\\x0A\\x0A" +
                            zeros + zeros + zeros + zeros +
                            "\\x00\n"
                            "3 7 \xA4\xB7\xA4\xB1\xA4\xF3] /examination\n"
                            "4 3 \xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] /examina\n"
                            "5 1 \xBB\xEE\xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] /exami\n"));
    EXPECT_EQ(result.status, 0);
}

TEST(check, usage_and_files_that_are_not_there) {
    test::temp_dir dir;
    std::filesystem::create_directory(dir.path() / "folder.kvin");
    test::write_file(dir.file("lonely.kvin"), test::index_bytes(worked_index));
    const std::string usage = "usage: rarevad-check [-l | -e | [-r] -f WORD] [DICT]\n";
    struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"-x"}, "", usage, 2},
        {{"a", "b"}, "", usage, 2},
        {{"-f"}, "", usage, 2},
        {{"-r", "words"}, "", usage, 2},
        {{"-l", "-f", "word"}, "", usage, 2},
        {{"-f", "word", "-e"}, "", usage, 2},
        {{"missing"}, "", "rarevad-check: cannot open missing.kvin\n", 1},
        {{"folder"}, "", "rarevad-check: cannot open folder.kvin\n", 1},
        {{"lonely"}, "\nCannot open dictionary file\n", "", 1},
    };
    for (const auto &c : cases) {
        test::run_result result = check(dir, c.args);
        EXPECT_EQ(result.out, test::console(c.out)) << c.args[0];
        EXPECT_EQ(result.err, test::console(c.err)) << c.args[0];
        EXPECT_EQ(result.status, c.status) << c.args[0];
    }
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
