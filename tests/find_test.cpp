// rarevad-check -f: lookups on the bundled sample end to end, in a UTF-8
// terminal, in raw mode and in the C locale; what a lookup reads of the
// index, counted; and the index problems, told as the check tells them.
#include "check/find.h"
#include "check/kana_width.h"
#include "check/shown_text.h"
#include "check_run.h"
#include "ordering/ordering.h"
#include "stages/index_format.h"

#include <algorithm>
#include <bit>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

const std::string utf8_locale = "LANG=C.UTF-8";
const std::string kanji_line = "3:漢字 [かんじ] /kanji/Chinese characters/\n";

/// The sample and the index that rarevad builds for it, in a directory of
/// their own.
class indexed_sample {
  public:
    indexed_sample() {
        test::write_file(dir_.file("sample.dict"), test::read_file(RAREVAD_SAMPLE_DICT));
        EXPECT_EQ(test::run_in(dir_.path(), {"sample.dict"}).status, 0);
    }
    const test::temp_dir &dir() const { return dir_; }

  private:
    test::temp_dir dir_;
};

using test::PrintTo;

/// A lookup of word, as a UTF-8 terminal passes it, in the indexed sample:
/// the lines of out, or where out is empty, the message that none begins so.
test::program_case looked_up(const char *name, const std::string &word, const std::string &out) {
    return {.name = name,
            .program = RAREVAD_CHECK_BINARY,
            .args = {"-f", word, "sample.dict"},
            .files = {{"sample.dict", test::read_file(RAREVAD_SAMPLE_DICT)}},
            .env = {utf8_locale},
            .out = out,
            .err = out.empty() ? "rarevad-check: no entry begins with \"" + word + "\"\n" : "",
            .status = out.empty() ? 1 : 0,
            .indexed_first = "sample.dict",
            .converts = true};
}

class sample_lookup : public testing::TestWithParam<test::program_case> {};

TEST_P(sample_lookup, prints_the_matching_lines) {
    test::expect_program_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    cases, sample_lookup,
    testing::Values(
        looked_up("kanji", "漢字", kanji_line), looked_up("hiragana", "かんじ", kanji_line),
        looked_up("katakana_as_hiragana", "カンジ", kanji_line),
        looked_up("hiragana_finds_katakana", "めーる", "59:メール /e-mail/mail/\n"),
        looked_up("capitals", "TOKYO", "69:東京 [とうきょう] /Tokyo/\n"),
        looked_up("prefix_in_index_order", "train",
                  "10:電車 [でんしゃ] /train/electric railway/\n"
                  "13:新幹線 [しんかんせん] /bullet train/Shinkansen/\n"),
        looked_up("two_matches_on_one_line", "many",
                  "89:十人十色 [じゅうにんといろ] /so many men, so many minds/\n"),
        looked_up("longer_than_a_key", "killing two birds with one stone",
                  "88:一石二鳥 [いっせきにちょう] /killing two birds with one stone/\n"),
        looked_up("longer_than_a_key_differing_after_it", "killing two birds with one rock", ""),
        looked_up("no_match", "zebra", "")),
    [](const auto &info) { return std::string(info.param.name); });

TEST(find, raw_mode_takes_and_prints_the_bytes) {
    if (test::windows_target)
        GTEST_SKIP() << "a Windows command line holds text in its code page, not bytes";
    if (!test::converts_euc_jp())
        GTEST_SKIP() << "no EUC-JP conversion nor UTF-8 locale in this C library";
    indexed_sample sample;
    const std::string kanji_euc = "\xB4\xC1\xBB\xFA";
    const std::string line_euc =
        "3:" + kanji_euc + " [\xA4\xAB\xA4\xF3\xA4\xB8] /kanji/Chinese characters/\n";
    test::run_result raw =
        test::run_check_in(sample.dir(), {"-r", "-f", kanji_euc, "sample.dict"}, {utf8_locale});
    EXPECT_EQ(raw.out, line_euc);
    EXPECT_EQ(raw.status, 0);
    // The same bytes are no UTF-8 text: without -r the word is refused.
    test::run_result converted =
        test::run_check_in(sample.dir(), {"-f", kanji_euc, "sample.dict"}, {utf8_locale});
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err, "rarevad-check: the word cannot be written in EUC-JP: it is not valid "
                             "UTF-8 or holds a character that EUC-JP lacks (-r takes it as "
                             "bytes)\n");
    EXPECT_EQ(converted.status, 2);
}

