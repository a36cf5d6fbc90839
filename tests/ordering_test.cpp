// The entry ordering: the folded comparison and the exact order of the sort.
#include "literal_ordering.h"
#include "ordering/key_order.h"
#include "ordering/level_passes.h"
#include "ordering/ordering.h"
#include "ordering/rank_words.h"
#include "ordering/ranking.h"
#include "stages/folded_key.h"
#include "stages/index_format.h"
#include "test_support.h"
#include "thread_counts.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <ostream>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

/// Names the form in the parameters that a test prints.
void PrintTo(key_ranks choice, std::ostream *out) {
    *out << (choice == key_ranks::always  ? "ranked"
             : choice == key_ranks::never ? "headed"
                                          : "measured");
}

namespace {

using positions = std::vector<std::uint32_t>;
using test::PrintTo;

// ---- The comparison ---------------------------------------------------------

struct compare_case {
    const char *name;
    std::string a;
    std::string b;
    int expected; // the first folded byte of a minus that of b
};

/// The order that the sort takes from the folded words (less_than against a
/// pivot's key, key_less and equality between keys) must be that of the
/// byte-by-byte literal compare, whose figures the table also pins.
void expect_key_order(std::uint32_t a, std::uint32_t b, int literal) {
    folded_key key_a = key_at(a);
    folded_key key_b = key_at(b);
    EXPECT_EQ(less_than(a, key_b), literal < 0);
    EXPECT_EQ(less_than(b, key_a), literal > 0);
    EXPECT_EQ(key_less(key_a, key_b), literal < 0);
    EXPECT_EQ(key_less(key_b, key_a), literal > 0);
    EXPECT_EQ(key_a == key_b, literal == 0);
    EXPECT_FALSE(less_than(a, key_a));
}

class folded_keys_of : public testing::TestWithParam<compare_case> {};

TEST_P(folded_keys_of, order_as_the_literal_compare) {
    const compare_case &c = GetParam();
    // The same filler follows both texts, so only their own bytes differ.
    const std::string filler(24, '~');
    test::use_text(c.a + filler + c.b + filler);
    std::uint32_t a = 1;
    std::uint32_t b = 1 + static_cast<std::uint32_t>(c.a.size() + filler.size());
    int literal = test::literal_compare(dict_text, a, b);
    EXPECT_EQ(literal, c.expected);
    EXPECT_EQ(test::literal_compare(dict_text, b, a), -c.expected);
    expect_key_order(a, b, literal);
}

INSTANTIATE_TEST_SUITE_P(
    folding, folded_keys_of,
    testing::Values(
        compare_case{"capital_folds", "Apple pie", "apple tart", -4},
        compare_case{"zebra", "ZEBRA", "zebra", 0},
        compare_case{"capitals_past_the_first_word", "abcdefghIJKLMNOPQRST", "abcdefghijklmnopqrsu",
                     -1},
        compare_case{"katakana_at_even_offsets", "\xA5\xAB\xA5\xBF\xA5\xAB\xA5\xCA",
                     "\xA4\xAB\xA4\xBF\xA4\xAB\xA4\xCA", 0},
        compare_case{
            "katakana_at_every_even_offset_of_the_key",
            "\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5\xA5",
            "\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5\xA4\xA5", 0},
        compare_case{"katakana_at_odd_offsets", "T\xA5\xB7\xA5\xE3\xA5\xC4",
                     "t\xA4\xB7\xA4\xE3\xA4\xC4", 1},
        compare_case{"katakana_at_offset_17", std::string(17, 'k') + "\xA5",
                     std::string(17, 'k') + "\xA4", 1},
        compare_case{"small_u_katakana_against_i", "\xA5\xA5", "\xA4\xA4", 1},
        compare_case{"small_u_katakana_against_hiragana", "\xA5\xA5", "\xA4\xA5", 0},
        compare_case{"second_byte_at_even_offset", "x\xA4\xA5", "x\xA4\xA4", 0},
        compare_case{"vu_against_n", "\xA5\xF4", "\xA4\xF3", 1},
        compare_case{"cat_newline_space", "cat\n", "cat ", -22},
        compare_case{"cat_space_hyphen", "cat ", "cat-", -13},
        compare_case{"cat_hyphen_s", "cat-", "cats", -70},
        compare_case{"twenty_letters_then_space_or_newline", "internationalization ",
                     "internationalization\n", 0},
        compare_case{"offset_19_decides", std::string(19, 'a') + "b", std::string(19, 'a') + "c",
                     -1},
        compare_case{"offset_16_decides", std::string(16, 'a') + "B", std::string(16, 'a') + "a",
                     1},
        compare_case{"at_sign_after_digits", "@", "9", 7},
        compare_case{"at_sign_before_letters", "@", "a", -33},
        compare_case{"underscore_before_z", "_", "z", -27},
        compare_case{"folded_z_before_brace", "Z", "{", -1},
        compare_case{"bytes_are_unsigned", "z", "\x80", -6},
        compare_case{"kanji_after_hiragana", "\xB0\xA1", "\xA4\xA2", 12}),
    test::by_name);

TEST(folded_keys, run_across_the_trailing_newline_into_zero_bytes) {
    // "ab" at the end of the text is followed by the trailing newline and the
    // zero bytes; the "ab" earlier is followed by a newline and "!".
    test::use_text("ab\n!ab");
    EXPECT_EQ(test::literal_compare(dict_text, 5, 1), -0x21) << "zero byte against '!' at offset 3";
    expect_key_order(5, 1, -0x21);
}

// ---- The order of equal keys ------------------------------------------------

/// Whether the sorts of these tests rank the keys first (see scoped_key_ranks).
key_ranks ranks_in_force = key_ranks::measured;
/// The threads and the memory that the sorts of these tests take.
unsigned threads_in_force = 1;
std::size_t allowance_in_force = 0;

/// scan_words on threads_in_force threads; on more than one, a large text is
/// scanned in parts, which fill the table afresh.
void scan_text() {
    run_threads threads(threads_in_force);
    scan_words(threads);
}

/// What the sort tells of as final while it runs: the slots told of, each
/// once, and what each held when told.
struct told_slots {
    std::mutex lock;
    positions held;
    std::vector<bool> told;
    std::size_t count = 0;
    bool twice = false;

