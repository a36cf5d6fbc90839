// The word scanner: which positions of the text get an entry.
#include "test_support.h"
#include "thread_counts.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using positions = std::vector<std::uint32_t>;
using test::PrintTo;

/// scan_words on threads threads.
void scan_on_threads(unsigned threads) {
    run_threads run(threads);
    scan_words(run);
}

positions scan(const std::string &text, const std::vector<std::string> &excluded = {},
               unsigned threads = 1) {
    test::use_text(text);
    test::use_exclusions(excluded);
    scan_on_threads(threads);
    test::use_exclusions({});
    return test::entries();
}

// One row of the table test below. The offsets count from the word's first byte, so a row stays
// valid wherever the test places its word.
struct word_case {
    const char *name;
    std::string word;
    std::vector<std::string> excluded;
    std::vector<std::uint32_t> offsets; // from the word's start
};

class word_between_separators : public testing::TestWithParam<word_case> {};

TEST_P(word_between_separators, gets_its_entries) {
    const word_case &c = GetParam();
    // Padding makes room in the table; the word starts at position 257.
    const std::uint32_t s = 257;
    positions expected;
    // The first byte of the text has position 1, so a word after 256 blanks starts at 257; offset
    // 4 then means position 261.
    for (std::uint32_t offset : c.offsets)
        expected.push_back(s + offset);
    // The closing newline is part of the test: a word gets entries only when a byte that cannot
    // extend it follows, and without one the result would be empty.
    EXPECT_PRED_FORMAT2(test::same_entries, scan(std::string(256, ' ') + c.word + "\n", c.excluded),
                        expected);
}

// In a word that starts with a high byte, each later even offset gets an entry if its byte is
// above 0xA5. For BD F1 A4 AD B9 FE A4 E0 the bytes at 2, 4 and 6 are A4, B9 and A4, so only 0 and
// 4 remain. Byte pairs are not tracked: after C6 FC 61 the even offsets fall on second bytes, DC
// and EC. In the row with 0x0E, that byte and the dot, 0x2E, differ only in bit 0x20, as "T" and
// "t" do; its literal is split because "b" would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    examples, word_between_separators,
    testing::Values(
        word_case{"three_kanji", "\xC6\xFC\xCB\xDC\xB8\xEC", {}, {0, 2, 4}},
        word_case{"kanji_and_hiragana", "\xBD\xF1\xA4\xAD\xB9\xFE\xA4\xE0", {}, {0, 4}},
        word_case{"four_hiragana", "\xA4\xCB\xA4\xDB\xA4\xF3\xA4\xB4", {}, {0}},
        word_case{"three_katakana", "\xA5\xC6\xA5\xB9\xA5\xC8", {}, {0}},
        word_case{"one_kanji", "\xBB\xFA", {}, {0}},
        word_case{"full_width_latin", "\xA3\xC1\xA3\xC2", {}, {0}},
        word_case{"ideographic_comma_inside", "\xC6\xFC\xCB\xDC\xA1\xA2\xB8\xEC", {}, {0, 2, 6}},
        word_case{
            "ascii_letter_shifts_even_offsets", "\xC6\xFC\x61\xCB\xDC\xB8\xEC", {}, {0, 4, 6}},
        word_case{"ascii_start_gets_no_inner_entries", "ab\xC6\xFC\xCB\xDC", {}, {0}},
        word_case{"half_width_and_supplementary_bytes",
                  "\x8E\xB1\xC6\xFC\x8F\xB0\xA1\xB0\xA1",
                  {},
                  {0, 2}},
        word_case{"lone_high_bit_byte", "\x80", {}, {0}}, word_case{"cat", "cat", {}, {0}},
        word_case{"one_letter", "a", {}, {}}, word_case{"two_letters", "ab", {}, {}},
        word_case{"letter_and_digit", "B2", {}, {0}}, word_case{"letter_and_hyphen", "x-", {}, {0}},
        word_case{"letter_and_dot", "x.", {}, {0}}, word_case{"hyphen_inside", "e-mail", {}, {0}},
        word_case{"dots_inside", "U.S.", {}, {0}}, word_case{"at_word", "@home", {}, {0, 1}},
        word_case{"at_alone", "@", {}, {}}, word_case{"at_and_letter", "@a", {}, {}},
        word_case{"at_and_digit", "@1", {}, {0, 1}},
        word_case{"at_and_kanji", "@\xC6\xFC\xCB\xDC", {"\xC6\xFC\xCB\xDC"}, {0, 1}},
        word_case{"excluded", "the", {"the"}, {}},
        word_case{"excluded_regardless_of_case", "The", {"the"}, {}},
        word_case{"capitals_in_the_list_fold_too", "the", {"THE"}, {}},
        word_case{"longer_than_the_list_word", "then", {"the"}, {0}},
        word_case{"at_word_keeps_its_at_entry", "@the", {"the"}, {0}},
        word_case{"listed_twice_removes_once", "the", {"and", "the", "the"}, {}},
        word_case{"only_same_length_matches", "the", {"th", "thee"}, {0}},
        word_case{"control_byte_in_list_matches_dot",
                  "a.b",
                  {"a\x0E"
                   "b"},
                  {}},
        word_case{"long_japanese_run",
                  std::string(60, '\xB0'),
                  {},
                  [] {
                      std::vector<std::uint32_t> all;
                      // Each byte is 0xB0, above 0xA5, so each even offset from 0 to 58 counts,
                      // which makes 30 entries.
                      for (std::uint32_t k = 0; k < 60; k += 2)
                          all.push_back(k);
                      return all;
                  }()},
        word_case{"long_ascii_word_excluded", std::string(45, 'x'), {std::string(45, 'X')}, {}},
        word_case{"long_ascii_word_kept", std::string(45, 'x'), {std::string(44, 'x')}, {0}}),
    test::by_name);

