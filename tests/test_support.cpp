/*
 * Compares the tables and program runs of the tests with what they should be, and reports a
 * mismatch in terms of the text. The two table predicates differ in where their text comes from
 * and in the number of the first slot, and share same_table for the rest. A program case runs in a
 * temporary directory: its files are created, an index is made first if asked for, the files are
 * counted, the program runs, and then output, status and remaining files are checked. The count
 * has to come after all preparation, or prepared files would pass for files of the run.
 */
#include "test_support.h"

#include <chrono>
#include <iconv.h>

namespace test {

namespace {

// first_slot is the number the first element goes by in the message: 1 for the scanner's entries
// and 0 for an index read from a file. An empty difference means that the tables agree.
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
    // The death test is content with a match anywhere in the output, so both anchors are needed to
    // reject extra text. "a.b" becomes "^a\.b$", which "axb" does not match.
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
    // Reads the global text, so the tables must belong to the text set last.
    std::string_view text(reinterpret_cast<const char *>(dict_text), text_length + dict_padding);
    return same_table(text, actual, expected, 1, actual_expression, expected_expression);
}

testing::AssertionResult same_index(const char * /*dictionary_expression*/,
                                    const char *actual_expression, const char *expected_expression,
                                    std::string_view dictionary, const std::string &actual,
                                    const std::vector<std::uint32_t> &expected) {
    // Checked before the bytes are split into words: an index of 10 bytes would leave 2 over, and
    // is reported by its size.
    if (actual.size() % sizeof(std::uint32_t) != 0)
        return testing::AssertionFailure() << actual_expression << " has " << actual.size()
                                           << " bytes, which is no whole number of words";
    return same_table(framed(dictionary), index_words(actual), expected, 0, actual_expression,
                      expected_expression);
}

void expect_run_ends(const std::function<void()> &body, const std::string &message,
                     const char *file, int line) {
    // Adds the caller's place to a failure, which would otherwise point only into this helper.
    testing::ScopedTrace trace(file, line, "the run that must end");
    // The body runs in a child process, so its exit does not stop the tests and its changes to
    // globals are lost. Only standard error is matched, so standard output is sent there before
    // the body starts. A body that returns instead of exiting fails the test.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            body();
        },
        testing::ExitedWithCode(1), exactly(message));
}

bool converts_euc_jp() {
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    // iconv_open reports failure as -1 cast to its handle type, not as null. Such a value must not
    // reach iconv_close.
    if (reinterpret_cast<std::intptr_t>(cd) == -1)
        return false;
    iconv_close(cd);
    return true;
}

void create_files(const temp_dir &dir, const std::map<std::string, std::string> &files) {
    for (const auto &[name, bytes] : files) {
        std::filesystem::path path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        // A name such as "sub/" stands for an empty directory. Its parent path is the directory
        // itself, so it exists by now, and create_directory accepts that.
        if (name.ends_with('/'))
            std::filesystem::create_directory(path);
        else
            write_file(path.string(), bytes);
    }
}

std::size_t file_count(const temp_dir &dir) {
    // Counts the direct entries only: a subdirectory is one entry, whatever it contains.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

namespace {

/// text with the case's "{dir}" and "{sep}" put in.
std::string placed(std::string text, const temp_dir &dir) {
    const std::string separator = windows_target ? "\\" : "/";
    for (auto [from, to] : {std::pair<std::string, std::string>{"{dir}", dir.path().string()},
                            {"{sep}", separator}}) {
        // Searches from the start after each replacement until no marker is left, so the value put
        // in must not contain its own marker.
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    }
    return text;
}

/// Runs rarevad on the case's indexed_first and, with edited_after, dates
/// the dictionary after its index; then writes the files of written_after,
/// dated after the index too.
void index_first(const program_case &c, const temp_dir &dir) {
    if (c.indexed_first.empty())
        return;
    // A failed ASSERT leaves only this function, so the caller has to look for a fatal failure
    // before it goes on.
    ASSERT_EQ(run_in(dir.path(), {c.indexed_first}).status, 0);
    if (c.edited_after) {
        std::filesystem::path dictionary = dir.path() / c.indexed_first;
        auto indexed_at = std::filesystem::last_write_time(dictionary.string() + ".kvin");
        // Setting the time 10 seconds ahead fixes the order of the two files without waiting and
        // whatever the file system's time resolution.
        std::filesystem::last_write_time(dictionary, indexed_at + std::chrono::seconds(10));
    }
    for (const auto &[name, bytes] : c.written_after) {
        std::filesystem::path index = dir.path() / (c.indexed_first + ".kvin");
        // Written first and dated second, because writing sets the time anew.
        write_file(dir.file(name), bytes);
        std::filesystem::last_write_time(
            dir.path() / name, std::filesystem::last_write_time(index) + std::chrono::seconds(10));
    }
}

/// The files left: the index named and nothing else, or nothing at all.
void expect_files_left(const program_case &c, const temp_dir &dir, std::size_t before) {
    std::size_t after = file_count(dir);
    if (c.index_name.empty()) {
        EXPECT_EQ(after, before) << "no file may be created";
        return;
    }
    const std::string_view suffix = ".kvin";
    // "words.kvin" leads back to the file "words" of the case. The case must list that file, as
    // at() throws otherwise.
    const std::string &dictionary =
        c.files.at(c.index_name.substr(0, c.index_name.size() - suffix.size()));
    EXPECT_PRED_FORMAT3(same_index, dictionary, read_file(dir.file(c.index_name)), c.index);
    // An index in a subdirectory does not change the count of the top directory, so only a plain
    // name is checked this way. That index must be new: one made by index_first is already part of
    // before.
    if (c.index_name.find('/') == std::string::npos) {
        EXPECT_EQ(after, before + 1) << "the index and nothing else";
    }
}

} // namespace

void expect_program_case(const program_case &c) {
    if (c.posix_only && windows_target)
        GTEST_SKIP() << "a Windows program reads its command line and files otherwise";
    if (c.converts && (windows_target || !converts_euc_jp()))
        GTEST_SKIP() << "needs the C library's EUC-JP conversion and its locales";
    temp_dir dir;
    create_files(dir, c.files);
    index_first(c, dir);
    // Without the prepared index the checks below would only report errors that follow from the
    // first.
    if (testing::Test::HasFatalFailure())
        return;
    std::size_t before = file_count(dir);
    run_options options = in_dir(dir.path());
    options.program = c.program;
    for (const std::string &entry : c.env)
        put_env(options.env, placed(entry, dir));

    run_result result = run_rarevad_binary(c.args, options);

    EXPECT_EQ(result.out, console(c.out));
    // The directory's name is known only now, so the marker in the expected text is replaced
    // before the comparison.
    std::string err = console(placed(c.err, dir));
    // With err_begins only as many characters as expected are compared. Output shorter than that
    // still fails, since substr then returns less.
    EXPECT_EQ(c.err_begins ? result.err.substr(0, err.size()) : result.err, err);
    EXPECT_EQ(result.status, c.status);
    expect_files_left(c, dir, before);
}

} // namespace test