    explicit told_slots(std::uint32_t entries) : held(entries + 1), told(entries + 1) {}
    void tell(std::int32_t first, std::int32_t last) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto slot = static_cast<std::size_t>(first); slot <= static_cast<std::size_t>(last);
             ++slot) {
            twice = twice || told[slot];
            told[slot] = true;
            held[slot] = index_table[slot];
            ++count;
        }
    }
    /// Whether every slot told of holds, once sorted, what it held then.
    testing::AssertionResult kept() const {
        if (twice)
            return testing::AssertionFailure() << "a slot was told of twice";
        for (std::size_t slot = 1; slot <= entry_count; ++slot) {
            if (told[slot] && held[slot] != index_table[slot])
                return testing::AssertionFailure() << "slot " << slot << " changed once told of";
        }
        return testing::AssertionSuccess();
    }
};

/// Sorts slots 1 to entry_count on threads_in_force threads within
/// allowance_in_force bytes, ranking the keys first
/// as ranks_in_force says, and expects each slot that the sort tells of as
/// final to be so. The number of slots told of.
std::size_t sort_table() {
    told_slots final(entry_count);
    sort_choices choices{ranks_in_force, {}};
    choices.final_slots = [&final](std::int32_t first, std::int32_t last) {
        final.tell(first, last);
    };
    run_threads threads(threads_in_force);
    sort_entries(1, static_cast<std::int32_t>(entry_count), allowance_in_force, choices, threads);
    EXPECT_TRUE(final.kept());
    return final.count;
}

/// Slots 1 to n of the table hold positions; sorted, they come out as returned.
positions sort_positions(const positions &slots) {
    std::copy(slots.begin(), slots.end(), index_table + 1);
    entry_count = static_cast<std::uint32_t>(slots.size());
    sort_table();
    return test::entries();
}

// Units of 21 bytes, so every key lies inside its own unit.
std::string units(const std::string &kinds) {
    std::string text;
    for (char kind : kinds)
        text += std::string(kind == 'p' ? "abc" : "abb") + std::string(18, ' ');
    return text;
}

std::uint32_t unit(int i) {
    return 1 + 21 * static_cast<std::uint32_t>(i - 1);
}

TEST(sort_entries, runs_of_equal_keys_follow_the_partition_steps) {
    const std::vector<std::vector<int>> results = {
        {1},
        {1, 2},
        {2, 1, 3},
        {2, 3, 1, 4},
        {3, 1, 4, 2, 5},
        {3, 4, 2, 5, 1, 6},
        {4, 1, 5, 3, 6, 2, 7},
        {4, 5, 2, 6, 1, 7, 3, 8},
    };
    test::use_text(units(std::string(8, 'p')));
    for (const auto &result : results) {
        positions slots;
        positions expected;
        for (std::size_t i = 1; i <= result.size(); ++i) {
            slots.push_back(unit(static_cast<int>(i)));
            expected.push_back(unit(result[i - 1]));
        }
        EXPECT_PRED_FORMAT2(test::same_entries, sort_positions(slots), expected)
            << result.size() << " equal keys";
    }
}

