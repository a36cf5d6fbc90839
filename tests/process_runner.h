// The tests' processes and files: a scoped temporary directory, files in and
// out, running the built programs with a given environment and limits, and
// the console text they print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

/// A fresh directory that is removed with everything in it.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

/// Replaces the file at path with bytes; throws when it cannot.
void write_file(const std::string &path, const std::string &bytes);
/// The whole file at path; throws when it cannot be read.
std::string read_file(const std::string &path);
/// The index file's words, read as little-endian.
std::vector<std::uint32_t> read_index(const std::string &path);

/// For death tests: what the dying code prints on stdout goes to stderr,
/// which the test reads, and what it prints on stderr (the advice after a
/// message) goes nowhere.
void stdout_to_stderr();

struct run_options {
    std::string program = RAREVAD_BINARY;
    std::string cwd;
    /// The whole environment of the child: nothing else is inherited.
    std::vector<std::string> env;
    std::optional<long> file_size_limit; // bytes
    std::optional<long> stack_limit;     // bytes
    std::optional<long> memory_limit;    // bytes of address space
    bool unprivileged = false;           // run as nobody when started as root
};

/// True when the programs under test are Windows programs, run under Wine.
constexpr bool windows_target = RAREVAD_WINDOWS_TARGET != 0;

/// Console text as the programs under test write it: on Windows every
/// newline of standard output and standard error becomes CR LF.
std::string console(const std::string &text);

/// True when the programs run under an emulator, which needs address space
/// of its own.
constexpr bool emulated_build = std::string_view(RAREVAD_EMULATOR).size() > 0;

/// True when this build runs under AddressSanitizer, which cannot run with
/// an address-space limit.
constexpr bool sanitized_build =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

struct run_result {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal
};

/// Runs the built program (rarevad unless options say otherwise) with args in
/// options.cwd.
run_result run_rarevad_binary(const std::vector<std::string> &args, const run_options &options);
/// A program started with one of its standard streams on a new pseudo
/// terminal, whose other side the test reads.
struct terminal_run {
    int terminal = -1; // the test's side; -1 where no pty could be had
    int pid = -1;
};
/// Starts rarevad-check with args in dir and the environment env alone, its
/// stream (1 or 2) on a new pty and the other of the two on /dev/null.
terminal_run start_on_terminal(const std::filesystem::path &dir,
                               const std::vector<std::string> &args, int stream,
                               const std::vector<std::string> &env = {});
/// Everything the pty still holds, once the program has ended, as it was
/// written (a pty writes each newline as CR LF); closes the test's side.
std::string read_terminal(int terminal);

/// An environment that points every configuration lookup into dir.
std::vector<std::string> quiet_env(const std::string &dir);
/// Puts entry ("NAME=value") into env in place of any entry of its name.
void put_env(std::vector<std::string> &env, const std::string &entry);
/// Options for a run in dir, with the environment of quiet_env.
run_options in_dir(const std::filesystem::path &dir);
/// Runs the built rarevad with args in dir, with the environment of quiet_env.
run_result run_in(const std::filesystem::path &dir, const std::vector<std::string> &args);

/// The two lines that every run of rarevad prints first.
inline const std::string banner = "\nRAREVAD V2.0 Index Table Generator for KORVEN. \n"
                                  "      Builds the search index of an EUC-JP dictionary file.\n";
/// The line that echoes a dictionary named on the command line.
std::string file_names_line(const std::string &named_file);
/// The console lines of a run up to the scan, as the user sees them; no file
/// names line when named_file is empty.
std::string transcript_to_parsing(const std::string &named_file, std::uint32_t text_length);
/// The console lines of a successful run, as the user sees them.
std::string transcript(const std::string &named_file, std::uint32_t text_length,
                       std::uint32_t entries);

} // namespace test
