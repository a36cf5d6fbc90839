// The sort's memory: what each form of the sort says it needs before it
// starts is what it then takes from its budget, no more and no less.
#include "ordering/key_ranking.h"
#include "ordering/level_passes.h"
#include "ordering/packed_sort.h"
#include "ordering/ranking.h"
#include "ordering/sort_budget.h"
#include "ordering/thread_caches.h"
#include "ordering/threaded_sort.h"
#include "stages/rarevad.h"
#include "text_layout.h"
#include "thread_counts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ordering;

/// Lines of eight bytes, one distinct key each, in random order; slots 1 to
/// lines of the table hold them. The range of those slots.
range use_shuffled_lines(int lines) {
    std::vector<int> order(static_cast<std::size_t>(lines));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::string text;
    char line[16];
    for (int k : order) {
        std::snprintf(line, sizeof line, "w%06d\n", k);
        text += line;
    }
    test::use_text(text);
    for (int i = 0; i < lines; ++i)
        index_table[i + 1] = 1 + 8 * static_cast<std::uint32_t>(i);
    entry_count = static_cast<std::uint32_t>(lines);
    return {1, lines, no_bound, {}};
}

constexpr int table_lines = 100000;

/// Whether the line at position a comes before the line at position b.
bool line_less(std::uint32_t a, std::uint32_t b) {
    return std::memcmp(dict_text + a, dict_text + b, 7) < 0;
}
constexpr unsigned many_threads = 8;

/// The level passes' needed bytes buy their flags and spare copy, and
/// nothing is left over; a byte less buys no spare copy.
template <typename View> void expect_level_memory_as_predicted(const level_sizes &sizes) {
    const std::size_t needed = level_memory<View>::needed_bytes(sizes);
    sort_budget exact(needed, {});
    level_memory<View> memory = take_level_memory<View>(exact, sizes, {});
    EXPECT_NE(memory.words, nullptr);
    EXPECT_NE(memory.spare.slots, nullptr);
    EXPECT_EQ(exact.left(), 0u);
    sort_budget short_of_it(needed - 1, {});
    EXPECT_EQ(take_level_memory<View>(short_of_it, sizes, {}).spare.slots, nullptr);
}

TEST(sort_memory, level_passes_take_what_they_are_said_to_need) {
    const level_sizes sizes = level_sizes_of(use_shuffled_lines(table_lines), many_threads);
    expect_level_memory_as_predicted<table_view>(sizes);
    expect_level_memory_as_predicted<headed_view<false>>(sizes);
    expect_level_memory_as_predicted<ranked_view>(sizes);
}

TEST(sort_memory, ranking_borrows_its_scratch_exactly_and_gives_it_back) {
    const range whole = use_shuffled_lines(table_lines);
    const auto slots = static_cast<std::size_t>(whole.right) + 1;
    std::vector<std::uint32_t> ranks(slots);
    std::vector<std::uint32_t> order(slots);
    for (unsigned threads : test::thread_counts) {
        work_queue queue(threads);
        const std::size_t scratch = ranking_scratch(threads, slots);
        sort_budget exact(scratch, {});
        EXPECT_TRUE(rank_entries(rank_arrays{ranks.data(), order.data()}, whole.left, whole.right,
                                 queue, exact))
            << threads << " threads";
        EXPECT_EQ(exact.left(), scratch);
        sort_budget short_of_it(scratch - 1, {});
        EXPECT_FALSE(rank_entries(rank_arrays{ranks.data(), order.data()}, whole.left, whole.right,
                                  queue, short_of_it))
            << threads << " threads";
    }
}

TEST(sort_memory, ranks_said_to_fit_leave_the_level_passes_their_memory) {
    work_queue queue(many_threads);
    // Ranking's scratch is the larger need on the smaller table, the level
    // passes' memory on the larger.
    for (int lines : {table_lines, 15 * table_lines}) {
        const range whole = use_shuffled_lines(lines);
        const auto slots = static_cast<std::size_t>(whole.right) + 1;
        const std::size_t predicted =
            ranking_room(many_threads, slots) + ranks_bytes(whole, many_threads);
        sort_budget exact(predicted, {});
        key_ranking ranking = take_ranks(whole, queue, exact);
        ASSERT_NE(ranking.ranks, nullptr) << lines << " lines";
        level_memory<ranked_view> memory = take_level_memory<ranked_view>(
            exact, level_sizes_of(whole, many_threads), std::move(ranking.used_slots));
        EXPECT_NE(memory.words, nullptr) << lines << " lines";
        EXPECT_NE(memory.spare.slots, nullptr) << lines << " lines";
        sort_budget short_of_it(predicted - 1, {});
        EXPECT_EQ(take_ranks(whole, queue, short_of_it).ranks, nullptr) << lines << " lines";
    }
}

TEST(sort_memory, packed_sort_runs_within_what_it_is_said_to_need) {
    const auto slots = static_cast<std::size_t>(table_lines) + 1;
    for (unsigned threads : test::thread_counts) {
        const range whole = use_shuffled_lines(table_lines);
        work_queue queue(threads);
        const std::size_t predicted = ranking_room(threads, slots) + packed_bytes(whole, threads);
        sort_budget short_of_it(predicted - 1, {});
        EXPECT_FALSE(sort_packed(whole, queue, short_of_it)) << threads << " threads";
        sort_budget exact(predicted, {});
        EXPECT_TRUE(sort_packed(whole, queue, exact)) << threads << " threads";
        EXPECT_TRUE(std::is_sorted(index_table + 1, index_table + 1 + table_lines, line_less))
            << threads << " threads";
    }
}

/// The bytes of the caches of threads threads.
std::size_t cache_bytes(const std::unique_ptr<thread_cache[]> &caches, unsigned threads) {
    std::size_t bytes = 0;
    for (unsigned t = 0; t < threads; ++t)
        bytes += static_cast<std::size_t>(caches[t].capacity) * sizeof(cached_entry);
    return bytes;
}

TEST(sort_memory, caches_after_memory_given_back_take_no_more_than_it) {
    constexpr unsigned threads = 4;
    constexpr std::size_t entry = sizeof(cached_entry);
    constexpr std::size_t returned = threads * entry * smallest_cache * 3;
    // Nothing given back yet: the caches share all that is left.
    sort_budget fresh(16 * returned, {});
    EXPECT_EQ(cache_bytes(take_caches(fresh, threads), threads),
              threads * entry * static_cast<std::size_t>(largest_cache));
    sort_budget budget(16 * returned, {});
    {
        lent<std::uint32_t> passes = budget.take<std::uint32_t>(returned / sizeof(std::uint32_t));
        ASSERT_NE(passes, nullptr);
    }
    EXPECT_EQ(budget.given_back(), returned);
    std::unique_ptr<thread_cache[]> caches = take_caches(budget, threads);
    EXPECT_EQ(cache_bytes(caches, threads), returned);
    EXPECT_EQ(budget.given_back(), 0u);
}

} // namespace