TEST(sort_entries, equal_keys_beside_a_smaller_one) {
    // Units: q p1 p2 p3, then p1 q p2 p3 laid out in the slots.
    test::use_text(units("qppp"));
    std::uint32_t q = unit(1), p1 = unit(2), p2 = unit(3), p3 = unit(4);
    EXPECT_PRED_FORMAT2(test::same_entries, sort_positions({p1, p2, p3}), (positions{p2, p1, p3}));
    EXPECT_PRED_FORMAT2(test::same_entries, sort_positions({q, p1, p2, p3}),
                        (positions{q, p1, p2, p3}));
    EXPECT_PRED_FORMAT2(test::same_entries, sort_positions({p1, q, p2, p3}),
                        (positions{q, p2, p1, p3}));
}

TEST(sort_entries, no_entry_or_one_entry_is_left_alone) {
    test::use_text(units("pp"));
    index_table[1] = 22;
    entry_count = 0;
    sort_entries(1, 0);
    EXPECT_EQ(index_table[1], 22u);
    EXPECT_PRED_FORMAT2(test::same_entries, sort_positions({22}), (positions{22}));
}

TEST(sort_entries, worked_example) {
    test::use_text(test::worked_example);
    scan_text();
    sort_table();
    EXPECT_PRED_FORMAT2(test::same_entries, test::entries(), (positions{16, 28, 7, 3, 1}));

    test::use_text(test::worked_example);
    test::use_exclusions({"test"});
    scan_text();
    test::use_exclusions({});
    sort_table();
    EXPECT_PRED_FORMAT2(test::same_entries, test::entries(), (positions{16, 7, 3, 1}));
}

// ---- Against the literal steps ------------------------------------------------

/// The keys ranked first, or never, for the life of the object.
struct scoped_key_ranks : test::scoped_value<key_ranks> {
    explicit scoped_key_ranks(key_ranks choice) : scoped_value(ranks_in_force, choice) {}
};

const key_ranks both_forms[] = {key_ranks::always, key_ranks::never};

/// Every comparison with the literal steps runs with each thread count, with
/// memory for the sort's caches and without any (then it sorts in place),
/// and with the keys ranked first or compared by their heads.
class sort_entries_with : public testing::TestWithParam<std::tuple<unsigned, bool, key_ranks>> {
    test::scoped_value<unsigned> threads_{threads_in_force, std::get<0>(GetParam())};
    test::scoped_value<std::size_t> allowance_{allowance_in_force,
                                               std::get<1>(GetParam()) ? std::size_t{1} << 30 : 0};
    scoped_key_ranks ranks_{std::get<2>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(threads, sort_entries_with,
                         testing::Combine(testing::ValuesIn(test::thread_counts), testing::Bool(),
                                          testing::ValuesIn(both_forms)),
                         [](const auto &info) {
                             return std::to_string(std::get<0>(info.param)) + "_threads" +
                                    (std::get<1>(info.param) ? "_with_memory" : "_in_place") +
                                    (std::get<2>(info.param) == key_ranks::always ? "_ranked"
                                                                                  : "_headed");
                         });

/// The scanned entries in the order that the literal steps give them.
positions literal_order() {
    positions expected = test::entries();
    test::literal_sort(dict_text, expected.data(), 0,
                       static_cast<std::int64_t>(expected.size()) - 1);
    return expected;
}

/// Scans text, sorts its entries and compares them with the literal steps'
/// order of the same entries.
testing::AssertionResult sorts_as_the_literal_steps(const std::string &text) {
    test::use_text(text);
    scan_text();
    positions expected = literal_order();
    sort_table();
    return test::same_entries("the sorted entries", "the literal steps' order", test::entries(),
                              expected);
}

/// Repetitive text, as real dictionaries are: a few tokens, one of them
/// common, so that many 20-byte keys are equal.
std::string repetitive_text(std::mt19937 &random, std::size_t tokens) {
    static const char *const kinds[] = {"ab ", "AB ", "ab\n", "\xA5\xA2 ", "\xA4\xA2 ", "b", "@"};
    std::uniform_int_distribution<int> pick(0, 30);
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        int k = pick(random);
        text += kinds[k < 24 ? 0 : k - 24];
    }
    return text;
}

TEST_P(sort_entries_with, matches_the_literal_steps_on_repetitive_text) {
    std::mt19937 random(20261222);
    for (int round = 0; round < 400; ++round) {
        std::string text = repetitive_text(random, 10 + round % 400);
        test::use_text(text);
        std::uniform_int_distribution<std::uint32_t> position(1, text_length - 1);
        std::uniform_int_distribution<std::uint32_t> count(0, table_capacity - 1);
        positions slots(count(random));
        for (std::uint32_t &slot : slots)
            slot = position(random);
        if (round % 3 == 0)
            std::sort(slots.begin(), slots.end()); // as the scanner leaves them
        positions expected = slots;
        test::literal_sort(dict_text, expected.data(), 0,
                           static_cast<std::int64_t>(slots.size()) - 1);
        ASSERT_PRED_FORMAT2(test::same_entries, sort_positions(slots), expected)
            << "round " << round;
    }
}

TEST_P(sort_entries_with, matches_the_literal_steps_on_the_bytes_that_folding_tells_apart) {
    // The bytes around the folded ranges, at every offset of the keys: the
    // order of keys compared eight bytes at a time must be that of the bytes.
    const unsigned char edges[] = {0x00, 0x20, 0x40, 0x41, 0x5A, 0x5B, 0x60, 0x61,
                                   0x7A, 0x7B, 0x7F, 0x80, 0xA4, 0xA5, 0xA6, 0xFF};
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, 15);
    std::uniform_int_distribution<int> same(0, 3);
    for (int round = 0; round < 200; ++round) {
        // Mostly copies of one key with single bytes changed, so that keys
        // differ late as often as early.
        std::string base;
        for (int i = 0; i < 24; ++i)
            base += static_cast<char>(edges[pick(random)]);
        std::string text;
        for (int copy = 0; copy < 40; ++copy) {
            std::string key = base;
            if (same(random) != 0)
                key[static_cast<std::size_t>(pick(random) + pick(random) % 5)] =
                    static_cast<char>(edges[pick(random)]);
            text += key;
        }
        test::use_text(text + std::string(40, ' '));
        positions slots;
        for (std::uint32_t p = 1; p + 2 <= text_length && slots.size() + 1 < table_capacity; p += 3)
            slots.push_back(p);
        positions expected = slots;
        test::literal_sort(dict_text, expected.data(), 0,
                           static_cast<std::int64_t>(slots.size()) - 1);
        ASSERT_PRED_FORMAT2(test::same_entries, sort_positions(slots), expected)
            << "round " << round;
    }
}

