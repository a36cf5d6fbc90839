// Where the new index file goes on POSIX systems, and the calls that make it:
// the name walked one name at a time under the kernel's rule for links in
// shared directories, the kind and identity of what lies at the end, the new
// file created, named, given its owner and mode and renamed in the directory
// descriptor found, and the temporaries of killed runs cleared. The file
// compiles to nothing on Windows.
#include "platform/file_place.h"

#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A link names a file by a path of at most this many bytes.
constexpr std::size_t longest_link = PATH_MAX;
// Opening a name follows at most this many links, as the kernel does.
constexpr int most_links = 40;
// An open file is reached through its entry here.
constexpr const char *descriptor_directory = "/proc/self/fd/";
// A place is reached through descriptors that lead to a name and no further.
constexpr int path_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

/// The path that the kernel gives an open descriptor, or "" where it has none.
std::string descriptor_path(int fd) {
    std::string entry = descriptor_directory + std::to_string(fd);
    char path[longest_link];
    ssize_t length = readlink(entry.c_str(), path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof path)
        return "";
    return std::string(path, static_cast<std::size_t>(length));
}

/// Puts the names that path walks through in front of names, in order; an
/// empty name (of a doubled or a trailing slash) and "." change nothing.
void add_names(std::deque<std::string> &names, const std::string &path) {
    std::deque<std::string> added;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".")
            added.push_back(std::move(name));
        start = end + 1;
    }
    names.insert(names.begin(), added.begin(), added.end());
}

/// The directory a path starts from: the root for an absolute path, else
/// directory, which -1 makes the working directory.
int starting_directory(const std::string &path, int directory) {
    if (path.starts_with('/'))
        return open("/", path_flags | O_DIRECTORY);
    return openat(directory < 0 ? AT_FDCWD : directory, ".", path_flags | O_DIRECTORY);
}