TEST(find, word_without_an_euc_jp_form_is_refused) {
    if (!test::windows_target && !test::converts_euc_jp())
        GTEST_SKIP() << "no EUC-JP conversion nor UTF-8 locale in this C library";
    indexed_sample sample;
    test::run_result result =
        test::run_check_in(sample.dir(), {"-f", "\U0001F600", "sample.dict"}, {utf8_locale});
    // A Windows program takes the word from the wide command line.
    EXPECT_EQ(result.err, test::console(std::string("rarevad-check: the word cannot be written in "
                                                    "EUC-JP: it is not valid ") +
                                        (test::windows_target ? "UTF-16" : "UTF-8") +
                                        " or holds a character that EUC-JP lacks (-r takes it "
                                        "as bytes)\n"));
    EXPECT_EQ(result.status, 2);
}

TEST(find, word_in_an_euc_jp_locale_must_be_euc_jp) {
    if (test::windows_target || !test::converts_euc_jp())
        GTEST_SKIP() << "needs the C library's EUC-JP conversion and its locales";
    indexed_sample sample;
    // A locale of its own, built from the C library's sources where they are
    // installed.
    test::temp_dir locales;
    test::run_options build = test::in_dir(locales.path());
    build.program = "/usr/bin/localedef";
    test::run_rarevad_binary({"-i", "ja_JP", "-f", "EUC-JP", locales.file("ja_JP.EUC-JP")}, build);
    if (!std::filesystem::exists(locales.path() / "ja_JP.EUC-JP"))
        GTEST_SKIP() << "no locale sources to build ja_JP.EUC-JP from";
    const std::vector<std::string> euc_jp_locale = {"LOCPATH=" + locales.path().string(),
                                                    "LANG=ja_JP.EUC-JP"};
    test::run_result valid =
        test::run_check_in(sample.dir(), {"-f", "\xB4\xC1\xBB\xFA", "sample.dict"}, euc_jp_locale);
    EXPECT_EQ(valid.out,
              "3:\xB4\xC1\xBB\xFA [\xA4\xAB\xA4\xF3\xA4\xB8] /kanji/Chinese characters/\n");
    EXPECT_EQ(valid.status, 0);
    struct {
        std::string word;
        std::string problem;
    } broken[] = {{"\xA9\xA1", "pair 0xA9 0xA1 outside the EUC-JP rows"},
                  {"\xB4\xC1\xBB", "high-bit byte 0xBB without its pair"}};
    for (const auto &b : broken) {
        test::run_result result =
            test::run_check_in(sample.dir(), {"-f", b.word, "sample.dict"}, euc_jp_locale);
        EXPECT_EQ(result.err, "rarevad-check: the word is not valid EUC-JP: " + b.problem +
                                  " (-r takes it as bytes)\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 2);
    }
}

TEST(find, bytes_that_cannot_be_converted_are_escaped) {
    if (!test::converts_euc_jp())
        GTEST_SKIP() << "no EUC-JP conversion in this C library";
    test::temp_dir dir;
    // 0xA9 0xA1 lies in a row of EUC-JP that holds no character; the blank
    // lines give the table room for the entries of the line.
    test::write_file(dir.file("words"),
                     "\xB4\xC1\xA9\xA1\xBB\xFA odd /bytes in a word/\n" + std::string(16, '\n'));
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    if (!test::windows_target) {
        test::run_result utf8 = test::run_check_in(dir, {"-f", "odd", "words"}, {utf8_locale});
        EXPECT_EQ(utf8.out, "1:漢\\xA9\\xA1字 odd /bytes in a word/\n");
        EXPECT_EQ(utf8.status, 0);
    }
    // The C locale's ASCII has no form for any Japanese character.
    test::run_result ascii = test::run_check_in(dir, {"-f", "bytes", "words"});
    EXPECT_EQ(ascii.out, test::console("1:\\xB4\\xC1\\xA9\\xA1\\xBB\\xFA odd /bytes in a word/\n"));
    EXPECT_EQ(ascii.status, 0);
}

TEST(find, control_bytes_of_a_line_act_on_no_terminal) {
    // A title and a cleared screen, as a hostile dictionary line may ask.
    const std::string line = "evil \x1B]0;owned\x07\x1B[2J /word/";
    EXPECT_EQ(line_form(nullptr, line, true), "evil \\x1B]0;owned\\x07\\x1B[2J /word/");
    EXPECT_EQ(line_form(nullptr, line, false), line);
}

/// What rarevad-check writes to standard output when that is a terminal
/// (a pty here), in dir with LANG=C.UTF-8, its CR LF line ends as LF.
std::string on_a_terminal(const test::temp_dir &dir, const std::vector<std::string> &args) {
    test::terminal_run run = test::start_on_terminal(dir.path(), args, 1, {utf8_locale});
    if (run.terminal < 0)
        return "no pty";
    int status = 0;
    waitpid(run.pid, &status, 0);
    std::string shown = test::read_terminal(run.terminal);
    std::erase(shown, '\r');
    return shown;
}

TEST(find, c1_controls_reach_no_terminal) {
    if (test::windows_target || test::emulated_build || !test::converts_euc_jp())
        GTEST_SKIP() << "needs a POSIX pty and the C library's EUC-JP conversion";
    test::temp_dir dir;
    // 0x9B alone is CSI: a terminal would clear its screen. The half-width
    // katakana after it begins with 0x8E, and is a character.
    test::write_file(dir.file("words"), "evil \x9B"
                                        "2J \x8E\xB6 /word/\n" +
                                            std::string(32, '\n'));
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-f", "evil", "words"}, "1:evil \\x9B2J ｶ /word/\n"},
        {{"-r", "-f", "evil", "words"}, "1:evil \\x9B2J \x8E\xB6 /word/\n"},
        {{"-l", "words"}, "1 1 evil \\x9B2J ｶ /word/\\x0A\\x0A\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(on_a_terminal(dir, c.args).substr(0, c.out.size()), c.out) << c.args[0];
}

TEST(terminal_safe, escapes_what_a_terminal_acts_on_and_keeps_characters) {
    struct {
        const char *name;
        std::string text;
        std::string shown;
        text_bytes set = text_bytes::utf8_or_euc_jp;
    } cases[] = {
        {"C0 and ESC", "a\x1B[2J\x07 b", "a\\x1B[2J\\x07 b"},
        {"C1 in UTF-8",
         "a\xC2\x9B"
         "2Jb\xC2\x85",
         "a\\xC2\\x9B2Jb\\xC2\\x85"},
        {"stray C1 byte",
         "a\x9B"
         "2J",
         "a\\x9B2J"},
        // 東 in UTF-8 holds 0x9D, a half-width katakana in EUC-JP 0x8E.
        {"characters with such bytes", "\xE6\x9D\xB1 \x8E\xB6 \xC2\xA0",
         "\xE6\x9D\xB1 \x8E\xB6 \xC2\xA0"},
        {"EUC-JP kanji", "\xC5\xEC\xB5\xFE", "\xC5\xEC\xB5\xFE"},
        // Each set alone: the half-width katakana is no UTF-8 (0xB6 is no
        // control), 東 in UTF-8 no EUC-JP.
        {"EUC-JP in UTF-8", "\x8E\xB6 \xC2\x9B", "\\x8E\xB6 \\xC2\\x9B", text_bytes::utf8},
        {"UTF-8 in EUC-JP", "\xE6\x9D\xB1 \x8E\xB6", "\xE6\\x9D\xB1 \x8E\xB6", text_bytes::euc_jp},
        // カカ, 亜 and 表 in Shift-JIS: lead bytes 0x81 to 0x9F, trail bytes
        // 0x9F and a backslash.
        {"Shift-JIS", "\x83J\x83J \x88\x9F \x95\\", "\x83J\x83J \x88\x9F \x95\\",
         text_bytes::shift_jis},
        {"stray bytes in Shift-JIS",
         "\x9B"
         "2J \x80 \x1B \x83",
         "\\x9B2J \\x80 \\x1B \\x83", text_bytes::shift_jis},
    };
    for (const auto &c : cases)
        EXPECT_EQ(terminal_safe(c.text, false, c.set), c.shown) << c.name;
    EXPECT_EQ(terminal_safe("a\nb", true), "a\nb");
    EXPECT_EQ(terminal_safe("a\nb", false), "a\\x0Ab");
}

TEST(find, quoted_text_is_cut_with_a_mark) {
    EXPECT_EQ(quote_text("ab\ncd"), "\"ab\\x0Acd\"");
    EXPECT_EQ(quote_text(std::string(100, 'x')), "\"" + std::string(60, 'x') + "\"... (100 bytes)");
    // Never inside a character: after "x", 29 kanji of two bytes fit the 60.
    std::string kanji = "x";
    for (int i = 0; i < 31; ++i)
        kanji += "\xB4\xC1";
    EXPECT_EQ(quote_text(kanji), quote_text(kanji.substr(0, 59)) + "... (63 bytes)");
}

TEST(find, finds_an_ascii_word_through_the_index) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), "apple /ringo/\nBanana split /dessert/\n");
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    test::run_result found = test::run_check_in(dir, {"-f", "BANANA", "words"});
    EXPECT_EQ(found.out, test::console("2:Banana split /dessert/\n"));
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.status, 0);
    test::run_result missing = test::run_check_in(dir, {"-f", "cherry", "words"});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.status, 1);
}