TEST_P(sort_entries_with, matches_the_literal_steps_where_every_head_ties_or_none_does) {
    // One word of 20 bytes a line. Where every key begins with the same eight
    // bytes, every comparison of heads ties and bytes 8 to 19 decide, equal
    // keys included; where every key begins with eight bytes of its own, no
    // comparison of heads ties. Enough lines for all threads.
    constexpr int lines = 40000;
    std::mt19937 random(31);
    positions order(lines);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<int> word(0, 2999);
    for (bool tie : {true, false}) {
        std::string text;
        char line[32];
        for (int i = 0; i < lines; ++i) {
            int w = word(random);
            if (tie)
                std::snprintf(line, sizeof line, "samehead%04dsame%04d\n", w % 60, w);
            else
                std::snprintf(line, sizeof line, "%08uwithonetailx\n", order[i]);
            text += line;
        }
        ASSERT_TRUE(sorts_as_the_literal_steps(text)) << (tie ? "every head ties" : "no head ties");
        ASSERT_EQ(entry_count, std::uint32_t{lines});
    }
}

/// Dictionary-like lines: a headword from a small vocabulary (ASCII, kana or
/// kanji), a reading and glosses drawn from a few long phrases, so that groups
/// of hundreds of entries share their keys, as in real dictionaries.
std::string dictionary_like_text(std::mt19937 &random, int lines) {
    static const char *const glosses[] = {"(n) noun, common usage",
                                          "(v5r) Godan verb ending",
                                          "to be in a state of",
                                          "Tokyo",
                                          "ab",
                                          "AB",
                                          "\xA5\xB3\xA1\xBC\xA5\xD2\xA1\xBC",
                                          "\xA4\xB3\xA1\xBC\xA4\xD2\xA1\xBC"};
    static const char *const heads[] = {
        "\xB0\xA1", "\xB0\xA2\xB0\xA3", "\xA4\xA2", "\xA5\xA2\xB0\xA1", "word", "Word"};
    std::uniform_int_distribution<int> gloss(0, 7);
    std::uniform_int_distribution<int> head(0, 5);
    std::uniform_int_distribution<int> number(0, 40);
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += heads[head(random)];
        text += std::to_string(number(random)) + " [" + heads[head(random)] + "] /";
        for (int g = 0, n = 1 + gloss(random) % 3; g < n; ++g)
            text += std::string(glosses[gloss(random)]) + "/";
        text += "\n";
    }
    return text;
}

TEST_P(sort_entries_with, matches_the_literal_steps_on_large_dictionary_like_text) {
    // Large enough for the passes over the table and for several threads.
    std::mt19937 random(7);
    for (int lines : {3000, 30000}) {
        ASSERT_TRUE(sorts_as_the_literal_steps(dictionary_like_text(random, lines)))
            << lines << " lines";
    }
}

