// Where the new index file goes on POSIX systems, and the calls that make
// it: the kind and identity of what lies at the end of the index's name
// (found by file_walk_posix.cpp), and the new file created, named, given its
// owner and mode, written, synced and renamed in the directory descriptor
// found, and that directory synced. The file compiles to nothing on Windows.
#include "platform/file_place.h"
#include "platform/platform_internal.h"

#ifndef _WIN32

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

file_stamp stamp_of_status(const struct stat &status) {
    constexpr std::int64_t nanoseconds = 1000000000;
    return {{status.st_dev, status.st_ino},
            static_cast<std::uint64_t>(status.st_size),
            status.st_mtim.tv_sec * nanoseconds + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * nanoseconds + status.st_ctim.tv_nsec};
}

} // namespace

file_kind kind_of(const file_place &place, file_identity &identity) {
    struct stat status {};
    if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? file_kind::missing : file_kind::other;
    identity = stamp_of_status(status).identity;
    return kind_of_mode(status.st_mode);
}

bool may_write(const file_place &place) {
    return faccessat(place.directory, place.name.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

bool owns(const file_place &place) {
    struct stat status {};
    return fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_uid == geteuid();
}

bool owners_only_directory(const file_place &place) {
    struct stat status {};
    return fstat(place.directory, &status) == 0 && (status.st_mode & S_ISVTX) != 0;
}

std::size_t longest_path() {
    return PATH_MAX - 1; // and the terminating zero byte
}

bool stamp_of(int fd, file_stamp &stamp) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    stamp = stamp_of_status(status);
    return true;
}

bool stamp_at(const file_place &place, file_stamp &stamp) {
    struct stat status {};
    if (fstatat(place.directory, place.name.c_str(), &status, 0) != 0)
        return false;
    stamp = stamp_of_status(status);
    return true;
}

int create_named_file(const file_place &place, const std::string &name) {
    return openat(place.directory, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}

/// A new file without a name on the file system of place's directory, which
/// can be given a name later through /proc; -1 where the file system or
/// kernel has none, or /proc is missing.
int create_unnamed_file(const file_place &place) {
#ifdef O_TMPFILE
    if (access(descriptor_entry(place.directory).c_str(), F_OK) == 0)
        return openat(place.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    return -1;
}

/// Links the unnamed file fd to name in place's directory; false when name
/// is taken or the link cannot be made.
bool name_unnamed_file(int fd, const file_place &place, const std::string &name) {
    return linkat(AT_FDCWD, descriptor_entry(fd).c_str(), place.directory, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

/// Gives fd the owner, group and permission bits of the regular file at
/// place: the owner and group where the process may (root may; others may
/// keep a group they belong to), never the setuid, setgid and sticky bits,
/// which would then belong to another owner. Where the group cannot be kept,
/// its bits are not handed to the process's own group. A new file gets 0666
/// less the umask.
bool match_mode_of(int fd, const file_place &place) {
    constexpr mode_t permission_bits = 0777;
    constexpr mode_t group_bits = 0070;
    constexpr auto same_owner = static_cast<uid_t>(-1);
    struct stat status {};
    mode_t mode = 0;
    if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
        bool group_kept = fchown(fd, status.st_uid, status.st_gid) == 0 ||
                          fchown(fd, same_owner, status.st_gid) == 0;
        mode = status.st_mode & (group_kept ? permission_bits : permission_bits & ~group_bits);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return fchmod(fd, mode) == 0;
}

long write_some_at(int fd, const unsigned char *bytes, std::size_t count, std::uint64_t offset) {
    return pwrite(fd, bytes, count, static_cast<off_t>(offset));
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t count) {
#ifdef __linux__
    // Only a start: the final fsync still waits for every byte, and reports
    // what failed.
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(count),
                    SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)count;
#endif
}

bool sync_file(int fd) {
    return fsync(fd) == 0;
}

/// The kept descriptor leads to the directory and no further, and cannot
/// be synced: the directory is opened anew for reading. Where the user may
/// write the directory but not read it, syncing the whole file system
/// through place's file does the same.
bool sync_directory(const file_place &place) {
    int fd = openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool through_file = fd < 0 && errno == EACCES;
    if (through_file)
        fd = openat(place.directory, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
#ifdef __linux__
    bool synced = (through_file ? syncfs(fd) : fsync(fd)) == 0;
#else
    bool synced = fsync(fd) == 0;
#endif
    int saved = errno;
    close(fd);
    errno = saved;
    return synced;
}

bool close_file(int fd) {
    return close(fd) == 0;
}

bool replace_file(const file_place &place, const std::string &from) {
    return renameat(place.directory, from.c_str(), place.directory, place.name.c_str()) == 0;
}

void remove_pending_file(int directory, const char *name) {
    unlinkat(directory, name, 0);
}

/// The name itself, beside the directory's descriptor.
std::string pending_form(const file_place &, const std::string &name) {
    return name;
}

void close_place(file_place &place) {
    if (place.directory >= 0)
        close(place.directory);
    place.directory = -1;
}

#endif
