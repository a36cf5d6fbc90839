// The temporary names of the new index file on POSIX systems: the tags
// that tell this user's runs on this host and boot from all others, and
// the clearing of the temporaries of runs that were killed (SIGKILL cannot
// be caught). The file compiles to nothing on Windows.
#include "platform/file_place.h"
#include "platform/platform_internal.h"

#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

#endif
