// Where a dictionary is not EUC-JP text: -e on its own, and the advice that
// follows the check's verdict without changing it.
#include "check_run.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

const std::string utf8_advice =
    "words:1:1: UTF-8 character U+8F9E\n"
    "words:1:9: UTF-8 character U+3058\n"
    "words:2:1: UTF-8 character U+8A66\n"
    "words:2:9: UTF-8 character U+3057\n"
    "words:3:1: UTF-8 character U+6F22\n"
    "words looks like UTF-8: convert it with iconv -f UTF-8 -t EUC-JP\n";

/// The sample dictionary as a UTF-8 file.
std::string sample_in_utf8() {
    std::string euc = test::read_file(RAREVAD_SAMPLE_DICT);
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no EUC-JP conversion");
    std::string utf8(euc.size() * 2, '\0');
    char *in = euc.data();
    char *out = utf8.data();
    std::size_t in_left = euc.size();
    std::size_t out_left = utf8.size();
    std::size_t done = iconv(cd, &in, &in_left, &out, &out_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("sample is no EUC-JP");
    utf8.resize(utf8.size() - out_left);
    return utf8;
}

struct encoding_case {
    const char *name;
    std::string text;
    std::string err;
};

void PrintTo(const encoding_case &c, std::ostream *os) {
    *os << c.name;
}

class encoding_only : public testing::TestWithParam<encoding_case> {};

TEST_P(encoding_only, tells_the_places_and_a_summary) {
    const encoding_case &c = GetParam();
    test::temp_dir dir;
    test::write_file(dir.file("words"), c.text);
    test::run_result result = test::run_check_in(dir, {"-e", "words"});
    EXPECT_EQ(result.err, test::console(c.err));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    cases, encoding_only,
    testing::Values(
        encoding_case{"sample", test::read_file(RAREVAD_SAMPLE_DICT), ""},
        encoding_case{"half_width_and_supplementary",
                      "\x8E\xB1\x8E\xDF kana, \x8F\xB0\xA1 kanji, \xB4\xC1\xF4\xA6 pair\n", ""},
        // A kanji and two kana whose bytes are also two UTF-8 characters.
        encoding_case{"euc_jp_that_reads_as_utf8_too", "\xE0\xA1\xA4\xE9\xA4\xA4\n", ""},
        encoding_case{"stray_byte", "apple /ringo/\nbanana \xB0 split/\n",
                      "words:2:8: high-bit byte 0xB0 without its pair\n"
                      "words is not EUC-JP text in 1 place\n"},
        encoding_case{"pair_outside_the_rows", "x \xA9\xA1 y \xF5\xA1\n",
                      "words:1:3: pair 0xA9 0xA1 outside the EUC-JP rows\n"
                      "words:1:8: pair 0xF5 0xA1 outside the EUC-JP rows\n"
                      "words is not EUC-JP text in 2 places\n"},
        encoding_case{"lead_byte_at_the_end", "\xB4\xC1\xB4",
                      "words:1:3: high-bit byte 0xB4 without its pair\n"
                      "words is not EUC-JP text in 1 place\n"},
        encoding_case{"one_utf8_line_among_euc_jp", "\xB4\xC1 /kanji/\n\xBB\xFA /ji/\n漢字\n",
                      "words:3:1: UTF-8 character U+6F22\n"
                      "words is not EUC-JP text in 1 place\n"},
        encoding_case{"first_five_of_seven", "\xB0\n\xB1\n\xB2\n\xB3\n\xB4\n\xB5\n\xB6\n",
                      "words:1:1: high-bit byte 0xB0 without its pair\n"
                      "words:2:1: high-bit byte 0xB1 without its pair\n"
                      "words:3:1: high-bit byte 0xB2 without its pair\n"
                      "words:4:1: high-bit byte 0xB3 without its pair\n"
                      "words:5:1: high-bit byte 0xB4 without its pair\n"
                      "words is not EUC-JP text in 7 places\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(check, advice_on_a_utf8_dictionary_follows_the_verdict) {
    if (!test::converts_euc_jp())
        GTEST_SKIP() << "no EUC-JP conversion in this C library to make the UTF-8 sample";
    test::temp_dir dir;
    test::write_file(dir.file("words"), sample_in_utf8());
    test::run_result alone = test::run_check_in(dir, {"-e", "words"});
    EXPECT_EQ(alone.err, test::console(utf8_advice));
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.status, 1);

    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    test::run_result matching = test::run_check_in(dir, {"words"});
    EXPECT_EQ(matching.out.rfind(test::console("words.kvin matches words: "), 0), 0u)
        << matching.out;
    EXPECT_EQ(matching.err, test::console(utf8_advice));
    EXPECT_EQ(matching.status, 0);

    test::write_file(dir.file("words"), sample_in_utf8() + "more\n");
    test::run_result stale = test::run_check_in(dir, {"words"});
    EXPECT_EQ(stale.err, test::console("rarevad-check: stale index: words.kvin was built for a "
                                       "dictionary of 3014 bytes, and words has 3019\n" +
                                       utf8_advice));
    EXPECT_EQ(stale.status, 1);
}

} // namespace