// Excluding "test" takes away only the last entry, at 28; the four before it must keep their
// positions and order.
TEST(scan_words, worked_example_fills_the_table_exactly) {
    EXPECT_PRED_FORMAT2(test::same_entries, scan(test::worked_example),
                        (positions{1, 3, 7, 16, 28}));
    EXPECT_EQ(entry_count, table_capacity - 1);
    EXPECT_PRED_FORMAT2(test::same_entries, scan(test::worked_example, {"test"}),
                        (positions{1, 3, 7, 16}));
}

TEST(scan_words, full_table_overflows_even_for_an_excluded_word) {
    test::use_text(test::full_table_example);
    // The text is made to fill a table of this size. With another capacity the overflow below
    // would prove nothing, so the test stops here.
    ASSERT_EQ(table_capacity, 6u);
    test::use_exclusions({"the"});
    // A word takes its slot before the excluded list is consulted, so a full table ends the run
    // even though "the" would have been dropped. The scan runs in a child process, which leaves
    // this process's table untouched.
    test::expect_run_ends([] { scan_words(); }, test::overflow_message);
    // This test sets the list itself instead of going through scan, so it has to empty it too.
    test::use_exclusions({});
}

// The expected positions are written as if the text stood alone, its first byte at 1. The byte
// that ends a word is used up: in "abc@def" the "@" at 4 closes "abc" and cannot open a word, so
// the next entry is 5. In "abc @def" the blank closes the word, and "@" at 5 opens one with
// entries at 5 and 6. The NUL case passes its length, 8, since a string built from the bare
// literal would stop at the first NUL.
TEST(scan_words, text_rules) {
    struct {
        const char *name;
        std::string text;
        positions expected;
    } cases[] = {
        {"last word without newline is lost", "abc def", {1}},
        {"last word with newline is kept", "abc def\n", {1, 5}},
        {"at after a word opens nothing", "abc@def\n", {1, 5}},
        {"at after a separator opens a word", "abc @def\n", {1, 5, 6}},
        {"CR LF line ends", "abc\r\ndef\r\n", {1, 6}},
        {"NUL bytes separate", std::string("abc\0def\0", 8), {1, 5}},
        {"Japanese text ends at a bracket", "\xB0\xA1[\xB0\xA1]\n", {1, 4}},
        {"separators only", " ,;:!?()[]{}/\\'\"\n\t", {}},
    };
    for (const auto &c : cases) {
        // Padding before the text keeps the table large enough.
        positions expected;
        // The 64 blanks move each position by 64, so 5 becomes 69.
        for (std::uint32_t p : c.expected)
            expected.push_back(p + 64);
        EXPECT_PRED_FORMAT2(test::same_entries, scan(std::string(64, ' ') + c.text), expected)
            << c.name;
    }
}