TEST(find, finds_a_kanji_word_given_in_utf8) {
    if (!test::windows_target && !test::converts_euc_jp())
        GTEST_SKIP() << "no EUC-JP conversion in this C library";
    indexed_sample sample;
    test::run_result result =
        test::run_check_in(sample.dir(), {"-f", "東京", "sample.dict"}, {utf8_locale});
    // Wine gives a program in a UTF-8 locale the ANSI code page 1252, which
    // has no Japanese: the word still arrives whole through the wide command
    // line, and the line is shown escaped.
    EXPECT_EQ(result.out, test::windows_target
                              ? test::console("69:\\xC5\\xEC\\xB5\\xFE [\\xA4\\xC8\\xA4\\xA6"
                                              "\\xA4\\xAD\\xA4\\xE7\\xA4\\xA6] /Tokyo/\n")
                              : "69:東京 [とうきょう] /Tokyo/\n");
    EXPECT_EQ(result.status, 0);
}

TEST(find, unreadable_index_is_told_as_the_check_tells_it) {
    const std::string text = "apple /ringo/\n";
    const std::uint32_t header = static_cast<std::uint32_t>(text.size()) + 15;
    struct {
        const char *name;
        std::optional<std::string> index;
    } cases[] = {
        {"missing", std::nullopt},
        {"three_bytes", "abc"},
        {"stale", test::index_bytes({header + 1, 1})},
    };
    for (const auto &c : cases) {
        test::temp_dir dir;
        test::write_file(dir.file("words"), text);
        if (c.index)
            test::write_file(dir.file("words.kvin"), *c.index);
        test::run_result checked = test::run_check_in(dir, {"words"});
        test::run_result found = test::run_check_in(dir, {"-f", "apple", "words"});
        EXPECT_NE(found.err, "") << c.name;
        EXPECT_EQ(found.err, checked.err) << c.name;
        EXPECT_EQ(found.out, "") << c.name;
        EXPECT_EQ(found.status, 1) << c.name;
    }
}

