// The walk of a name on POSIX systems, one directory at a time: each name
// opened as itself, every link followed by what that descriptor reads,
// under the kernel's rule for links in shared directories and the tool's
// own for links of another user, to the directory that holds the file at
// the end and that file's name there. The file compiles to nothing on
// Windows.
#include "platform/file_place.h"
#include "platform/platform_internal.h"

#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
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

/// Notes in stop that a call of the system failed, with its reason.
void stopped_by_failure(walk_stop &stop) {
    stop.why = walk_stop::cause::failed;
    stop.reason = system_reason();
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
        // A whole string, not a literal: GCC 12, inlining this, warns of an
        // overlapping copy that cannot happen (-Wrestrict).
        if (absolute)
            path = std::string(1, '/');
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
/// false with where and why in stop (shown as the path walked) when it stops
/// before it, or, where judged, when another user's link leads to a file
/// of someone else's.
bool walk_to(int from, const std::string &from_path, const std::string &path,
             const std::string &shown, bool judged, file_place &found, walk_stop &stop) {
    stop = {};
    stop.walked = shown;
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
            stopped_by_failure(stop);
            break;
        }
        if (missing)
            status.st_mode = 0;
        if (fstat(at.directory, &directory_status) != 0) {
            stopped_by_failure(stop);
        } else if (last && !S_ISLNK(status.st_mode)) {
            if (fd >= 0)
                close(fd);
            found = {at.directory, name, at.path, at.links > 0};
            uid_t owner = missing ? directory_status.st_uid : status.st_uid;
            if (at.wants_directory && !S_ISDIR(status.st_mode))
                stop.why = walk_stop::cause::slash_link;
            else if (judged && !at.may_end_at(owner))
                stop.why = walk_stop::cause::others_link;
            else
                return true;
            stop.at = shown_path(found);
            stop.missing = missing;
            close_place(found);
            return false;
        } else if (!S_ISLNK(status.st_mode)) {
            close(at.directory);
            at.directory = fd;
            at.path = joined(at.path, name);
            continue;
        } else if (!may_follow(status, directory_status)) {
            stop.why = walk_stop::cause::shared_link;
            stop.at = shown_path({at.directory, name, at.path});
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
            stopped_by_failure(stop);
        }
        if (fd >= 0)
            close(fd);
        break;
    }
    if (!started)
        stopped_by_failure(stop);
    if (at.directory >= 0)
        close(at.directory);
    return false;
}

} // namespace

std::string descriptor_entry(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool link_text(int directory, const char *name, std::string &text) {
    char link[longest_link];
    ssize_t length = readlinkat(directory, name, link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
        return false;
    text.assign(link, static_cast<std::size_t>(length));
    return true;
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
bool open_directory_of(const std::string &path, file_place &found, walk_stop &stop) {
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    file_place holder;
    if (!walk_to(AT_FDCWD, "", directory, path, false, holder, stop))
        return false;
    int fd = openat(holder.directory, holder.name.c_str(), path_flags | O_DIRECTORY);
    if (fd < 0)
        stopped_by_failure(stop);
    std::string walked =
        holder.name == "." ? holder.directory_path : joined(holder.directory_path, holder.name);
    close_place(holder);
    if (fd < 0)
        return false;
    found = {fd, path.substr(slash == std::string::npos ? 0 : slash + 1), walked, false};
    return true;
}

bool locate(const file_place &start, const std::string &name, const std::string &shown,
            file_place &found, walk_stop &stop) {
    return walk_to(start.directory, start.directory_path, name, shown, true, found, stop);
}

#endif
