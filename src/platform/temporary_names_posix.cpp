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
#include <optional>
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

/// text as std::to_string writes a number of at most most: digits alone,
/// and no leading zero but in "0" itself; else nullopt.
std::optional<unsigned long> written_number(std::string_view text, unsigned long most) {
    constexpr std::size_t most_digits = 10;
    if (text.empty() || text.size() > most_digits || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long value = std::stoul(std::string(text));
    return value <= most ? std::optional<unsigned long>(value) : std::nullopt;
}

/// Whether text is a tag as hashed writes it.
bool hashed_form(std::string_view text) {
    constexpr std::size_t digits = 16;
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

/// A temporary name read back field by field, exactly as temporary_name
/// and temporary_tags make it.
struct temporary_fields {
    pid_t process;
    std::string_view user, host, boot;
};

/// name's fields where it is one that a run makes on this system: prefix,
/// then PROCESS-ATTEMPT-USER-HOST-BOOT, each field in its own form; else
/// nullopt, and the file is none of ours.
std::optional<temporary_fields> temporary_name_fields(std::string_view name) {
    if (!name.starts_with(temporary_prefix))
        return std::nullopt;
    std::vector<std::string_view> parts = dash_parts(name.substr(temporary_prefix.size()));
    constexpr std::size_t field_count = 5;
    constexpr unsigned long most_process = 0x7FFFFFFF;
    if (parts.size() != field_count)
        return std::nullopt;
    std::optional<unsigned long> process = written_number(parts[0], most_process);
    if (!process || *process == 0 || !written_number(parts[1], temporary_attempts - 1) ||
        !written_number(parts[2], ~0u) || !hashed_form(parts[3]) ||
        !(hashed_form(parts[4]) || parts[4] == "0"))
        return std::nullopt;
    return temporary_fields{static_cast<pid_t>(*process), parts[2], parts[3], parts[4]};
}

/// Whether the temporary name, made by a run of this user on this host
/// (tags: user, host, boot), belongs to a run that has ended: one of an
/// earlier boot, or of this boot whose process is gone. A live process, or
/// one that reuses an ended one's number, keeps the file, and so does a
/// name that is not exactly of the form a run makes.
bool of_an_ended_run(std::string_view name, const std::string &tags) {
    std::optional<temporary_fields> fields = temporary_name_fields(name);
    std::vector<std::string_view> ours = dash_parts(tags);
    // USER-HOST-BOOT.
    if (!fields || ours.size() != 3 || fields->user != ours[0] || fields->host != ours[1])
        return false;
    if (fields->boot != ours[2])
        return true;
    return fields->process != getpid() && kill(fields->process, 0) != 0 && errno == ESRCH;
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