/// Lines of one word from a vocabulary of 50,000, each key inside its line:
/// every key about a dozen times, in random order.
std::string vocabulary_lines(std::mt19937 &random, int lines) {
    std::uniform_int_distribution<int> word(0, 49999);
    std::string text;
    char line[32];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "k%05d              \n", word(random));
        text += line;
    }
    return text;
}

TEST_P(sort_entries_with, matches_the_literal_steps_on_texts_large_enough_for_all_threads) {
    // Passes over ranges this large take all 8 threads together, a few levels.
    std::mt19937 random(17);
    ASSERT_TRUE(sorts_as_the_literal_steps(vocabulary_lines(random, 1200000)));
}

TEST(sort_entries, matches_the_literal_steps_when_a_pass_on_all_threads_is_unbalanced) {
    // The first pass takes all 8 threads together. Its pivot, the middle
    // line's key, leaves few entries less than it, whose moves all threads
    // gather and scatter in parts, then few not less, whose exchanges one
    // thread makes from the flags; or a twenty-fifth not less than it,
    // whose long walks back along the tape all threads take together.
    test::scoped_value threads(threads_in_force, 8u);
    test::scoped_value allowance(allowance_in_force, std::size_t{1} << 30);
    constexpr int lines = 600000;
    constexpr std::size_t line_length = 21;
    for (auto [middle, form] : {std::pair{"00050", key_ranks::never},
                                {"49950", key_ranks::never},
                                {"48000", key_ranks::never},
                                {"00050", key_ranks::always},
                                {"49950", key_ranks::always},
                                {"48000", key_ranks::always}}) {
        scoped_key_ranks ranks(form);
        std::mt19937 random(23);
        std::string text = vocabulary_lines(random, lines);
        text.replace((lines - 1) / 2 * line_length + 1, 5, middle);
        ASSERT_TRUE(sorts_as_the_literal_steps(text))
            << "middle key k" << middle << (form == key_ranks::always ? ", ranked" : ", headed");
        ASSERT_EQ(entry_count, std::uint32_t{lines});
    }
}

TEST(sort_entries, slots_told_of_as_final_stay_so_where_a_later_pass_finds_no_memory) {
    // On all threads, within allowances that hold the heads and less or more
    // of the passes' and the threads' memory, so that some part of the sort
    // does without it after ranges were told of: the order is still the
    // literal steps', and what was told of stays as it was.
    // Ranked, the allowances fall short of, or hold, the ranking's scratch
    // beside the ranks, and the spare copy that follows it.
    test::scoped_value threads(threads_in_force, 8u);
    std::mt19937 random(31);
    test::use_text(vocabulary_lines(random, 300000));
    scan_text();
    positions expected = literal_order();
    const std::size_t slots = std::size_t{entry_count} + 1;
    for (key_ranks form : both_forms) {
        scoped_key_ranks ranks(form);
        for (std::size_t allowance :
             {std::size_t{0}, slots * 8, slots * 12 + (std::size_t{2} << 20), slots * 20,
              slots * 20 + (std::size_t{1} << 20), slots * 20 + (std::size_t{8} << 20),
              std::size_t{1} << 30}) {
            test::scoped_value bytes(allowance_in_force, allowance);
            scan_text();
            EXPECT_GT(sort_table(), 0u) << allowance << " bytes";
            ASSERT_PRED_FORMAT2(test::same_entries, test::entries(), expected)
                << allowance << " bytes" << (form == key_ranks::always ? ", ranked" : ", headed");
        }
    }
}

/// Lines as vocabulary_lines has them, from a vocabulary of words 0 to
/// vocabulary - 1, except that the middle line, and each other line by the
/// given chance, holds word.
std::string lines_repeating(std::mt19937 &random, int lines, int word, double chance,
                            int vocabulary) {
    std::uniform_int_distribution<int> other(0, vocabulary - 1);
    std::bernoulli_distribution repeats(chance);
    std::string text;
    char line[32];
    for (int i = 0; i < lines; ++i) {
        bool middle = i == (lines - 1) / 2;
        std::snprintf(line, sizeof line, "k%05d              \n",
                      middle || repeats(random) ? word : other(random));
        text += line;
    }
    return text;
}