TEST(unended_last_word, is_the_first_entry_a_final_newline_would_give) {
    struct {
        const char *name;
        std::string text;
        std::uint32_t expected;
    } cases[] = {
        {"ended by a newline", "abc def\n", 0},
        {"ended by a blank", "abc def ", 0},
        {"open ASCII word", "abc def", 5},
        {"open word of one letter", "abc d", 0},
        {"open word at a second line", "abc\nxy1", 5},
        {"open word after an at", "abc @de", 5},
        {"open Japanese word", "abc \xC5\xEC\xB5\xFE", 5},
        {"open word that the list leaves out", "abc the", 0},
    };
    test::use_exclusions({"the"});
    for (const auto &c : cases) {
        test::use_text(c.text);
        EXPECT_EQ(unended_last_word(), c.expected) << c.name;
    }
    test::use_exclusions({});
}

/// The scanning rules written out byte by byte, as a reference for large
/// texts: every entry, in text order, with exclusions.
positions literal_scan(const std::string &text, const std::vector<std::string> &excluded) {
    // "@" can open a word but not extend one, while "-" and "." can extend but not open. So
    // "e-mail" is one word, and "-.-" contains none.
    auto opens = [](unsigned char b) { return is_word_char(b) || b == '@'; };
    auto extends = [](unsigned char b) { return is_word_char(b) || b == '-' || b == '.'; };
    positions entries;
    // The newline in front takes index 0, so an index into bytes is already a position in the
    // scanner's sense.
    std::string bytes = "\n" + text;
    bool in_word = false;
    std::size_t start = 0;
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        auto b = static_cast<unsigned char>(bytes[j]);
        if (!in_word) {
            in_word = opens(b);
            // Overwritten at each byte outside a word; it keeps its value once a byte has opened
            // one.
            start = j;
            continue;
        }
        if (extends(b))
            continue;
        // The closing byte is not tried as an opener. Testing it again would turn "abc@def" into
        // "abc" and "@def".
        in_word = false;
        std::string word = bytes.substr(start, j - start);
        auto w0 = static_cast<unsigned char>(word[0]);
        auto s = static_cast<std::uint32_t>(start);
        if (w0 >= 0x80) {
            entries.push_back(s);
            // Only the lead byte's value decides about an inner entry. 0xA4 and 0xA5, the lead
            // bytes of hiragana and katakana in EUC-JP, are not above the limit, so a run of kana
            // gets just the entry at its start.
            for (std::size_t k = 2; k < word.size(); k += 2)
                if (static_cast<unsigned char>(word[k]) > 0xA5)
                    entries.push_back(s + static_cast<std::uint32_t>(k));
            // Words that start with a high byte never reach the excluded list.
            continue;
        }
        // After the first byte, a word byte up to 0x39 can only be a digit, "-" or ".". So "B2"
        // and "x-" get an entry, and "ab" and "@a" get none.
        if (!(word.size() >= 3 ||
              (word.size() == 2 && static_cast<unsigned char>(word[1]) <= 0x39)))
            continue;
        entries.push_back(s);
        if (word[0] == '@') {
            // "@home" is entered with and without its "@". Erasing the sign leaves "home" for the
            // list, so an exclusion removes the second entry, the last one pushed, and the "@"
            // entry stays.
            entries.push_back(s + 1);
            word.erase(0, 1);
        }
        // Reached with a high byte only after "@" was erased: such a word keeps both entries, even
        // if the list contains it.
        if (static_cast<unsigned char>(word[0]) >= 0x80)
            continue;
        for (const std::string &listed : excluded) {
            // The lengths must agree because the comparison covers a prefix only; otherwise "th"
            // could remove "the".
            if (listed.size() == word.size() && fold_prefix_compare(word, listed) == 0) {
                entries.pop_back();
                // A word listed twice must not remove a second entry, which would belong to "@" or
                // to an earlier word.
                break;
            }
        }
    }
    return entries;
}