TEST(find, entry_outside_the_text_ends_the_lookup) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), "apple /ringo/\n");
    test::write_file(dir.file("words.kvin"), test::index_bytes({29, 0xFFFFFFFF}));
    test::run_result result = test::run_check_in(dir, {"-f", "apple", "words"});
    EXPECT_EQ(result.err, test::console("rarevad-check: slot 1 holds text position 4294967295, "
                                        "outside the text (1 to 13)\n"));
    EXPECT_EQ(result.status, 1);
}

std::string five_digits(int n) {
    std::string digits = std::to_string(n);
    return std::string(5 - digits.size(), '0') + digits;
}

/// Loads text and writes its index, as rarevad would, into dir as index_name.
void index_text(const std::string &text, const test::temp_dir &dir) {
    test::use_text(text);
    scan_words();
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    index_name = dir.file("words.kvin");
    std::vector<std::uint32_t> words = test::entries();
    words.insert(words.begin(), static_cast<std::uint32_t>(header_word_for(text_length - 1)));
    test::write_file(index_name, test::index_bytes(words));
}

TEST(full_width_kana, gives_the_form_dictionaries_write) {
    struct {
        const char *name;
        std::string half_width;
        std::string full_width;
    } cases[] = {
        {"kana_and_marks", "\x8E\xB6\x8E\xDE\x8E\xCA\x8E\xDF\x8E\xB3\x8E\xDE",
         "\xA5\xAC\xA5\xD1\xA5\xF4"}, // ｶﾞﾊﾟｳﾞ: ガパヴ
        {"punctuation_and_long_vowel", "\x8E\xA1\x8E\xA2\x8E\xA3\x8E\xA4\x8E\xA5\x8E\xB0",
         "\xA1\xA3\xA1\xD6\xA1\xD7\xA1\xA2\xA1\xA6\xA1\xBC"}, // ｡｢｣､･ｰ
        // A mark that no kana before it takes stands as a mark of its own.
        {"marks_that_join_nothing", "\x8E\xDE\x8E\xB1\x8E\xDE\x8E\xCF\x8E\xDF\x8E\xAF\x8E\xDE",
         "\xA1\xAB\xA5\xA2\xA1\xAB\xA5\xDE\xA1\xAC\xA5\xC3\xA1\xAB"}, // ﾞｱﾞﾏﾟｯﾞ
        {"mark_after_a_full_width_kana", "\xA5\xAB\x8E\xDE", "\xA5\xAB\xA1\xAB"},
        {"mark_after_a_joined_mark", "\x8E\xB6\x8E\xDE\x8E\xDE", "\xA5\xAC\xA1\xAB"},
        {"other_bytes_and_a_lone_lead", "ab\xB4\xC1\x8E", "ab\xB4\xC1\x8E"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(full_width_kana(c.half_width), c.full_width) << c.name;
}

TEST(find_entries, reads_a_logarithmic_number_of_index_words) {
    // word00000 to word59999, each with a gloss: 120,000 entries.
    constexpr int lines = 60000;
    const std::string line_pattern = "word00000 /gloss00000/\n";
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "word" + five_digits(i) + " /gloss" + five_digits(i) + "/\n";
    test::temp_dir dir;
    index_text(text, dir);

    index_reader index(open_index());
    ASSERT_FALSE(header_problem(index.header()).found());
    std::vector<std::uint32_t> found = find_entries(index, "WORD0042");
    std::vector<std::uint32_t> expected;
    for (int i = 420; i < 430; ++i)
        expected.push_back(1 + static_cast<std::uint32_t>(i * line_pattern.size()));
    EXPECT_EQ(found, expected);
    // The header, a binary search over the entries, the ten matches and the
    // one after them that ends the run.
    std::uint64_t search = std::bit_width(index.entry_count());
    EXPECT_LE(index.words_read(), 1 + search + expected.size() + 1);
}

TEST(find_entries, finds_the_lines_of_many_matches_in_one_walk_of_each_line) {
    // One line of 1 MB with 131,072 matches of "abc", between two short ones.
    std::string long_line;
    for (int i = 0; i < 131072; ++i)
        long_line += "abcdefg ";
    const std::string text = "abc one\n" + long_line + "\ntwo abc\n";
    test::temp_dir dir;
    index_text(text, dir);

    index_reader index(open_index());
    ASSERT_FALSE(header_problem(index.header()).found());
    std::vector<std::uint32_t> found = find_entries(index, "abc");
    EXPECT_EQ(found.size(), 131072u + 2);
    std::uint64_t walked = 0;
    std::vector<std::uint32_t> starts = lines_holding(found, walked);
    std::sort(starts.begin(), starts.end());
    const std::uint32_t second_line = 1 + 8;
    const auto third_line = static_cast<std::uint32_t>(second_line + long_line.size() + 1);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{1, second_line, third_line}));
    // Each line walked once, from its first match back and on to its end.
    EXPECT_LE(walked, text.size());
}

} // namespace