TEST(sort_entries, on_all_threads_orders_as_on_one_where_the_first_pivot_fills_the_next_passes) {
    // The first pass is placed by all 8 threads. Its pivot's key fills the
    // larger side, wholly or in part, so that the next level's passes skip
    // pivots equal to their bound, or leave the level altogether, from the
    // copy that the placement filled. Equal keys this many are beyond the
    // literal steps' time, so the reference is the steps on one thread.
    struct layout {
        const char *name;
        double chance;  // of each line holding the first pivot's word
        int vocabulary; // of the other lines: all below that word, or around it
    } layouts[] = {{"in most, the others below", 0.7, 25000},
                   {"in most, a few others above", 0.7, 26000}};
    test::scoped_value allowance(allowance_in_force, std::size_t{1} << 30);
    for (const layout &l : layouts) {
        std::mt19937 random(29);
        test::use_text(lines_repeating(random, 1200000, 25000, l.chance, l.vocabulary));
        positions one_thread;
        {
            test::scoped_value threads(threads_in_force, 1u);
            scoped_key_ranks heads(key_ranks::never);
            scan_text();
            sort_table();
            one_thread = test::entries();
        }
        test::scoped_value threads(threads_in_force, 8u);
        for (key_ranks form : both_forms) {
            scoped_key_ranks ranks(form);
            scan_text();
            sort_table();
            ASSERT_PRED_FORMAT2(test::same_entries, test::entries(), one_thread)
                << l.name << (form == key_ranks::always ? ", ranked" : ", headed");
        }
    }
}

/// Words whose keys order as the ranks do, as the scanner commits them.
std::string ranked_words(const std::vector<std::uint32_t> &ranks);

TEST_P(sort_entries_with, matches_the_literal_steps_on_killer_layouts) {
    // Distinct keys are sorted at once once the passes stay unbalanced; with
    // equal keys among them the steps must go on to the exact order.
    struct variant {
        const char *name;
        std::uint32_t (*key)(std::uint32_t rank);
    } variants[] = {
        {"distinct", [](std::uint32_t r) { return r; }},
        {"one equal pair", [](std::uint32_t r) { return r == 1 ? 0 : r; }},
        {"all in pairs", [](std::uint32_t r) { return r / 2; }},
    };
    for (std::uint32_t n : {300u, 5000u, 9000u}) {
        for (bool smallest : {true, false}) {
            for (const variant &v : variants) {
                std::vector<std::uint32_t> ranks = test::middle_pivot_killer(n, smallest);
                for (std::uint32_t &rank : ranks)
                    rank = v.key(rank);
                test::use_text(ranked_words(ranks));
                scan_text();
                ASSERT_EQ(entry_count, n);
                positions expected = test::entries();
                test::literal_sort(dict_text, expected.data(), 0, n - 1);
                sort_table();
                ASSERT_PRED_FORMAT2(test::same_entries, test::entries(), expected)
                    << n << (smallest ? " smallest " : " largest ") << v.name;
            }
        }
    }
}

TEST(few_queue, leaves_the_entries_not_less_in_the_order_of_the_steps_queue) {
    // The steps' queue itself: a greater entry joins its back, a "less" one
    // sends its front to its back. Few or many turns between greater entries,
    // at the start, between and at the end of the pass.
    std::mt19937 random(41);
    for (int round = 0; round < 300; ++round) {
        std::int32_t count = 1 + static_cast<std::int32_t>(random() % 700);
        std::bernoulli_distribution greater(round % 3 == 0 ? 0.5 : 0.03);
        std::vector<std::uint64_t> words(static_cast<std::size_t>(count) / 64 + 1, 0);
        std::deque<std::uint32_t> steps;
        for (std::int32_t e = 0; e < count; ++e) {
            if (greater(random)) {
                steps.push_back(static_cast<std::uint32_t>(e));
                continue;
            }
            words[static_cast<std::size_t>(e) / 64] |= std::uint64_t{1} << (e % 64);
            if (!steps.empty()) {
                steps.push_back(steps.front());
                steps.pop_front();
            }
        }
        std::vector<std::uint32_t> before(words.size());
        ordering::pass_flags flags{words.data(), before.data()};
        std::vector<std::uint32_t> queue(static_cast<std::size_t>(count));
        std::int32_t found = ordering::few_queue(flags, count, queue.data());
        queue.resize(static_cast<std::size_t>(found));
        ASSERT_EQ(queue, std::vector<std::uint32_t>(steps.begin(), steps.end()))
            << "round " << round << ", " << count << " entries";
    }
}

