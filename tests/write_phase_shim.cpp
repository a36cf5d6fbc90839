// Loaded into a run of the built program with LD_PRELOAD by the fault tests,
// so that a signal arrives at a known point of the write phase rather than
// at a guess of its time: RAREVAD_TEST_SIGNAL names the signal's number and
// RAREVAD_TEST_AT the call it is raised in: "fsync" (the new index is written
// but has no place yet), "close" (of the file synced: it has its temporary
// name) or "rename" (it is about to take its place, by renameat). With
// RAREVAD_TEST_NO_TMPFILE, unnamed files are refused, as on a file system
// that has none.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The file descriptor that fsync was called for last.
int synced = -1;

void raise_at(const char *call) {
    const char *at = std::getenv("RAREVAD_TEST_AT");
    const char *signal = std::getenv("RAREVAD_TEST_SIGNAL");
    if (at != nullptr && signal != nullptr && std::strcmp(at, call) == 0)
        std::raise(std::atoi(signal));
}

int open_file(int directory, const char *path, int flags, va_list rest) {
    mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
                      ? static_cast<mode_t>(va_arg(rest, int))
                      : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("RAREVAD_TEST_NO_TMPFILE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_openat, directory, path, flags, mode));
}

} // namespace

extern "C" int fsync(int fd) {
    raise_at("fsync");
    synced = fd;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
    if (fd == synced)
        raise_at("close");
    return static_cast<int>(syscall(SYS_close, fd));
}

extern "C" int renameat(int from_directory, const char *from, int to_directory, const char *to) {
    raise_at("rename");
#ifdef SYS_renameat
    return static_cast<int>(syscall(SYS_renameat, from_directory, from, to_directory, to));
#else
    return static_cast<int>(syscall(SYS_renameat2, from_directory, from, to_directory, to, 0));
#endif
}

extern "C" int open(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = open_file(AT_FDCWD, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int openat(int directory, const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    int fd = open_file(directory, path, flags, rest);
    va_end(rest);
    return fd;
}

// The same calls under their large-file names.
extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int directory, const char *path, int flags, ...)
    __attribute__((alias("openat")));
