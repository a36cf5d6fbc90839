// Rank mode: the shape of one pass on the sequence tree, and whole orderings
// in rank mode, each pass form forced in turn, against the literal steps.
#include "literal_ordering.h"
#include "ordering/ordering.h"
#include "ordering/rank_mode/rank_order.h"
#include "ordering/rank_mode/rank_pass.h"
#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

using positions = std::vector<std::uint32_t>;
using ranks = std::vector<std::uint32_t>;

// ---- One pass ---------------------------------------------------------------

/// The steps' own pass on words, compared by rank.
void literal_pass(std::vector<rank_word> &words) {
    std::size_t last = 0;
    std::swap(words[0], words[(words.size() - 1) / 2]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (rank_of(words[i]) < rank_of(words[0]))
            std::swap(words[++last], words[i]);
    }
    std::swap(words[0], words[last]);
}

std::vector<rank_word> tree_pass(const std::vector<rank_word> &words) {
    const auto size = static_cast<std::uint32_t>(words.size());
    sequence_tree tree(size);
    std::uint32_t root = tree.build(words.data(), size);
    const std::uint32_t pivot_rank = rank_of(words[(size - 1) / 2]);
    const auto less = static_cast<std::uint32_t>(std::count_if(
        words.begin(), words.end(), [&](rank_word w) { return rank_of(w) < pivot_rank; }));
    tree_partition parts = partition_tree(tree, root, less);
    EXPECT_EQ(tree.size(parts.lower), less);
    EXPECT_EQ(tree.size(parts.upper), size - 1 - less);
    std::vector<rank_word> out(size);
    tree.flatten(parts.lower, out.data());
    out[less] = make_rank_word(tree.rank(parts.pivot), parts.pivot);
    tree.flatten(parts.upper, out.data() + less + 1);
    return out;
}

TEST(partition_tree, leaves_what_the_literal_pass_leaves) {
    // Few distinct ranks give long runs of ties; many give pivots at every
    // depth, so that either side may be the smaller and either may be empty.
    std::mt19937 random(18);
    for (std::uint32_t size = 1; size <= 300; ++size) {
        for (std::uint32_t distinct : {1u, 2u, 3u, size / 4 + 1, size}) {
            std::uniform_int_distribution<std::uint32_t> rank(0, distinct - 1);
            std::vector<rank_word> words(size);
            for (std::uint32_t e = 0; e < size; ++e)
                words[e] = make_rank_word(rank(random), e);
            std::vector<rank_word> expected = words;
            literal_pass(expected);
            ASSERT_EQ(tree_pass(words), expected) << size << " entries, " << distinct << " ranks";
        }
    }
}

// ---- Whole orderings in rank mode --------------------------------------------

/// One 20-byte line for each rank, so that equal ranks give equal keys.
/// With tail_digits the keys share their first 16 bytes and differ only in
/// bytes 16 to 19.
std::string ranked_lines(const ranks &r, bool tail_digits) {
    std::string text;
    char line[32];
    for (std::uint32_t rank : r) {
        if (tail_digits)
            std::snprintf(line, sizeof line, "sharedsixteenkey%04u", static_cast<unsigned>(rank));
        else
            std::snprintf(line, sizeof line, "w%06u            \n", static_cast<unsigned>(rank));
        text += line;
    }
    return text;
}

/// Rank at of every period (at least 1) repeats the rank before it.
ranks pairs_every(ranks r, std::uint32_t period, std::uint32_t at = 1) {
    for (std::uint32_t &rank : r)
        rank -= rank % period == at % period && rank > 0 ? 1 : 0;
    return r;
}

ranks shaped(std::uint32_t n, const std::function<std::uint32_t(std::uint32_t)> &rank_of_slot) {
    ranks r(n);
    for (std::uint32_t i = 0; i < n; ++i)
        r[i] = rank_of_slot(i);
    return r;
}