TEST(gathered_pass, moves_the_entries_as_the_steps_exchanges_do) {
    // Few "less" entries, spread out or crowded at the start, where the
    // slots they are moved to hold "less" entries themselves, so that an
    // entry is moved on down a chain of them; gathered and scattered in parts
    // of 64 and 128 slots, so that parts end inside a run of "less" entries.
    std::mt19937 random(43);
    for (int round = 0; round < 300; ++round) {
        std::int32_t count = 1 + static_cast<std::int32_t>(random() % 2000);
        std::int32_t crowded = round % 3 == 0 ? count / 3 : 0;
        std::bernoulli_distribution spread(round % 2 == 0 ? 0.02 : 0.06);
        std::bernoulli_distribution at_start(0.7);
        std::vector<std::uint64_t> words(static_cast<std::size_t>(count) / 64 + 1, 0);
        std::vector<std::uint32_t> slots(static_cast<std::size_t>(count) + 1);
        std::iota(slots.begin(), slots.end(), 100u);
        std::vector<std::uint32_t> steps = slots;
        std::int32_t last = 0;
        for (std::int32_t e = 0; e < count; ++e) {
            if (!(e < crowded ? at_start(random) : spread(random)))
                continue;
            words[static_cast<std::size_t>(e) / 64] |= std::uint64_t{1} << (e % 64);
            std::swap(steps[static_cast<std::size_t>(++last)],
                      steps[static_cast<std::size_t>(e + 1)]);
        }
        std::vector<std::uint32_t> before(words.size());
        ordering::pass_flags flags{words.data(), before.data()};
        std::int32_t less = ordering::count_less(flags, count);
        std::vector<std::uint32_t> other(slots.size());
        ordering::table_view home{slots.data()};
        ordering::table_view away{other.data()};
        const ordering::range r{0, count, ordering::no_bound, {}};
        const std::int32_t part = round % 2 == 0 ? 64 : 128;
        for (std::int32_t first = 0; first < count; first += part)
            ordering::gather_part(home, away, r, flags, less, first, std::min(count, first + part));
        for (std::int32_t first = 0; first < count; first += part)
            ordering::scatter_part(away, home, r, flags, less, first,
                                   std::min(count, first + part));
        ASSERT_EQ(slots, steps) << "round " << round << ", " << count << " entries, " << less
                                << " less";
    }
}

TEST(spread_order, takes_every_part_once_and_the_first_far_apart) {
    // Counts that share factors with their steps, and counts below the
    // threads, where the parts go in order.
    for (unsigned threads : {1u, 2u, 8u, 15u}) {
        for (std::size_t count = 1; count <= 400; ++count) {
            const ordering::spread_order order(count, threads);
            std::vector<int> taken(count, 0);
            for (std::size_t p = 0; p < count; ++p)
                ++taken[order(p)];
            ASSERT_EQ(std::count(taken.begin(), taken.end(), 1), static_cast<long>(count))
                << count << " parts, " << threads << " threads";
            if (count >= 4 * threads && threads > 1) {
                EXPECT_GE(order(1) - order(0), count / threads)
                    << count << " parts, " << threads << " threads";
            }
        }
    }
}

TEST(ranks_below, flags_the_ranks_less_than_the_pivot_in_both_layouts) {
    // Every count of a word, so that the groups compared at once and the
    // entries left after them both meet each bit; ranks on both sides of the
    // top bit, which a signed comparison would order the other way.
    std::mt19937 random(7);
    const std::uint32_t near[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (std::int32_t count = 0; count <= 64; ++count) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint32_t> ranks(64);
            std::vector<packed_entry> packed(64);
            for (std::size_t k = 0; k < ranks.size(); ++k) {
                ranks[k] =
                    round % 2 == 0 ? near[random() % 5] : static_cast<std::uint32_t>(random());
                packed[k] = {static_cast<std::uint32_t>(random()), ranks[k]};
            }
            std::uint32_t pivot = round % 4 < 2 ? near[random() % 5] : ranks[random() % 64];
            std::uint64_t expected = 0;
            for (std::int32_t k = 0; k < count; ++k)
                expected |= std::uint64_t{ranks[static_cast<std::size_t>(k)] < pivot} << k;
            ASSERT_EQ(ordering::ranks_below(ranks.data(), count, pivot), expected) << count;
            ASSERT_EQ(ordering::ranks_below(packed.data(), count, pivot), expected) << count;
        }
    }
}

TEST(order_keys, puts_keys_in_key_order_where_heads_tie_differ_late_or_differ_early) {
    // Keys made of few byte values, so that heads tie often, differ in one
    // byte only, or all through; groups of every size around the one where
    // counting gives way to inserting.
    std::mt19937 random(11);
    for (std::uint32_t count = 0; count < 300; count += 1 + count / 8) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<keyed_entry> keys(count);
            auto part = [&](int bytes) {
                std::uint64_t word = 0;
                for (int b = 0; b < bytes; ++b)
                    word = word << 8 | (kind == 0 ? 0xA4 : 0xA0 + random() % (kind == 1 ? 3 : 90));
                return word;
            };
            for (keyed_entry &k : keys)
                k = {kind == 0 ? 0xA4A4A4A4A4A4A4A4 : part(8), part(8),
                     static_cast<std::uint32_t>(part(4)), 0};
            std::vector<std::uint32_t> order(count), spare(count);
            order_keys(keys.data(), count, order.data(), spare.data());
            std::vector<std::uint32_t> numbers = order;
            std::sort(numbers.begin(), numbers.end());
            for (std::uint32_t k = 0; k < count; ++k)
                ASSERT_EQ(numbers[k], k) << "not each key once: " << count;
            for (std::uint32_t k = 1; k < count; ++k)
                ASSERT_FALSE(key_less(keys[order[k]], keys[order[k - 1]]))
                    << count << " keys of kind " << kind << ", place " << k;
        }
    }
}

