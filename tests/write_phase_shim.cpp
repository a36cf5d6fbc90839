// Loaded into a run of the built program with LD_PRELOAD by the fault tests,
// so that something happens at a known point of the write phase rather than
// at a guess of its time. RAREVAD_TEST_AT names the call: "fsync" (of a
// file: the new index is written but has no place yet), "close" (of the file
// synced: it has its temporary name), "rename" (it is about to take its
// place, by renameat), "fsync-directory", or "cores" (the dictionary is
// read, the scan, the sort and the write phase are to come). There, RAREVAD_TEST_SIGNAL raises
// the signal of that number, and RAREVAD_TEST_RUN runs a shell command once
// (to swap a file or a directory under the run). RAREVAD_TEST_FAIL="CALL
// ERRNO" makes that call fail with that errno: "fsync-directory 5", or
// "write 0" for a write that takes no byte and reports no error (a write at
// an offset, pwrite, is a write too).
// RAREVAD_TEST_CALLS names a file that each of these calls is logged to, a
// line each. With RAREVAD_TEST_NO_TMPFILE, unnamed files are refused, as on
// a file system that has none.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The file descriptor that fsync was called for last.
int synced = -1;

bool is_directory(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

void log_call(const char *call) {
    if (const char *calls = std::getenv("RAREVAD_TEST_CALLS")) {
        if (std::FILE *log = std::fopen(calls, "a")) {
            std::fprintf(log, "%s\n", call);
            std::fclose(log);
        }
    }
}

/// Logs call, then raises the signal or runs the command asked for there.
void at_call(const char *call) {
    log_call(call);
    const char *at = std::getenv("RAREVAD_TEST_AT");
    if (at == nullptr || std::strcmp(at, call) != 0)
        return;
    if (const char *signal = std::getenv("RAREVAD_TEST_SIGNAL"))
        std::raise(std::atoi(signal));
    if (const char *command = std::getenv("RAREVAD_TEST_RUN")) {
        // Once, and without this library in the shell and what it runs.
        unsetenv("LD_PRELOAD");
        std::string once = command;
        unsetenv("RAREVAD_TEST_RUN");
        if (std::system(once.c_str()) != 0)
            std::fprintf(stderr, "write_phase_shim: %s failed\n", once.c_str());
    }
}

/// Whether call is to fail; its errno in error.
bool fails(const char *call, int &error) {
    const char *fail = std::getenv("RAREVAD_TEST_FAIL");
    std::size_t length = std::strlen(call);
    if (fail == nullptr || std::strncmp(fail, call, length) != 0 || fail[length] != ' ')
        return false;
    error = std::atoi(fail + length + 1);
    return true;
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
    const char *call = is_directory(fd) ? "fsync-directory" : "fsync";
    at_call(call);
    int error = 0;
    if (fails(call, error)) {
        errno = error;
        return -1;
    }
    if (!is_directory(fd))
        synced = fd;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
    if (fd == synced) {
        synced = -1;
        at_call("close");
    }
    return static_cast<int>(syscall(SYS_close, fd));
}

extern "C" ssize_t write(int fd, const void *bytes, size_t count) {
    int error = 0;
    // Standard output and error are the run's messages, not its index.
    if (fd > STDERR_FILENO && fails("write", error)) {
        errno = error;
        return error == 0 ? 0 : -1;
    }
    return syscall(SYS_write, fd, bytes, count);
}

extern "C" ssize_t pwrite(int fd, const void *bytes, size_t count, off_t offset) {
    int error = 0;
    if (fails("write", error)) {
        errno = error;
        return error == 0 ? 0 : -1;
    }
    return syscall(SYS_pwrite64, fd, bytes, count, offset);
}

extern "C" int sched_getaffinity(pid_t process, size_t size, cpu_set_t *set) {
    at_call("cores");
    using call = int (*)(pid_t, size_t, cpu_set_t *);
    static auto next = reinterpret_cast<call>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    return next(process, size, set);
}

extern "C" int linkat(int from_directory, const char *from, int to_directory, const char *to,
                      int flags) {
    log_call("linkat");
    return static_cast<int>(syscall(SYS_linkat, from_directory, from, to_directory, to, flags));
}

extern "C" int renameat(int from_directory, const char *from, int to_directory, const char *to) {
    at_call("rename");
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
extern "C" ssize_t pwrite64(int fd, const void *bytes, size_t count, off_t offset)
    __attribute__((alias("pwrite")));