TEST(scan_words, large_texts_match_the_rules_byte_by_byte) {
    // Large enough to be scanned in parts when there are threads for it;
    // cut points fall on every kind of byte.
    static const char *const pieces[] = {"the ",
                                         "The\r\n",
                                         "then ",
                                         "@the ",
                                         "@home ",
                                         "ab ",
                                         "B2 ",
                                         "x- ",
                                         "e-mail ",
                                         "U.S. ",
                                         "abc@def ",
                                         "\xB0\xA1\xA4\xA2\xB0\xA3 ",
                                         "\xC6\xFC\x61\xCB\xDC ",
                                         "@\xC6\xFC ",
                                         "-.- ",
                                         "\n",
                                         "word",
                                         "\xA5\xA2"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::bernoulli_distribution blank(0.6);
    std::string mixed;
    while (mixed.size() < 6u << 20)
        mixed += blank(random) ? "          "
                               : pieces[pick(random)]; // blanks keep the table large enough
    // Entries as dense as they come in the first part of the text, and none
    // in the rest: the first parts hold more entries than their share of
    // the table.
    std::string dense_first;
    while (dense_first.size() < 2u << 20)
        dense_first += pieces[pick(random)];
    dense_first.resize(8u << 20, ' ');
    // Dense first and then sparse with entries: the parts after the dense
    // ones fit their stretches and move up, past them.
    std::string dense_then_sparse = dense_first.substr(0, 2u << 20) + mixed;
    // Bytes of every kind in any order, "@" runs and words across every
    // 64-byte boundary among them; and the bytes on either side of each
    // bound between kinds, which a scan comparing ranges of bytes must
    // place right.
    static const char kinds[] = "aZ5@@-.\xB0\xA4\xA6\x80\xFF\x8E  \n\0"
                                "AZaz09,/:?[`{\x7F\xA5\xC1\xE1\xAD\xC0";
    std::uniform_int_distribution<std::size_t> kind(0, sizeof kinds - 2);
    std::uniform_int_distribution<std::size_t> run(1, 80);
    std::string any_bytes;
    while (any_bytes.size() < 6u << 20) {
        if (blank(random)) {
            any_bytes.append(run(random), ' ');
            continue;
        }
        for (std::size_t n = run(random); n > 0; --n)
            any_bytes += kinds[kind(random)];
    }
    for (const std::string &text : {mixed, dense_first, dense_then_sparse, any_bytes}) {
        for (const std::vector<std::string> &excluded :
             {std::vector<std::string>{}, std::vector<std::string>{"the", "home", "u.s."}}) {
            std::vector<std::uint32_t> expected = literal_scan(text, excluded);
            for (unsigned threads : test::thread_counts) {
                EXPECT_PRED_FORMAT2(test::same_entries, scan(text, excluded, threads), expected)
                    << threads << " threads, "
                    << (text == mixed               ? "mixed"
                        : text == any_bytes         ? "any bytes"
                        : text == dense_then_sparse ? "dense, then sparse"
                                                    : "dense first");
            }
        }
    }
}

TEST(scan_words, large_text_that_overflows_the_table_unless_it_grows) {
    std::string text;
    while (text.size() < 6u << 20)
        text += "ab1 ab2 "; // one entry for every 4 bytes: more than the table holds
    // Dense all through, and denser still at the start.
    std::string denser_first(1u << 20, 'x');
    for (std::size_t i = 0; i < denser_first.size(); i += 4)
        denser_first.replace(i, 4, "\xB0\xA1\xB0\xA2");
    denser_first += text;
    for (const std::string &dense : {text, denser_first}) {
        std::vector<std::uint32_t> expected = literal_scan(dense, {"ab1"});
        for (unsigned threads : test::thread_counts) {
            test::use_text(dense);
            test::expect_run_ends([threads] { scan_on_threads(threads); }, test::overflow_message);
            test::use_exclusions({"ab1"});
            // Each "ab1" holds its slot until it is dropped, one at a time.
            run_threads counting(threads);
            EXPECT_EQ(entries_at_most(counting), expected.size()) << threads << " threads";
            {
                test::scoped_value grows(table_grows, true);
                EXPECT_PRED_FORMAT2(test::same_entries, scan(dense, {"ab1"}, threads), expected)
                    << threads << " threads";
            }
            test::use_exclusions({});
        }
    }
}

TEST(is_word_char, letters_digits_and_high_bytes) {
    // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and the loop
    // would not end. It also makes a failure print the number, not the character.
    for (unsigned b = 0; b < 256; ++b) {
        bool expected =
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 0x80;
        EXPECT_EQ(is_word_char(static_cast<unsigned char>(b)), expected) << b;
    }
}

} // namespace