// ---- Depth ------------------------------------------------------------------

const std::uint32_t deep_entries = 20000;

/// One line of 20 bytes for each rank, a word and blanks, so that each key
/// lies inside its own line: equal ranks give equal keys.
std::string ranked_words(const std::vector<std::uint32_t> &ranks) {
    std::string text;
    char line[32];
    for (std::uint32_t rank : ranks) {
        std::snprintf(line, sizeof line, "w%05u             \n", static_cast<unsigned>(rank));
        text += line;
    }
    return text;
}

/// The index file that the built binary writes for text under a small stack.
std::string index_under_small_stack(const std::string &text) {
    test::temp_dir dir;
    test::write_file(dir.file("deep"), text);
    test::run_options options = test::in_dir(dir.path());
    options.stack_limit = 512 * 1024;
    test::run_result result = test::run_rarevad_binary({"deep"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return test::read_file(dir.file("deep.kvin"));
}

/// The words of the index file of text whose entries are these.
positions index_of(const std::string &text, const positions &entries) {
    positions words = {static_cast<std::uint32_t>(header_word_for(text.size()))};
    words.insert(words.end(), entries.begin(), entries.end());
    return words;
}

TEST(sort_entries, depth_stays_small_for_killer_layouts_under_a_small_stack) {
    for (bool smallest : {true, false}) {
        std::vector<std::uint32_t> ranks = test::middle_pivot_killer(deep_entries, smallest);
        std::string text = ranked_words(ranks);
        // Distinct keys come out in key order: the word of rank r first.
        positions by_rank(deep_entries);
        for (std::uint32_t i = 0; i < deep_entries; ++i)
            by_rank[ranks[i]] = 1 + 20 * i;
        EXPECT_PRED_FORMAT3(test::same_index, text, index_under_small_stack(text),
                            index_of(text, by_rank))
            << (smallest ? "smallest" : "largest") << " pivots";
    }
}

TEST(sort_entries, depth_stays_small_for_equal_keys_under_a_small_stack) {
    std::string text;
    for (std::uint32_t i = 0; i < deep_entries; ++i)
        text += "same12\n";
    std::string index = index_under_small_stack(text);
    // The exact order of equal keys is held to the literal steps above; here
    // the binary must give the same result as the sort in this process.
    test::use_text(text);
    scan_text();
    sort_table();
    EXPECT_PRED_FORMAT3(test::same_index, text, index, index_of(text, test::entries()));
}

TEST(middle_pivot_killer, makes_every_middle_pivot_extreme) {
    // Follows the steps on the ranks themselves, which are distinct: every
    // pass must find the smallest (or largest) rank of its range in its
    // middle slot.
    for (std::uint32_t n : {2u, 9u, 10u, 1000u}) {
        for (bool smallest : {true, false}) {
            std::vector<std::uint32_t> ranks = test::middle_pivot_killer(n, smallest);
            positions sorted_ranks = ranks;
            std::sort(sorted_ranks.begin(), sorted_ranks.end());
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(sorted_ranks[i], i) << "ranks are a permutation";
            std::vector<std::pair<std::size_t, std::size_t>> pending = {{0, n - 1}};
            while (!pending.empty()) {
                auto [left, right] = pending.back();
                pending.pop_back();
                if (left >= right)
                    continue;
                std::swap(ranks[left], ranks[left + (right - left) / 2]);
                auto [low, high] =
                    std::minmax_element(ranks.begin() + static_cast<long>(left),
                                        ranks.begin() + static_cast<long>(right) + 1);
                ASSERT_EQ(ranks[left], smallest ? *low : *high)
                    << n << " ranks, pass over slots " << left << " to " << right;
                std::size_t last = left;
                for (std::size_t i = left + 1; i <= right; ++i) {
                    if (ranks[i] < ranks[left])
                        std::swap(ranks[++last], ranks[i]);
                }
                std::swap(ranks[left], ranks[last]);
                if (last > left)
                    pending.emplace_back(left, last - 1);
                pending.emplace_back(last + 1, right);
            }
        }
    }
}

} // namespace
