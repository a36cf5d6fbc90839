// The operating-system services of platform.h, for POSIX systems and for
// Windows, but for the new index file (replacement_file.cpp): every other
// system call of the tool is made in this file.
#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// A FIFO or device cannot be opened by name here.
constexpr int read_flags = _O_RDONLY | _O_BINARY;
constexpr int text_read_flags = _O_RDONLY | _O_TEXT;
using file_status = struct _stat64;
int status_of(int fd, file_status &status) {
    return _fstat64(fd, &status);
}
#else
// Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr int text_read_flags = read_flags;
using file_status = struct stat;
int status_of(int fd, file_status &status) {
    return fstat(fd, &status);
}
#endif

/// Opens name with flags as a stream of mode when it is a regular file; its
/// size, and whether it could be opened at all.
std::FILE *open_regular(const std::string &name, int flags, const char *mode, std::uint64_t &size,
                        bool &opened) {
    int fd = open(name.c_str(), flags);
    opened = fd >= 0;
    if (fd < 0)
        return nullptr;
    file_status status{};
    std::FILE *file = nullptr;
    if (status_of(fd, status) == 0 && S_ISREG(status.st_mode))
        file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

} // namespace

void fail(std::FILE *stream, const std::string &message) {
    std::fputs(message.c_str(), stream);
    std::exit(EXIT_FAILURE);
}

std::FILE *open_regular_file(const std::string &name, std::uint64_t &size) {
    bool opened = false;
    return open_regular(name, read_flags, "rb", size, opened);
}

std::FILE *open_regular_file(const std::string &name, bool &opened) {
    std::uint64_t size = 0;
    return open_regular(name, text_read_flags, "r", size, opened);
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

void run_on_cores(unsigned count, const std::function<void(unsigned)> &body) {
    std::vector<std::thread> threads;
    unsigned started = 1;
    for (; started < count; ++started) {
        try {
            threads.emplace_back(body, started);
        } catch (const std::system_error &) {
            break; // fewer threads only make the work slower
        }
    }
    body(0);
    for (unsigned i = started; i < count; ++i)
        body(i);
    for (std::thread &thread : threads)
        thread.join();
}