/// Whether opening a name would follow the link link in directory, by the
/// kernel's rule for shared directories: in a directory that is sticky and
/// writable by all, only a link of the caller's own or of the directory's
/// owner. The rule holds here whatever the system's setting, so that no
/// other user's link leads a privileged run to a file of its choosing.
bool may_follow(const struct stat &link, const struct stat &directory) {
    bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

/// What the link open as fd leads to; false when it cannot be read.
bool read_link(int fd, std::string &leads_to) {
    char link[longest_link];
    ssize_t length = readlinkat(fd, "", link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
        return false;
    leads_to.assign(link, static_cast<std::size_t>(length));
    return true;
}

file_kind kind_of_status(const struct stat &status) {
    if (S_ISREG(status.st_mode))
        return file_kind::regular;
    if (S_ISDIR(status.st_mode))
        return file_kind::directory;
    if (S_ISFIFO(status.st_mode))
        return file_kind::fifo;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return file_kind::device;
    return file_kind::other;
}

/// The text of a small system file, without its trailing newline; "" when
/// it cannot be read.
std::string first_line_of(const char *path) {
    std::string text;
    if (std::FILE *file = std::fopen(path, "re")) {
        char line[128];
        if (std::fgets(line, sizeof line, file) != nullptr)
            text = line;
        std::fclose(file);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

/// The process number of a temporary name of this host's form, or 0 when
/// name is not of that form.
pid_t temporary_process(std::string_view name, const std::string &tag) {
    if (!name.starts_with(temporary_prefix) || !name.ends_with("-" + tag))
        return 0;
    name.remove_prefix(temporary_prefix.size());
    name.remove_suffix(tag.size() + 1);
    std::size_t dash = name.find('-');
    std::string_view process = name.substr(0, dash);
    std::string_view attempt = dash == std::string_view::npos ? "" : name.substr(dash + 1);
    auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 9 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(process) || !digits(attempt))
        return 0;
    return static_cast<pid_t>(std::stol(std::string(process)));
}

} // namespace

int process_id() {
    return getpid();
}

/// The path of a place's name as the kernel resolved its directory.
std::string shown_path(const file_place &place) {
    std::string directory = descriptor_path(place.directory);
    if (directory.empty())
        return place.name;
    return directory == "/" ? "/" + place.name : directory + "/" + place.name;
}

/// Walks path one name at a time, each name opened as itself, and every
/// link followed by what that descriptor reads, so that what is judged is
/// what is followed and no other user can swap a name between the two.
/// found becomes the directory that holds the file at the end of the walk,
/// open, and that file's name in it, whether it exists or not; false with
/// the reason when the walk stops before it.
bool locate(const std::string &path, file_place &found, std::vector<std::string> &reason) {
    std::deque<std::string> names;
    add_names(names, path);
    int directory = starting_directory(path, -1);
    for (int links = 0; directory >= 0;) {
        std::string name = names.empty() ? "." : std::move(names.front());
        if (!names.empty())
            names.pop_front();
        int fd = openat(directory, name.c_str(), path_flags);
        struct stat status {};
        struct stat directory_status {};
        bool last = names.empty();
        if (fd < 0 && errno == ENOENT && last) {
            found = {directory, name, "", links > 0};
            return true;
        }
        if (fd < 0 || fstat(fd, &status) != 0 || fstat(directory, &directory_status) != 0) {
            reason = {path + ": " + system_reason()};
        } else if (!S_ISLNK(status.st_mode) && last) {
            close(fd);
            found = {directory, name, "", links > 0};
            return true;
        } else if (!S_ISLNK(status.st_mode)) {
            close(directory);
            directory = fd;
            continue;
        } else if (!may_follow(status, directory_status)) {
            reason = {path + " leads through the link " + shown_path({directory, name, ""}) +
                          ", which another user made in a directory that all may write to; such "
                          "a link is not followed, and nothing was changed",
                      "remove the link, or work in a directory of your own"};
        } else if (std::string leads_to; ++links <= most_links && read_link(fd, leads_to)) {
            close(fd);
            add_names(names, leads_to);
            int next = starting_directory(leads_to, directory);
            close(directory);
            directory = next;
            continue;
        } else {
            errno = links > most_links ? ELOOP : errno;
            reason = {path + ": " + system_reason()};
        }
        if (fd >= 0)
            close(fd);
        close(directory);
        return false;
    }
    reason = {path + ": " + system_reason()};
    return false;
}

file_kind kind_of(const file_place &place, file_identity &identity) {
    struct stat status {};
    if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? file_kind::missing : file_kind::other;
    identity.device = status.st_dev;
    identity.file = status.st_ino;
    return kind_of_status(status);
}

file_kind kind_at(const std::string &path, file_identity &identity) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? file_kind::missing : file_kind::other;
    identity.device = status.st_dev;
    identity.file = status.st_ino;
    return kind_of_status(status);
}

/// A short tag that tells this host's processes from those of every other
/// host and every other process-number space (another boot, a container) that
/// may share the directory, as over NFS: only there does a process number
/// say whether the process still runs. Sixteen hex digits of a hash of the
/// boot's id and the process-number space, or of the host name where the
/// system has neither.
std::string host_tag() {
    std::string identity = first_line_of("/proc/sys/kernel/random/boot_id");
    char space[64] = {};
    ssize_t length = readlink("/proc/self/ns/pid", space, sizeof space - 1);
    if (length > 0)
        identity.append(space, static_cast<std::size_t>(length));
    if (identity.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        identity = host;
    }
    std::uint64_t hash = 0xCBF29CE484222325u; // FNV-1a
    for (unsigned char c : identity)
        hash = (hash ^ c) * 0x100000001B3u;
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return tag;
}

/// Removes the temporaries that runs of this host left in place's directory
/// when they were killed (SIGKILL cannot be caught): files of this host's
/// form whose process has ended, that belong to the caller and have no
/// other name. A live process, or one that reuses an ended one's number,
/// keeps the file.
void remove_stale_temporaries(const file_place &place, const std::string &tag) {
    int fd = openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd < 0 ? nullptr : fdopendir(fd);
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (const dirent *entry = readdir(listing)) {
        pid_t process = temporary_process(entry->d_name, tag);
        struct stat status {};
        if (process <= 0 || process == getpid() ||
            fstatat(place.directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1)
            continue;
        if (kill(process, 0) != 0 && errno == ESRCH)
            unlinkat(place.directory, entry->d_name, 0);
    }
    closedir(listing);
}

int create_named_file(const file_place &place, const std::string &name) {
    return openat(place.directory, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}

/// A new file without a name on the file system of place's directory, which
/// can be given a name later; -1 where the file system or kernel has none.
int create_unnamed_file(const file_place &place) {
#ifdef O_TMPFILE
    if (access(descriptor_directory, X_OK) == 0)
        return openat(place.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    return -1;
}

/// Links the unnamed file fd to name in place's directory; false when name
/// is taken or the link cannot be made.
bool name_unnamed_file(int fd, const file_place &place, const std::string &name) {
    std::string entry = descriptor_directory + std::to_string(fd);
    return linkat(AT_FDCWD, entry.c_str(), place.directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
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

long write_some(int fd, const unsigned char *bytes, std::size_t count) {
    return write(fd, bytes, count);
}

bool sync_file(int fd) {
    return fsync(fd) == 0;
}

bool close_file(int fd) {
    return close(fd) == 0;
}

/// Puts the file from of place's directory in place's stead, in one step.
bool replace_file(const file_place &place, const std::string &from) {
    return renameat(place.directory, from.c_str(), place.directory, place.name.c_str()) == 0;
}

void remove_file(const file_place &place, const std::string &name) {
    unlinkat(place.directory, name.c_str(), 0);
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
