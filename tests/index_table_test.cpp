// The index table: its capacity, committing and dropping, the overflow.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

struct capacity_case {
    std::uint32_t file_size;
    std::uint32_t capacity;
};

class table_capacity_of : public testing::TestWithParam<capacity_case> {};

// Slot zero takes no entry, so a capacity of 6 holds five commits (3, 6, 9, 12, 15) and the sixth
// ends the run with the overflow message. With a capacity of 0 or 1 the first commit already does.
TEST_P(table_capacity_of, holds_one_entry_less_than_its_slots) {
    auto [file_size, capacity] = GetParam();
    test::use_text(std::string(file_size, ' '));
    ASSERT_EQ(table_capacity, capacity);
    // Unsigned arithmetic: without the guard, 0 - 1 would wrap to 4294967295 and the loop would
    // commit far past the table.
    std::uint32_t fitting = capacity > 0 ? capacity - 1 : 0;
    std::vector<std::uint32_t> committed;
    for (std::uint32_t i = 1; i <= fitting; ++i) {
        commit_entry(i * 3);
        committed.push_back(i * 3);
    }
    EXPECT_PRED_FORMAT2(test::same_entries, test::entries(), committed);
    test::expect_run_ends([] { commit_entry(1); }, test::overflow_message);
}

INSTANTIATE_TEST_SUITE_P(sizes, table_capacity_of,
                         testing::Values(capacity_case{0, 0}, capacity_case{4, 0},
                                         capacity_case{5, 1}, capacity_case{10, 2},
                                         capacity_case{33, 6}, capacity_case{1000, 187},
                                         capacity_case{1000000, 187500}));

TEST(table, slot_zero_exists_even_when_no_whole_slot_fits) {
    test::use_text("");
    index_table[0] = 15; // would be out of bounds under the sanitizers
    EXPECT_EQ(entry_count, 0u);
}

TEST(table, dropped_entry_frees_its_slot_for_the_next_commit) {
    test::use_text(std::string(33, ' '));
    commit_entry(4);
    commit_entry(9);
    drop_last_entry();
    EXPECT_EQ(entry_count, 1u);
    commit_entry(12);
    // 12 takes slot 2, which 9 has left, so the entries have no gap.
    EXPECT_EQ(test::entries(), (std::vector<std::uint32_t>{4, 12}));
}

TEST(table, capacity_is_not_wrapped_for_texts_past_4_gib_over_3) {
    // The table is sized from text_length alone, so no text is needed.
    std::free(index_table);
    text_length = 1431655766u; // 3 x this wraps in 32 bits
    allocate_index_table();
    // 3 x 1431655766 is 4294967298, and a sixteenth of that is 268435456; wrapped, the product
    // would be 2 and give no slot.
    EXPECT_EQ(table_capacity, 268435456u);
    std::free(index_table);
    // The globals outlast the test: neither a freed address nor the length of a text that was
    // never loaded may stay in them.
    index_table = nullptr;
    text_length = 0;
}

} // namespace
