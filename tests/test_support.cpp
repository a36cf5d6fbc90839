#include "test_support.h"

namespace test {

namespace {

testing::AssertionResult same_table(std::string_view text, const std::vector<std::uint32_t> &actual,
                                    const std::vector<std::uint32_t> &expected,
                                    std::uint32_t first_slot, const char *actual_expression,
                                    const char *expected_expression) {
    std::string difference = first_difference(text, actual, expected, first_slot);
    if (difference.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << actual_expression << " differs from " << expected_expression << ": " << difference;
}

/// The pattern that matches exactly text, every byte taken literally.
std::string exactly(const std::string &text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

} // namespace

testing::AssertionResult same_entries(const char *actual_expression,
                                      const char *expected_expression,
                                      const std::vector<std::uint32_t> &actual,
                                      const std::vector<std::uint32_t> &expected) {
    std::string_view text(reinterpret_cast<const char *>(dict_text), text_length + dict_padding);
    return same_table(text, actual, expected, 1, actual_expression, expected_expression);
}

testing::AssertionResult same_index(const char * /*dictionary_expression*/,
                                    const char *actual_expression, const char *expected_expression,
                                    std::string_view dictionary, const std::string &actual,
                                    const std::vector<std::uint32_t> &expected) {
    if (actual.size() % sizeof(std::uint32_t) != 0)
        return testing::AssertionFailure() << actual_expression << " has " << actual.size()
                                           << " bytes, which is no whole number of words";
    return same_table(framed(dictionary), index_words(actual), expected, 0, actual_expression,
                      expected_expression);
}

void expect_run_ends(const std::function<void()> &body, const std::string &message,
                     const char *file, int line) {
    testing::ScopedTrace trace(file, line, "the run that must end");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            body();
        },
        testing::ExitedWithCode(1), exactly(message));
}

} // namespace test
