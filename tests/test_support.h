// Helpers shared by the tests: the text in memory (text_layout.h), the
// processes and files (process_runner.h), and what ties them to GoogleTest:
// rows printed by name, table comparisons that name the slot that differs,
// and runs that must end with a message.
#pragma once

#include "process_runner.h"
#include "text_layout.h"

#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace test {

/// Prints a table row by its name rather than as bytes. A test file makes it
/// visible to GoogleTest with `using test::PrintTo;` beside its rows.
template <typename Row>
requires requires(const Row &row) {
    std::string_view(row.name);
}
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

/// Names each instance of a parameterized test after its row.
inline constexpr auto by_name = [](const auto &info) { return std::string(info.param.name); };

/// For EXPECT_PRED_FORMAT2: the entries of the table over dict_text, slots
/// numbered from 1. A failure names the first slot that differs and the keys.
testing::AssertionResult same_entries(const char *actual_expression,
                                      const char *expected_expression,
                                      const std::vector<std::uint32_t> &actual,
                                      const std::vector<std::uint32_t> &expected);

/// For EXPECT_PRED_FORMAT3: the bytes of an index file against the words it
/// should hold (slot 0 the header), over the dictionary file's bytes. A
/// failure names the first slot that differs and the keys.
testing::AssertionResult same_index(const char *dictionary_expression,
                                    const char *actual_expression, const char *expected_expression,
                                    std::string_view dictionary, const std::string &actual,
                                    const std::vector<std::uint32_t> &expected);

/// Expects body to end the process with status 1 after printing exactly
/// message on standard output, as every failure of a stage does. A failure
/// is reported at the caller's line.
void expect_run_ends(const std::function<void()> &body, const std::string &message,
                     const char *file = __builtin_FILE(), int line = __builtin_LINE());

} // namespace test