/// Ranks that leave one entry below every middle pivot: the steps are
/// followed on placeholders, and the entry two slots after the pivot's first
/// one is made the smaller, so that every pass turns its queue once.
ranks one_below_killer(std::uint32_t n) {
    ranks r(n);
    positions occupant(n);
    for (std::uint32_t i = 0; i < n; ++i)
        occupant[i] = i;
    std::uint32_t low = 0;
    std::uint32_t left = 0;
    for (; left + 4 < n; left += 2) {
        std::swap(occupant[left], occupant[left + (n - 1 - left) / 2]);
        r[occupant[left + 2]] = low++;
        r[occupant[left]] = low++;
        std::swap(occupant[left + 1], occupant[left + 2]);
        std::swap(occupant[left], occupant[left + 1]);
    }
    for (; left < n; ++left)
        r[occupant[left]] = low++;
    return r;
}

struct layout {
    const char *name;
    ranks slots;
    bool tail_digits = false;
};

std::vector<layout> layouts() {
    std::vector<layout> all;
    for (std::uint32_t period : {2u, 10u, 1000u}) {
        for (bool smallest : {true, false}) {
            std::uint32_t n = period == 1000 ? 9000 : 2500;
            all.push_back({smallest ? "smallest-pivot killer" : "largest-pivot killer",
                           pairs_every(test::middle_pivot_killer(n, smallest), period)});
        }
    }
    // Its pivots have odd ranks: an even rank may equal the one before it
    // without changing a comparison, as the pivot before is then settled.
    all.push_back({"one-below killer", pairs_every(one_below_killer(9000), 1000, 1000)});
    all.push_back({"killer differing in bytes 16 to 19",
                   pairs_every(test::middle_pivot_killer(3000, true), 10), true});
    const std::uint32_t n = 2000;
    all.push_back({"sorted", shaped(n, [](std::uint32_t i) { return i / 3; })});
    all.push_back({"reverse", shaped(n, [](std::uint32_t i) { return (n - i) / 3; })});
    all.push_back({"organ pipe", shaped(n, [](std::uint32_t i) { return std::min(i, n - i); })});
    all.push_back({"all equal", ranks(n, 7)});
    std::mt19937 random(1223);
    for (int round = 0; round < 60; ++round) {
        std::uniform_int_distribution<std::uint32_t> size(2, 700);
        std::uint32_t count = size(random);
        std::uniform_int_distribution<std::uint32_t> rank(0, 1 + count / (1 + round % 40));
        all.push_back(
            {"random with heavy ties", shaped(count, [&](std::uint32_t) { return rank(random); })});
    }
    return all;
}

/// The whole sort in rank mode at once, its passes in the form given.
class rank_mode : public testing::TestWithParam<pass_form> {};

TEST_P(rank_mode, gives_the_order_of_the_literal_steps) {
    for (const layout &l : layouts()) {
        test::use_text(ranked_lines(l.slots, l.tail_digits));
        positions slots;
        for (std::uint32_t i = 0; i < l.slots.size(); ++i)
            slots.push_back(1 + 20 * i);
        positions expected = slots;
        test::literal_sort(dict_text, expected.data(), 0,
                           static_cast<std::int64_t>(expected.size()) - 1);
        std::copy(slots.begin(), slots.end(), index_table + 1);
        entry_count = static_cast<std::uint32_t>(slots.size());
        run_threads one(1);
        sort_entries(1, static_cast<std::int32_t>(entry_count), 0,
                     sort_choices{key_ranks::measured, {true, GetParam()}}, one);
        ASSERT_PRED_FORMAT2(test::same_entries, test::entries(), expected)
            << l.name << ", " << slots.size() << " entries";
    }
}

std::string form_name(const testing::TestParamInfo<pass_form> &info) {
    switch (info.param) {
    case pass_form::array:
        return "array";
    case pass_form::tree:
        return "tree";
    default:
        return "chosen";
    }
}

INSTANTIATE_TEST_SUITE_P(forms, rank_mode,
                         testing::Values(pass_form::chosen, pass_form::array, pass_form::tree),
                         form_name);

} // namespace
