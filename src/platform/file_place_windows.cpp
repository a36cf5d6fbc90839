// Where the new index file goes on Windows, and the calls that make it: the
// name taken as it is (links are not followed), the kind and identity of the
// file there, and the new file created under its temporary name beside it
// and moved into place. The file compiles to nothing on other systems.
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

} // namespace

int process_id() {
    return _getpid();
}

/// Links are not followed on Windows: the name itself is replaced.
bool locate(const std::string &path, file_place &found, std::vector<std::string> &) {
    found.directory_path = directory_of(path);
    found.name = path;
    return true;
}

/// The path that a place's name shows to the user.
std::string shown_path(const file_place &place) {
    return place.name;
}

/// The kind of file at path, and its volume and index where it exists.
file_kind kind_at(const std::string &path, file_identity &identity) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? file_kind::missing
                                                                              : file_kind::other;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return file_kind::directory;
    // Device names such as NUL name no file on a disk, whatever follows them.
    HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return file_kind::other;
    BY_HANDLE_FILE_INFORMATION information{};
    bool on_disk = GetFileType(handle) == FILE_TYPE_DISK &&
                   GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!on_disk)
        return file_kind::device;
    identity.device = information.dwVolumeSerialNumber;
    identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    return file_kind::regular;
}

file_kind kind_of(const file_place &place, file_identity &identity) {
    return kind_at(place.name, identity);
}

/// The temporaries of processes on other machines cannot be told apart
/// here, so the names carry no tag and none is cleared.
std::string host_tag() {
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
long write_some(int fd, const unsigned char *bytes, std::size_t count) {
    return _write(fd, bytes, static_cast<unsigned>(count));
}

bool sync_file(int fd) {
    return _commit(fd) == 0;
}

bool close_file(int fd) {
    return _close(fd) == 0;
}

bool replace_file(const file_place &place, const std::string &from) {
    return MoveFileExA(path_in(place.directory_path, from).c_str(), place.name.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const file_place &place, const std::string &name) {
    std::remove(path_in(place.directory_path, name).c_str());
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
