// Where the new index file goes on POSIX systems, and the calls that make it:
// the dictionary's directory and the index's name walked one name at a time
// under the kernel's rule for links in shared directories, the kind and
// identity of what lies at the end, the new file created, named, given its
// owner and mode and renamed in the directory descriptor found, that
// directory synced, and the temporaries of killed runs cleared. The file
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
// A place is reached through descriptors that lead to a name and no further.
constexpr int path_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

/// The entry through which the open file fd is reached, while /proc is there.
std::string descriptor_entry(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

/// What the link name in directory holds (name "" for the link open as
/// directory itself); false when it cannot be read.
bool link_text(int directory, const char *name, std::string &text) {
    char link[longest_link];
    ssize_t length = readlinkat(directory, name, link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
        return false;
    text.assign(link, static_cast<std::size_t>(length));
    return true;
}

/// directory, a path as walked ("" for the working directory), and name in it.
std::string joined(const std::string &directory, const std::string &name) {
    if (directory.empty())
        return name;
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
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

/// Whether path, ending in a slash or in "/.", can only name a directory.
bool names_a_directory(const std::string &path) {
    return path.ends_with('/') || path.ends_with("/.") || path == ".";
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

/// The walk of one path, a name at a time: the directory reached, as a
/// descriptor and as the path that leads to it, and the owners of the
/// links followed that are not the caller's.
struct walk {
    int directory = -1;
    std::string path;
    int links = 0;
    bool foreign_link = false;    // a link of another user was followed
    uid_t link_owner = 0;         // that user
    bool owners_differ = false;   // links of two other users were followed
    bool wants_directory = false; // the last link's path ends in a slash

    /// Starts at the root for an absolute path, else at from.
    bool start(const std::string &leads_to, int from) {
        bool absolute = leads_to.starts_with('/');
        int next = absolute ? open("/", path_flags | O_DIRECTORY)
                            : openat(from, ".", path_flags | O_DIRECTORY);
        if (directory >= 0)
            close(directory);
        directory = next;
        if (absolute)
            path = "/";
        return directory >= 0;
    }
    /// Notes that the link of this status was followed.
    void followed(const struct stat &link) {
        if (link.st_uid == geteuid())
            return;
        owners_differ = owners_differ || (foreign_link && link_owner != link.st_uid);
        foreign_link = true;
        link_owner = link.st_uid;
    }
    /// Whether the links followed may lead to a file of owner: a link of
    /// another user only to that user's file, or, for a caller other than
    /// root, to the caller's own.
    bool may_end_at(uid_t owner) const {
        return !foreign_link ||
               (!owners_differ && (owner == link_owner || (geteuid() != 0 && owner == geteuid())));
    }
};

/// Walks path from the directory from (reached by from_path), each name
/// opened as itself and every link followed by what that descriptor reads,
/// so that what is judged is what is followed and no other user can swap a
/// name between the two. found becomes the directory that holds the file at
/// the end, open, and that file's name in it, whether it exists or not;
/// false with the reason (shown standing for path) when the walk stops
/// before it, or, where judged, when another user's link leads to a file
/// of someone else's.
bool walk_to(int from, const std::string &from_path, const std::string &path,
             const std::string &shown, bool judged, file_place &found,
             std::vector<std::string> &reason) {
    std::deque<std::string> names;
    add_names(names, path);
    walk at;
    at.path = from_path;
    bool started = at.start(path, from);
    while (started) {
        std::string name = names.empty() ? "." : std::move(names.front());
        if (!names.empty())
            names.pop_front();
        bool last = names.empty();
        int fd = openat(at.directory, name.c_str(), path_flags);
        struct stat status {};
        struct stat directory_status {};
        bool missing = fd < 0 && errno == ENOENT && last;
        if (!missing && (fd < 0 || fstat(fd, &status) != 0)) {
            reason = {shown + ": " + system_reason()};
            break;
        }
        if (missing)
            status.st_mode = 0;
        if (fstat(at.directory, &directory_status) != 0) {
            reason = {shown + ": " + system_reason()};
        } else if (last && !S_ISLNK(status.st_mode)) {
            if (fd >= 0)
                close(fd);
            found = {at.directory, name, at.path, at.links > 0};
            uid_t owner = missing ? directory_status.st_uid : status.st_uid;
            if (at.wants_directory && !S_ISDIR(status.st_mode)) {
                reason = {shown + " leads to " + shown_path(found) +
                              " by a link whose path ends in a slash, which names a directory; "
                              "nothing was changed",
                          "make the link lead to the file without the slash"};
            } else if (judged && !at.may_end_at(owner)) {
                reason = {shown + " leads through a link of another user to " + shown_path(found) +
                              (missing ? ", in a directory" : ", a file") +
                              " that user does not own; such a link is not followed, and nothing "
                              "was changed",
                          "remove the link, or run as the user who made it"};
            } else {
                return true;
            }
            close_place(found);
            return false;
        } else if (!S_ISLNK(status.st_mode)) {
            close(at.directory);
            at.directory = fd;
            at.path = joined(at.path, name);
            continue;
        } else if (!may_follow(status, directory_status)) {
            reason = {shown + " leads through the link " +
                          shown_path({at.directory, name, at.path}) +
                          ", which another user made in a directory that all may write to; such "
                          "a link is not followed, and nothing was changed",
                      "remove the link, or work in a directory of your own"};
        } else if (std::string leads_to; ++at.links <= most_links && link_text(fd, "", leads_to)) {
            close(fd);
            at.followed(status);
            if (last)
                at.wants_directory = at.wants_directory || names_a_directory(leads_to);
            add_names(names, leads_to);
            started = at.start(leads_to, at.directory);
            continue;
        } else {
            errno = at.links > most_links ? ELOOP : errno;
            reason = {shown + ": " + system_reason()};
        }
        if (fd >= 0)
            close(fd);
        break;
    }
    if (!started)
        reason = {shown + ": " + system_reason()};
    if (at.directory >= 0)
        close(at.directory);
    return false;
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

file_stamp stamp_of_status(const struct stat &status) {
    constexpr std::int64_t nanoseconds = 1000000000;
    return {{status.st_dev, status.st_ino},
            static_cast<std::uint64_t>(status.st_size),
            status.st_mtim.tv_sec * nanoseconds + status.st_mtim.tv_nsec};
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

/// Sixteen hex digits of a hash of text (FNV-1a).
std::string hashed(const std::string &text) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x100000001B3u;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

/// The parts of text between its dashes.
std::vector<std::string_view> dash_parts(std::string_view name) {
    std::vector<std::string_view> parts;
    for (std::size_t dash; (dash = name.find('-')) != std::string_view::npos;) {
        parts.push_back(name.substr(0, dash));
        name.remove_prefix(dash + 1);
    }
    parts.push_back(name);
    return parts;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Whether the temporary name, made by a run of this user on this host
/// (tags: user, host, boot), belongs to a run that has ended: one of an
/// earlier boot, or of this boot whose process is gone. A live process, or
/// one that reuses an ended one's number, keeps the file.
bool of_an_ended_run(std::string_view name, const std::string &tags) {
    if (!name.starts_with(temporary_prefix))
        return false;
    std::vector<std::string_view> parts = dash_parts(name.substr(temporary_prefix.size()));
    std::vector<std::string_view> ours = dash_parts(tags);
    // PROCESS-ATTEMPT-USER-HOST-BOOT, against USER-HOST-BOOT.
    if (parts.size() != 5 || ours.size() != 3 || !all_digits(parts[0]) || !all_digits(parts[1]) ||
        parts[2] != ours[0] || parts[3] != ours[1])
        return false;
    if (parts[4] != ours[2])
        return true;
    auto process = static_cast<pid_t>(std::stol(std::string(parts[0])));
    return process != getpid() && kill(process, 0) != 0 && errno == ESRCH;
}

} // namespace

int process_id() {
    return getpid();
}

unsigned user_id() {
    return geteuid();
}

/// The path of a place's name as the kernel resolved its directory, or,
/// where /proc is missing, as the walk reached it.
std::string shown_path(const file_place &place) {
    std::string directory;
    if (!link_text(AT_FDCWD, descriptor_entry(place.directory).c_str(), directory))
        directory = place.directory_path;
    return joined(directory, place.name);
}

/// The dictionary's directory, walked from the working directory; the
/// name's final link, if any, is the dictionary's own, followed when it is
/// opened.
bool open_directory_of(const std::string &path, file_place &found,
                       std::vector<std::string> &reason) {
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    file_place holder;
    if (!walk_to(AT_FDCWD, "", directory, path, false, holder, reason))
        return false;
    int fd = openat(holder.directory, holder.name.c_str(), path_flags | O_DIRECTORY);
    if (fd < 0)
        reason = {path + ": " + system_reason()};
    std::string walked =
        holder.name == "." ? holder.directory_path : joined(holder.directory_path, holder.name);
    close_place(holder);
    if (fd < 0)
        return false;
    found = {fd, path.substr(slash == std::string::npos ? 0 : slash + 1), walked, false};
    return true;
}

bool locate(const file_place &start, const std::string &name, const std::string &shown,
            file_place &found, std::vector<std::string> &reason) {
    return walk_to(start.directory, start.directory_path, name, shown, true, found, reason);
}

file_kind kind_of(const file_place &place, file_identity &identity) {
    struct stat status {};
    if (fstatat(place.directory, place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? file_kind::missing : file_kind::other;
    identity = stamp_of_status(status).identity;
    return kind_of_status(status);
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

/// The user, then a tag of the host and one of its boot. The host's tells
/// its processes from those of every other host and process-number space (a
/// container) that may share the directory, as over NFS: a hash of the
/// machine's id, its name and its process-number space. The boot's tells
/// this boot from the earlier ones, whose processes have all ended: a hash
/// of the boot's id, or "0" where the system has none.
std::string temporary_tags() {
    std::string host = first_line_of("/etc/machine-id");
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    host += name;
    std::string space;
    if (link_text(AT_FDCWD, "/proc/self/ns/pid", space))
        host += space;
    std::string boot = first_line_of("/proc/sys/kernel/random/boot_id");
    return std::to_string(geteuid()) + "-" + hashed(host) + "-" +
           (boot.empty() ? "0" : hashed(boot));
}

/// Removes the temporaries that runs of this user on this host left in
/// place's directory when they were killed (SIGKILL cannot be caught):
/// regular files of that form, with no other name, whose run has ended. A
/// root run killed over another user's index leaves a file of that user's,
/// which the name still tells as root's.
void remove_stale_temporaries(const file_place &place, const std::string &tags) {
    int fd = openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd < 0 ? nullptr : fdopendir(fd);
    if (listing == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (const dirent *entry = readdir(listing)) {
        struct stat status {};
        if (of_an_ended_run(entry->d_name, tags) &&
            fstatat(place.directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_nlink == 1)
            unlinkat(place.directory, entry->d_name, 0);
    }
    closedir(listing);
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

long write_some(int fd, const unsigned char *bytes, std::size_t count) {
    return write(fd, bytes, count);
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
