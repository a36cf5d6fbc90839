// Where the new index file goes on Windows, and the calls that make it: the
// name taken as it is (links are not followed), the kind, identity and
// stamp of the file there, and the new file created under its temporary
// name beside it and moved into place, through to the disk. The file compiles to nothing on other
// systems.
#include "platform/file_place.h"

#ifdef _WIN32

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

namespace {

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

/// Names on Windows are whole paths: a place's name is the path itself.
std::string path_in(const std::string &directory, const std::string &name) {
    return directory + directory_separator + name;
}

/// The identity, size, time of the last write and time of the last change
/// of the open file handle, all as the handle gives them.
bool stamp_of_handle(HANDLE handle, file_stamp &stamp) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &information) == 0)
        return false;
    auto wide = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
    stamp.identity = {information.dwVolumeSerialNumber,
                      wide(information.nFileIndexHigh, information.nFileIndexLow)};
    stamp.size = wide(information.nFileSizeHigh, information.nFileSizeLow);
    // In units of 100 ns.
    stamp.modified = static_cast<std::int64_t>(wide(information.ftLastWriteTime.dwHighDateTime,
                                                    information.ftLastWriteTime.dwLowDateTime));
    // A file system without a change time leaves it 0, which then tells
    // nothing apart.
    FILE_BASIC_INFO basic{};
    stamp.changed = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0
                        ? basic.ChangeTime.QuadPart
                        : 0;
    return true;
}

/// A handle that reads nothing but what the file at path is; or
/// INVALID_HANDLE_VALUE.
HANDLE handle_for_status(const std::string &path) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

int process_id() {
    return _getpid();
}

unsigned user_id() {
    return 0;
}

/// Links are not followed on Windows: the name itself is read, and a
/// place's name is the whole path.
bool open_directory_of(const std::string &path, file_place &found, walk_stop &) {
    found.directory_path = directory_of(path);
    found.name = path;
    return true;
}

/// The index's name is taken as it is, a whole path beside the dictionary.
bool locate(const file_place &start, const std::string &, const std::string &shown,
            file_place &found, walk_stop &) {
    found.directory_path = start.directory_path;
    found.name = shown;
    return true;
}

/// The path that a place's name shows to the user.
std::string shown_path(const file_place &place) {
    return place.name;
}

/// The kind of file at place, and its volume and index where it exists.
file_kind kind_of(const file_place &place, file_identity &identity) {
    DWORD attributes = GetFileAttributesA(place.name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? file_kind::missing
                                                                              : file_kind::other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return file_kind::directory;
    // Device names such as NUL name no file on a disk, whatever follows them.
    HANDLE handle = handle_for_status(place.name);
    if (handle == INVALID_HANDLE_VALUE)
        return file_kind::other;
    file_stamp stamp;
    bool on_disk = stamp_of_handle(handle, stamp);
    CloseHandle(handle);
    if (!on_disk)
        return file_kind::device;
    identity = stamp.identity;
    return file_kind::regular;
}

/// A read-only file cannot be replaced here, not even by an administrator.
bool may_write(const file_place &place) {
    DWORD attributes = GetFileAttributesA(place.name.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool owns(const file_place &) {
    return true;
}

bool owners_only_directory(const file_place &) {
    return false;
}

/// Paths reach the ANSI calls whole, however long: they say what is too long.
std::size_t longest_path() {
    return 0;
}

bool stamp_of(int fd, file_stamp &stamp) {
    return stamp_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), stamp);
}

bool stamp_at(const file_place &place, file_stamp &stamp) {
    HANDLE handle = handle_for_status(place.name);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = stamp_of_handle(handle, stamp);
    CloseHandle(handle);
    return known;
}

/// The temporaries of processes on other machines cannot be told apart
/// here, so the names carry no tags and none is cleared.
std::string temporary_tags() {
    return "";
}
void remove_stale_temporaries(const file_place &, const std::string &) {}

/// Creates a new, empty file under name; its descriptor, or -1. The file can
/// be removed while it is open, so that the signal handler may remove it.
int create_named_file(const file_place &place, const std::string &name) {
    std::string path = path_in(place.directory_path, name);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

/// There is no unnamed file on Windows.
int create_unnamed_file(const file_place &) {
    return -1;
}
bool name_unnamed_file(int, const file_place &, const std::string &) {
    return false;
}

/// A new file on Windows takes its permissions from its directory.
bool match_mode_of(int, const file_place &) {
    return true;
}

/// The writes that follow never ask for more than an unsigned count holds.
/// A write at an offset of its own, through the file's handle: the C
/// library's descriptors have none.
long write_some_at(int fd, const unsigned char *bytes, std::size_t count, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    auto asked = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    if (WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), bytes, asked, &written, &at) == 0) {
        DWORD error = GetLastError();
        errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return static_cast<long>(written);
}

/// Windows starts its writes on its own; _commit waits for them.
void start_writeback(int, std::uint64_t, std::uint64_t) {}

bool sync_file(int fd) {
    return _commit(fd) == 0;
}

/// MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
bool sync_directory(const file_place &) {
    return true;
}

bool close_file(int fd) {
    return _close(fd) == 0;
}

/// Whether another program holds the file at path open, so that it may be
/// neither written nor removed.
bool held_open(const std::string &path) {
    HANDLE handle = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

/// Puts the file from of place's directory in place's stead, in one step.
/// The system's error becomes errno, as the portable code reads it.
bool replace_file(const file_place &place, const std::string &from) {
    if (MoveFileExA(path_in(place.directory_path, from).c_str(), place.name.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && held_open(place.name)))
        errno = EBUSY;
    else if (error == ERROR_ACCESS_DENIED)
        errno = EACCES;
    else if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        errno = ENOSPC;
    else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        errno = ENOENT;
    else
        errno = EIO;
    return false;
}

/// The name is a whole path here, and the directory unused.
void remove_pending_file(int, const char *name) {
    std::remove(name);
}

/// The whole path, which the signal handler removes.
std::string pending_form(const file_place &place, const std::string &name) {
    return path_in(place.directory_path, name);
}

void close_place(file_place &) {}

#endif
