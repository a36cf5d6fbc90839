// Opening only regular files, for POSIX systems and for Windows, a file's
// kind from its status, and the facts about a file by its path that the
// standard library tells alike on both; what else each system does with
// files lies in files_posix.cpp, files_windows.cpp and the files behind
// file_place.h.
#include "platform/files.h"
#include "platform/platform_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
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

regular_file open_regular_bytes(const std::string &name) {
    return open_regular(working_directory, name, read_flags, "rb");
}

regular_file open_regular_bytes_at(int directory, const std::string &name) {
    return open_regular(directory, name, read_flags, "rb");
}

regular_file open_regular_text(const std::string &name) {
    return open_regular(working_directory, name, text_read_flags, "r");
}

bool nothing_at(const std::string &path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::not_found;
}

bool regular_file_at(const std::string &path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<std::uint64_t> size_at(const std::string &path) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

bool written_after(const std::string &path, const std::string &other) {
    std::error_code error;
    std::error_code other_error;
    auto time = std::filesystem::last_write_time(path, error);
    auto other_time = std::filesystem::last_write_time(other, other_error);
    return !error && !other_error && time > other_time;
}

bool same_file_at(const std::string &path, const std::string &other) {
    std::error_code error;
    return std::filesystem::equivalent(path, other, error);
}
