// The new index file of platform.h, for POSIX systems and for Windows: where
// it goes, what it refuses to replace, how it is created, named, given its
// owner and mode, guarded against signals and put in place, and how the
// files that killed runs left behind are cleared.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

/// What a name leads to, as far as replacing it goes.
enum class file_kind { missing, regular, directory, fifo, device, other };

/// What tells one file from every other: its device (or volume) and its
/// number there.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};

#ifdef _WIN32
// The signals that end the process and that a handler may catch.
constexpr int ending_signals[] = {SIGINT, SIGTERM};
int process_id() {
    return _getpid();
}
#else
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
int process_id() {
    return getpid();
}
#endif

// The new file tries names of this form, the attempt counting up, until
// one is free.
constexpr unsigned name_attempts = 100;
constexpr std::string_view temporary_prefix = ".rarevad-";
// The name of the new index file while it exists but is not yet in place,
// and the directory that holds it: the handler of the ending signals
// removes it.
std::atomic<const char *> pending_name{nullptr};
std::atomic<int> pending_directory{-1};
// Whether the ending signals are caught, from create to commit or discard.
bool signals_guarded = false;

/// What the last failed call of the system said.
std::string system_reason() {
    return std::strerror(errno);
}

/// The form of a temporary name of this process: prefix, process, attempt,
/// and where the form has one, the tag of the host (see host_tag).
std::string temporary_name(unsigned attempt, const std::string &tag) {
    std::string name = std::string(temporary_prefix) + std::to_string(process_id()) + "-" +
                       std::to_string(attempt);
    return tag.empty() ? name : name + "-" + tag;
}

void remove_pending_file_and_end(int signal);

#ifdef _WIN32

// What the ending signals did before the new file was created.
void (*saved_handlers[std::size(ending_signals)])(int) = {};

void guard_signals() {
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        saved_handlers[i] = std::signal(ending_signals[i], remove_pending_file_and_end);
        if (saved_handlers[i] == SIG_IGN)
            std::signal(ending_signals[i], SIG_IGN);
    }
    signals_guarded = true;
}

void release_signals() {
    if (!signals_guarded)
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        std::signal(ending_signals[i], saved_handlers[i]);
    signals_guarded = false;
}

/// A handler runs on a thread of its own here, and nothing can hold it off.
template <typename Step> auto with_signals_held(Step step) {
    return step();
}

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

/// Flushes fd's data to the disk.
bool sync_file(int fd) {
    return _commit(fd) == 0;
}

/// Puts the file from of place's directory in place's stead, in one step.
bool replace_file(const file_place &place, const std::string &from) {
    return MoveFileExA(path_in(place.directory_path, from).c_str(), place.name.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const file_place &place, const std::string &name) {
    std::remove(path_in(place.directory_path, name).c_str());
}

/// The pending name is a whole path here, and the directory unused.
void remove_pending_file() {
    if (const char *name = pending_name.load())
        std::remove(name);
}

/// What pending_name holds for the file name of place's directory.
std::string pending_form(const file_place &place, const std::string &name) {
    return path_in(place.directory_path, name);
}

void close_place(file_place &) {}

#else

// What the ending signals and SIGXFSZ did before the new file was created.
struct sigaction saved_actions[std::size(ending_signals)];
struct sigaction saved_file_size_action;
// A link names a file by a path of at most this many bytes.
constexpr std::size_t longest_link = PATH_MAX;
// Opening a name follows at most this many links, as the kernel does.
constexpr int most_links = 40;
// An open file is reached through its entry here.
constexpr const char *descriptor_directory = "/proc/self/fd/";
// A place is reached through descriptors that lead to a name and no further.
constexpr int path_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ending_signals)
        sigaddset(&set, signal);
    return set;
}

/// Catches the ending signals that are not ignored (a run under nohup keeps
/// ignoring SIGHUP), and ignores SIGXFSZ, so that a write past the file size
/// limit fails with EFBIG.
void guard_signals() {
    struct sigaction action {};
    action.sa_handler = remove_pending_file_and_end;
    action.sa_mask = ending_signal_set();
    action.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &saved_actions[i]);
        if (saved_actions[i].sa_handler != SIG_IGN)
            sigaction(ending_signals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_file_size_action);
    signals_guarded = true;
}

void release_signals() {
    if (!signals_guarded)
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        sigaction(ending_signals[i], &saved_actions[i], nullptr);
    sigaction(SIGXFSZ, &saved_file_size_action, nullptr);
    signals_guarded = false;
}

