// The ranks of the entries' keys, against a count of smaller keys made
// entry by entry.
#include "key_ranks.h"
#include "test_support.h"
#include "thread_counts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

/// Text whose keys repeat and share long beginnings, as a dictionary's do:
/// one token in four starts with eight equal bytes, and some keys fill whole
/// stretches of the text.
std::string text_of_repeated_keys(std::mt19937 &random, std::size_t tokens) {
    static const char *const kinds[] = {
        "to be able ", "to be ", "To Be ", "\xA5\xA2\xA5\xA4 ", "\xA4\xA2\xA4\xA4 ", "zz ", "a\n"};
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text;
    for (std::size_t i = 0; i < tokens; ++i) {
        int k = pick(random);
        if (k < 7)
            text += kinds[k];
        else
            text += std::string(1 + k % 3, static_cast<char>(letter(random))) + " ";
    }
    return text;
}

/// The count of entries of slots 1 to count whose keys are less than that of
/// slot i.
std::vector<std::uint32_t> ranks_counted(std::uint32_t count) {
    std::vector<std::uint32_t> ranks(count + 1);
    for (std::uint32_t i = 1; i <= count; ++i)
        for (std::uint32_t j = 1; j <= count; ++j)
            ranks[i] += key_less(key_at(index_table[j]), key_at(index_table[i]));
    return ranks;
}

struct rank_case {
    unsigned threads;
    bool cached; // buckets sorted in a cache, or in place
};

class rank_entries_with : public testing::TestWithParam<rank_case> {};

TEST_P(rank_entries_with, gives_each_entry_the_count_of_smaller_keys) {
    test::scoped_threads threads(GetParam().threads);
    work_queue queue(thread_count);
    std::mt19937 random(20261223);
    for (int round = 0; round < 12; ++round) {
        std::string text =
            text_of_repeated_keys(random, 200 + 150 * static_cast<std::size_t>(round));
        test::use_text(text);
        std::uniform_int_distribution<std::uint32_t> position(1, text_length - 1);
        auto count = std::min<std::uint32_t>(round == 0 ? 1 : 300 + 40 * round, table_capacity - 1);
        for (std::uint32_t i = 1; i <= count; ++i)
            index_table[i] = position(random);
        std::vector<std::uint64_t> words(count + 1);
        std::vector<std::uint32_t> order(count);
        std::size_t capacity = GetParam().cached ? count : 0;
        std::vector<std::unique_ptr<keyed_entry[]>> caches;
        std::vector<keyed_entry *> buckets;
        for (unsigned t = 0; t < queue.threads(); ++t) {
            caches.emplace_back(new keyed_entry[capacity + 1]);
            buckets.push_back(caches.back().get());
        }
        ASSERT_TRUE(rank_entries(words.data(), {order.data(), buckets.data(), capacity}, 1,
                                 static_cast<std::int32_t>(count), queue));
        std::vector<std::uint32_t> expected = ranks_counted(count);
        for (std::uint32_t i = 1; i <= count; ++i) {
            ASSERT_EQ(words[i] >> 32, expected[i]) << "round " << round << ", slot " << i;
            ASSERT_EQ(static_cast<std::uint32_t>(words[i]), index_table[i]) << "slot " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(threads, rank_entries_with,
                         testing::Values(rank_case{1, true}, rank_case{1, false},
                                         rank_case{3, true}, rank_case{8, false}),
                         [](const auto &info) {
                             return std::to_string(info.param.threads) + "_threads" +
                                    (info.param.cached ? "_cached" : "_in_place");
                         });

} // namespace
