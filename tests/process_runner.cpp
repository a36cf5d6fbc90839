#include "process_runner.h"

#include "text_layout.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rarevad-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so pattern must be a writable
    // string and holds the real path only after the call.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // Deleting entries needs write and search permission on the directory, which a test may have
    // taken away. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows here too, because writing to an unopened stream sets its error state.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    // For an empty file this sets failbit on bytes, which does no harm: str() still gives an empty
    // string.
    bytes << in.rdbuf();
    return bytes.str();
}

void stdout_to_stderr() {
    // Text still buffered would otherwise come out at the new destinations.
    std::fflush(stdout);
    std::fflush(stderr);
    // This must come before standard error is redirected, or both streams would end in /dev/null.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDERR_FILENO);
    close(nowhere);
}

namespace {

std::string drain(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t got = 0;
    // read gives 0 only once every write end of the pipe is closed; an error ends the loop as
    // well, keeping what was read so far.
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return bytes;
}

/// Runs command, its program first, with the environment env alone, in
/// place of the process; ends it with status 127 where it cannot.
[[noreturn]] void exec_program(std::vector<std::string> command, std::vector<std::string> env) {
    std::vector<char *> argv;
    for (std::string &arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

[[noreturn]] void exec_child(const std::vector<std::string> &args, const run_options &options,
                             int out, int err) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(126);
    if (options.file_size_limit) {
        rlimit limit{static_cast<rlim_t>(*options.file_size_limit),
                     static_cast<rlim_t>(*options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (auto [resource, value] : {std::pair{RLIMIT_STACK, options.stack_limit},
                                   std::pair{RLIMIT_AS, options.memory_limit}}) {
        if (value) {
            rlimit limit{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
            setrlimit(resource, &limit);
        }
    }
    if (options.unprivileged && geteuid() == 0) {
        const gid_t nogroup = 65534;
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(nobody) != 0)
            _exit(125);
    }
    // A cross build runs its programs under the emulator that runs the tests.
    std::vector<std::string> command;
    if (!std::string_view(RAREVAD_EMULATOR).empty())
        command.push_back(RAREVAD_EMULATOR);
    command.push_back(options.program);
    command.insert(command.end(), args.begin(), args.end());
    exec_program(command, options.env);
}

} // namespace

run_result run_rarevad_binary(const std::vector<std::string> &args, const run_options &options) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        close(err[0]);
        exec_child(args, options, out[1], err[1]);
    }
    // The parent's copies of the write ends must go, or drain would wait for an end of file that
    // never comes.
    close(out[1]);
    close(err[1]);
    run_result result;
    // Standard error is small; read it after standard output is closed.
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    int status = 0;
    // Waiting comes after draining, since a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    // An exit with 1 gives 1; death by signal 11 gives 128 + 11 = 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void put_env(std::vector<std::string> &env, const std::string &entry) {
    // The name keeps its "=", so "HOME=x" replaces "HOME=y" but leaves "HOMEPATH=z". The entry
    // must contain a "=": without one the name is empty and matches every entry.
    std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
    env.push_back(entry);
}

terminal_run start_on_terminal(const std::filesystem::path &dir,
                               const std::vector<std::string> &args, int stream,
                               const std::vector<std::string> &env) {
    terminal_run run;
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        if (terminal >= 0)
            close(terminal);
        return run;
    }
    const std::string side = ptsname(terminal);
    std::vector<std::string> command = {RAREVAD_CHECK_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        int shown = open(side.c_str(), O_RDWR);
        int other = open("/dev/null", O_WRONLY);
        if (shown < 0 || other < 0 || dup2(shown, stream) < 0 || dup2(other, 3 - stream) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(127);
        exec_program(command, env);
    }
    run.terminal = terminal;
    run.pid = pid;
    return run;
}

std::string read_terminal(int terminal) {
    // The pty keeps what was written until it is read, then fails.
    return drain(terminal);
}

namespace {

/// The directory of the programs under test, which PATH names, as it does
/// once they are installed: the commands of advice then name them bare.
std::string programs_directory() {
    return std::filesystem::path(RAREVAD_BINARY).parent_path().string();
}

} // namespace

std::vector<std::string> quiet_env(const std::string &dir) {
    std::vector<std::string> env = {"HOME=" + dir, "PWD=" + dir,
                                    "PATH=" + programs_directory() + ":/usr/bin:/bin"};
    // Wine's programs take their PATH from its own settings, and this before it.
    if (windows_target)
        env.push_back("WINEPATH=Z:" + programs_directory());
    return env;
}

std::string console(const std::string &text) {
    if (!windows_target)
        return text;
    std::string lines;
    for (char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    return lines;
}

run_options in_dir(const std::filesystem::path &dir) {
    run_options options;
    options.cwd = dir.string();
    options.env = quiet_env(dir.string());
    // Wine finds its prefix through this; the programs never look at it.
    if (const char *prefix = std::getenv("RAREVAD_WINEPREFIX"); windows_target && prefix)
        options.env.push_back(std::string("RAREVAD_WINEPREFIX=") + prefix);
    return options;
}

run_result run_in(const std::filesystem::path &dir, const std::vector<std::string> &args) {
    return run_rarevad_binary(args, in_dir(dir));
}

std::vector<std::uint32_t> read_index(const std::string &path) {
    return index_words(read_file(path));
}

std::string file_names_line(const std::string &named_file) {
    return "Commandline request to use files " + named_file + " and " + named_file + ".kvin \n";
}

// text_length is one more than the file's bytes: a dictionary of 39 bytes is announced as 40.
// Lines end in a plain newline here; console() turns them into the form of the target.
std::string transcript_to_parsing(const std::string &named_file, std::uint32_t text_length) {
    std::string lines = banner;
    if (!named_file.empty())
        lines += file_names_line(named_file);
    return lines +
           "\nWARNING!!  This program may take a long time to run .....\n"
           "\nLoading Dictionary file.  Please wait.....\n\n"
           "Dictionary size: " +
           std::to_string(text_length) + " bytes.\nParsing.... \n";
}

std::string transcript(const std::string &named_file, std::uint32_t text_length,
                       std::uint32_t entries) {
    return transcript_to_parsing(named_file, text_length) +
           "Index entries: " + std::to_string(entries) +
           "  \nSorting (this is slow)......\nSorted\nWriting index file ....\n";
}

} // namespace test
