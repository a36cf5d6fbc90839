// The operating-system services of platform.h, for POSIX systems and for
// Windows: every system call of the tool is made in this file.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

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
// A FIFO or device cannot be opened by name here; files are opened as bytes.
constexpr int read_flags = _O_RDONLY | _O_BINARY;
constexpr int create_flags = _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY;
using file_status = struct _stat64;
int status_of(int fd, file_status &status) {
    return _fstat64(fd, &status);
}
#else
// Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
using file_status = struct stat;
int status_of(int fd, file_status &status) {
    return fstat(fd, &status);
}
#endif

bool is_separator(char c) {
    return c == '/' || c == directory_separator;
}

std::string directory_of(const std::string &path) {
    auto last = std::find_if(path.rbegin(), path.rend(), is_separator);
    if (last == path.rend())
        return ".";
    std::size_t length = static_cast<std::size_t>(path.rend() - last) - 1;
    return length == 0 ? path.substr(0, 1) : path.substr(0, length);
}

#ifdef _WIN32

/// Creates a new, empty file in the directory of path, under a short name of
/// its own (named in created); returns its descriptor, or -1.
int create_file_beside(const std::string &path, std::string &created) {
    std::string directory = directory_of(path) + directory_separator;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        created = directory + ".rarevad-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(attempt);
        int fd = open(created.c_str(), create_flags, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/// A new file on Windows takes its permissions from its directory.
bool match_mode_of(int, const std::string &) {
    return true;
}

/// Flushes fd's data to the disk.
bool sync_file(int fd) {
    return _commit(fd) == 0;
}

/// Puts file from in the place of file to, replacing it in one step.
bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

int create_file_beside(const std::string &path, std::string &created) {
    created = directory_of(path) + "/.rarevad-XXXXXX";
    return mkostemp(created.data(), O_CLOEXEC);
}

/// Gives fd the mode that opening path anew would leave: an existing file's
/// own, or 0666 less the umask.
bool match_mode_of(int fd, const std::string &path) {
    struct stat status {};
    mode_t mode = 0;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        mode = status.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return fchmod(fd, mode) == 0;
}

bool sync_file(int fd) {
    return fsync(fd) == 0;
}

bool replace_file(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

#endif

/// Writes all count bytes to fd, retrying short and interrupted writes.
bool write_all(int fd, const unsigned char *bytes, std::size_t count) {
    while (count > 0) {
        auto written =
            write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

void fail(std::FILE *stream, const std::string &message) {
    std::fputs(message.c_str(), stream);
    std::exit(EXIT_FAILURE);
}

std::FILE *open_regular_file(const std::string &name, std::uint64_t &size) {
    int fd = open(name.c_str(), read_flags);
    if (fd < 0)
        return nullptr;
    file_status status{};
    std::FILE *file = nullptr;
    if (status_of(fd, status) == 0 && S_ISREG(status.st_mode))
        file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

replacement_file::replacement_file(std::string target) : target_(std::move(target)) {}

replacement_file::~replacement_file() {
    discard();
}

bool replacement_file::create() {
    fd_ = create_file_beside(target_, created_);
    return fd_ >= 0;
}

bool replacement_file::match_mode() {
    return match_mode_of(fd_, target_);
}

bool replacement_file::write(const unsigned char *bytes, std::size_t count) {
    return write_all(fd_, bytes, count);
}

bool replacement_file::sync() {
    return sync_file(fd_);
}

bool replacement_file::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool replacement_file::commit() {
    committed_ = replace_file(created_, target_);
    return committed_;
}

void replacement_file::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !created_.empty()) {
        std::remove(created_.c_str());
        created_.clear();
    }
}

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
