// Helpers shared by the tests: the text in memory (text_layout.h), the
// processes and files (process_runner.h), and what ties them to GoogleTest:
// a value set for one test, rows printed by name, table comparisons that
// name the slot that differs, runs that must end with a message, and the
// one row type and runner of every end-to-end table.
#pragma once

#include "process_runner.h"
#include "text_layout.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

/// Gives a setting of the program a value for the life of the object, and
/// gives it back the value it had before.
template <typename T> class scoped_value {
  public:
    /// variable holds value until the object goes.
    scoped_value(T &variable, T value)
        : restore_([&variable](T saved) { variable = std::move(saved); }),
          saved_(std::exchange(variable, std::move(value))) {}
    /// A setting that a pair of functions reads and writes.
    scoped_value(T (*get)(), void (*set)(T), T value) : restore_(set), saved_(get()) {
        set(std::move(value));
    }
    ~scoped_value() { restore_(std::move(saved_)); }
    scoped_value(const scoped_value &) = delete;
    scoped_value &operator=(const scoped_value &) = delete;

  private:
    std::function<void(T)> restore_;
    T saved_;
};
template <typename T, typename U> scoped_value(T &, U) -> scoped_value<T>;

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

/// One run of a built program in a directory of its own, for the tables of
/// every end-to-end test: arguments, files and environment in; standard
/// output, standard error, exit status and the files left out. In err and
/// env, "{dir}" stands for the directory and "{sep}" for the separator that
/// the programs put between directories.
struct program_case {
    std::string name;
    std::string program = RAREVAD_BINARY;
    std::vector<std::string> args{};
    /// Files by name, relative to the directory; a name that ends in "/" is
    /// a directory.
    std::map<std::string, std::string> files{};
    /// Added to the quiet environment, or in place of its entry of the same
    /// name; relative paths name the directory.
    std::vector<std::string> env{};
    std::string out{};
    std::string err{};
    int status = 0;
    /// The index file that must exist afterwards, and its words; its
    /// dictionary is its name less ".kvin". Where it is empty, the run
    /// leaves no file behind.
    std::string index_name{};
    std::vector<std::uint32_t> index{};
    std::string indexed_first{}; // a dictionary that rarevad indexes before the run
    bool edited_after = false;   // and that is changed after that
    /// Files written after that index, each dated 10 seconds after it.
    std::map<std::string, std::string> written_after{};
    bool err_begins = false; // err is only the start of standard error
    bool posix_only = false; // the programs of a POSIX system, in its locales
    bool converts = false;   // needs the C library's EUC-JP conversion
};

/// False where the C library has no EUC-JP conversion, as in a static build
/// run under an emulator without the library's conversion modules. The
/// programs of such a build show every Japanese byte as \xHH.
bool converts_euc_jp();

/// Creates the files and directories of a case, and the directories that
/// hold them.
void create_files(const temp_dir &dir, const std::map<std::string, std::string> &files);

/// The entries of dir, files and directories.
std::size_t file_count(const temp_dir &dir);

/// Runs the case and expects what it says; skips it where the programs under
/// test cannot run it.
void expect_program_case(const program_case &c);

} // namespace test
