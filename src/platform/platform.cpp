// The operating-system services of platform.h, for POSIX systems and for
// Windows, but for the new index file (replacement_file.cpp, whose system
// calls lie in the files behind file_place.h and in ending_signals.cpp) and
// for reading at an offset and text at the terminal (terminal_text.cpp):
// every other system call of the tool is made in this file.
#include "platform/platform.h"
#include "platform/platform_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// A FIFO or device cannot be opened by name here. Names are whole paths.
constexpr int working_directory = -1;
constexpr int read_flags = _O_RDONLY | _O_BINARY;
constexpr int text_read_flags = _O_RDONLY | _O_TEXT;
using file_status = struct _stat64;
int status_of(int fd, file_status &status) {
    return _fstat64(fd, &status);
}
#else
constexpr int working_directory = AT_FDCWD;
// Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr int text_read_flags = read_flags;
using file_status = struct stat;
int status_of(int fd, file_status &status) {
    return fstat(fd, &status);
}
#endif

/// Opens name, in the directory that the descriptor directory holds open, with
/// flags as a stream of mode when it is a regular file.
regular_file open_regular(int directory, const std::string &name, int flags, const char *mode) {
    regular_file opened;
#ifdef _WIN32
    (void)directory;
    int fd = open(name.c_str(), flags);
#else
    int fd = openat(directory, name.c_str(), flags);
#endif
    opened.opened = fd >= 0;
    if (fd < 0) {
        opened.failure = std::strerror(errno);
        return opened;
    }
    file_status status{};
    bool stated = status_of(fd, status) == 0;
    bool regular = stated && S_ISREG(status.st_mode);
    opened.file = regular ? fdopen(fd, mode) : nullptr;
    if (opened.file == nullptr) {
        // Where the status or the stream failed, the system says why.
        opened.failure = stated && !regular ? not_regular_in_words(kind_of_mode(status.st_mode))
                                            : std::strerror(errno);
        close(fd);
        return opened;
    }
    opened.size = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

} // namespace

std::string advice_name = "rarevad";

namespace {

bool stdout_for_results = false;

/// Where fail writes a message meant for stream.
std::FILE *message_stream(std::FILE *stream) {
    return stdout_for_results && stream == stdout ? stderr : stream;
}

} // namespace

void keep_stdout_for_results() {
    stdout_for_results = true;
}

void end_run(int status, std::FILE *stream, const std::string &text,
             const std::vector<std::string> &advice) {
    std::fputs(text.c_str(), stream);
    advise(advice);
    std::exit(status);
}

void fail(std::FILE *stream, const std::string &message, const std::vector<std::string> &advice) {
    end_run(EXIT_FAILURE, message_stream(stream), message, advice);
}

void fail_with_problem(const std::string &problem, const std::string &report,
                       const std::vector<std::string> &advice) {
    std::vector<std::string> lines = {problem};
    lines.insert(lines.end(), advice.begin(), advice.end());
    // The problem may hold a file's name, and the report a dictionary's bytes.
    advise(lines);
    std::string shown;
    for (unsigned char c : report)
        shown += (c < 0x20 && c != '\n') || c == 0x7F ? escaped_byte(c)
                                                      : std::string(1, static_cast<char>(c));
    fail(stderr, shown);
}

file_kind kind_of_mode(unsigned mode) {
    if (S_ISREG(mode))
        return file_kind::regular;
    if (S_ISDIR(mode))
        return file_kind::directory;
    if (S_ISFIFO(mode))
        return file_kind::fifo;
    if (S_ISCHR(mode))
        return file_kind::device;
#ifndef _WIN32
    if (S_ISBLK(mode))
        return file_kind::device;
    if (S_ISSOCK(mode))
        return file_kind::socket;
#endif
    return file_kind::other;
}

std::string not_regular_in_words(file_kind kind) {
    const char *words = "a special file";
    if (kind == file_kind::directory)
        words = "a directory";
    else if (kind == file_kind::fifo)
        words = "a FIFO";
    else if (kind == file_kind::device)
        words = "a device";
    else if (kind == file_kind::socket)
        words = "a socket";
    return std::string(words) + ", not a regular file";
}

namespace {

/// byte in two hexadecimal digits after prefix.
std::string in_hex(const char *prefix, unsigned char byte) {
    char code[8];
    std::snprintf(code, sizeof code, "%s%02X", prefix, byte);
    return code;
}

} // namespace

std::string escaped_byte(unsigned char byte) {
    return in_hex("\\x", byte);
}

std::string byte_number(unsigned char byte) {
    return in_hex("0x", byte);
}

void advise(const std::vector<std::string> &lines) {
    std::fflush(stdout);
    for (const std::string &line : lines) {
        // A control byte, as a file's name may hold, would break the line.
        std::string shown;
        for (unsigned char c : line)
            shown += c < 0x20 || c == 0x7F ? escaped_byte(c) : std::string(1, static_cast<char>(c));
        std::fprintf(stderr, "%s: %s\n", advice_name.c_str(), shown.c_str());
    }
}

regular_file open_regular_bytes(const std::string &name) {
    return open_regular(working_directory, name, read_flags, "rb");
}

regular_file open_regular_bytes_at(int directory, const std::string &name) {
    return open_regular(directory, name, read_flags, "rb");
}

regular_file open_regular_text(const std::string &name) {
    return open_regular(working_directory, name, text_read_flags, "r");
}

#ifdef _WIN32

unsigned usable_cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

#else

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

#endif

#ifdef __linux__

void prefer_large_pages(void *address, std::size_t bytes) {
    constexpr std::size_t large_page = std::size_t{2} << 20;
    std::size_t skip =
        (large_page - reinterpret_cast<std::uintptr_t>(address) % large_page) % large_page;
    if (bytes < skip + large_page)
        return;
    std::size_t whole_pages = (bytes - skip) / large_page * large_page;
    madvise(static_cast<char *>(address) + skip, whole_pages, MADV_HUGEPAGE);
}

#else

void prefer_large_pages(void *, std::size_t) {}

#endif

#ifdef _WIN32

void release_pages(void *, std::size_t) {}

#else

void release_pages(void *address, std::size_t bytes) {
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(address) % page) % page;
    if (bytes < skip + page)
        return;
    madvise(static_cast<char *>(address) + skip, (bytes - skip) / page * page, MADV_DONTNEED);
}

#endif

#ifdef _WIN32

bool may_write_directory(const std::string &path) {
    struct _stat64 status {};
    constexpr int write_permission = 2;
    return _stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR) != 0 &&
           _access(path.c_str(), write_permission) == 0;
}

#else

bool may_write_directory(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}

#endif