/// Runs step with the ending signals held off, so that none of them comes
/// between a name appearing or going on the disk and pending_name saying so.
template <typename Step> auto with_signals_held(Step step) {
    sigset_t ending = ending_signal_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    auto result = step();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

/// The path that the kernel gives an open descriptor, or "" where it has none.
std::string descriptor_path(int fd) {
    std::string entry = descriptor_directory + std::to_string(fd);
    char path[longest_link];
    ssize_t length = readlink(entry.c_str(), path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof path)
        return "";
    return std::string(path, static_cast<std::size_t>(length));
}

/// The path of a place's name as the kernel resolved its directory.
std::string shown_path(const file_place &place) {
    std::string directory = descriptor_path(place.directory);
    if (directory.empty())
        return place.name;
    return directory == "/" ? "/" + place.name : directory + "/" + place.name;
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

bool sync_file(int fd) {
    return fsync(fd) == 0;
}

/// Puts the file from of place's directory in place's stead, in one step.
bool replace_file(const file_place &place, const std::string &from) {
    return renameat(place.directory, from.c_str(), place.directory, place.name.c_str()) == 0;
}

void remove_file(const file_place &place, const std::string &name) {
    unlinkat(place.directory, name.c_str(), 0);
}

void remove_pending_file() {
    if (const char *name = pending_name.load())
        unlinkat(pending_directory.load(), name, 0);
}

/// What pending_name holds for the file name of place's directory.
std::string pending_form(const file_place &, const std::string &name) {
    return name;
}

void close_place(file_place &place) {
    if (place.directory >= 0)
        close(place.directory);
    place.directory = -1;
}

#endif

void remove_pending_file_and_end(int signal) {
    remove_pending_file();
    // The default action is back in place (it is reset before a handler
    // runs): raised again, the signal ends the process with its own status.
    std::raise(signal);
}

/// Tries the names of this process in place's directory until make(name)
/// succeeds, and keeps that name in created, noted as pending; false at a
/// failure other than a taken name.
template <typename Make>
bool take_name(const file_place &place, const std::string &tag, std::string &created,
               std::string &pending, Make make) {
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = temporary_name(attempt, tag);
        bool made = with_signals_held([&] {
            if (!make(name))
                return false;
            created = std::move(name);
            pending = pending_form(place, created);
            pending_directory = place.directory;
            pending_name = pending.c_str();
            return true;
        });
        if (made)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

/// Writes all count bytes to fd, retrying short and interrupted writes.
bool write_all(int fd, const unsigned char *bytes, std::size_t count) {
    while (count > 0) {
        auto written =
            write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

/// What a file of kind is called in a reason.
const char *kind_name(file_kind kind) {
    switch (kind) {
    case file_kind::directory:
        return "a directory";
    case file_kind::fifo:
        return "a FIFO";
    case file_kind::device:
        return "a device";
    default:
        return "a special file";
    }
}

} // namespace

replacement_file::replacement_file(std::string target, std::string spared)
    : target_(std::move(target)), spared_(std::move(spared)) {}

replacement_file::~replacement_file() {
    discard();
    close_place(place_);
}

bool replacement_file::refuses_place() {
    file_identity identity;
    file_kind kind = kind_of(place_, identity);
    bool linked = place_.through_link;
    std::string found =
        linked ? target_ + " leads to " + shown_path(place_) + ", " : target_ + " is ";
    if (kind != file_kind::regular && kind != file_kind::missing) {
        refusal_ = {found + kind_name(kind) + ", not a regular file; nothing was changed",
                    linked ? "remove the link " + target_ + ", or make it lead to a regular file"
                           : "move " + target_ + " out of the way, then run again"};
        return true;
    }
    file_identity spared;
    if (kind == file_kind::regular && !spared_.empty() &&
        kind_at(spared_, spared) == file_kind::regular && spared.device == identity.device &&
        spared.file == identity.file) {
        refusal_ = {
            found + (linked ? "which is " + spared_ + " itself" : "another name of " + spared_) +
                ", the file being read; nothing was changed",
            linked ? "remove the link " + target_ + ", or make it lead to a file of its own"
                   : "remove " + target_ + " (" + spared_ +
                         " keeps its bytes under its own name), then run again"};
        return true;
    }
    return false;
}

bool replacement_file::create() {
    if (!locate(target_, place_, refusal_) || refuses_place())
        return false;
    tag_ = host_tag();
    remove_stale_temporaries(place_, tag_);
    guard_signals();
    fd_ = create_unnamed_file(place_);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        take_name(place_, tag_, created_, pending_, [this](const std::string &name) {
            fd_ = create_named_file(place_, name);
            return fd_ >= 0;
        });
    }
    if (fd_ < 0)
        refusal_ = {"cannot create a file beside " + shown_path(place_) + ": " + system_reason()};
    return fd_ >= 0;
}

bool replacement_file::match_mode() {
    return match_mode_of(fd_, place_);
}

bool replacement_file::write(const unsigned char *bytes, std::size_t count) {
    return write_all(fd_, bytes, count);
}

bool replacement_file::sync() {
    if (!sync_file(fd_))
        return false;
    if (unnamed_) {
        unnamed_ = false;
        return take_name(place_, tag_, created_, pending_, [this](const std::string &name) {
            return name_unnamed_file(fd_, place_, name);
        });
    }
    return true;
}

bool replacement_file::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool replacement_file::commit() {
    committed_ = with_signals_held([this] {
        if (!replace_file(place_, created_))
            return false;
        pending_name = nullptr;
        return true;
    });
    if (committed_)
        release_signals();
    else
        refusal_ = {"cannot rename a file to " + shown_path(place_) + ": " + system_reason()};
    return committed_;
}

void replacement_file::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !created_.empty()) {
        with_signals_held([this] {
            remove_file(place_, created_);
            pending_name = nullptr;
            return true;
        });
        created_.clear();
    }
    release_signals();
}
