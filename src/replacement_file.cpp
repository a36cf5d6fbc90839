// The new index file of platform.h, for POSIX systems and for Windows: how
// it is created, named, given its owner and mode, guarded against signals
// and put in place.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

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
// The name of the new index file while it exists but is not yet in place:
// the handler of the ending signals removes it.
std::atomic<const char *> pending_name{nullptr};
// Whether the ending signals are caught, from create to commit or discard.
bool signals_guarded = false;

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

/// A short name of the new file's own in the directory of path.
std::string name_beside(const std::string &path, unsigned attempt) {
    return directory_of(path) + directory_separator + ".rarevad-" + std::to_string(process_id()) +
           "-" + std::to_string(attempt);
}

void remove_pending_file_and_end(int signal) {
    if (const char *name = pending_name.load())
        unlink(name);
    // The default action is back in place (it is reset before a handler
    // runs): raised again, the signal ends the process with its own status.
    std::raise(signal);
}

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

/// Creates a new, empty file under name; its descriptor, or -1. The file can
/// be removed while it is open, so that the signal handler may remove it.
int create_named_file(const std::string &name) {
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE,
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

/// Links are not followed on Windows: the name itself is replaced.
std::string final_target(const std::string &path) {
    return path;
}

/// There is no unnamed file on Windows.
int create_unnamed_file(const std::string &) {
    return -1;
}
bool name_unnamed_file(int, const std::string &) {
    return false;
}

/// A new file on Windows takes its permissions from its directory.
bool match_mode_of(int, const std::string &) {
    return true;
}

/// Flushes fd's data to the disk.
bool sync_file(int fd) {
    return _commit(fd) == 0;
}

/// Puts file from in the place of file to, replacing it in one step.
bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

// What the ending signals and SIGXFSZ did before the new file was created.
struct sigaction saved_actions[std::size(ending_signals)];
struct sigaction saved_file_size_action;
// A link names a file by a path of at most this many bytes.
constexpr std::size_t longest_link = PATH_MAX;
// Opening a name follows at most this many links, as the kernel does.
constexpr int most_links = 40;
// An unnamed file is linked to a name through its entry here.
constexpr const char *descriptor_directory = "/proc/self/fd/";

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

int create_named_file(const std::string &name) {
    return open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
}

/// The file that opening path for writing would write to: path, or the end of
/// its chain of symbolic links, which need not exist yet. Empty when the
/// chain cannot be followed (a loop, say).
std::string final_target(std::string path) {
    for (int links = 0; links <= most_links; ++links) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        char link[longest_link];
        ssize_t length = readlink(path.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
            return "";
        std::string leads_to(link, static_cast<std::size_t>(length));
        if (leads_to[0] != '/')
            leads_to.insert(0, directory_of(path) + '/');
        path = std::move(leads_to);
    }
    return "";
}

/// A new file without a name on the file system of path's directory, which
/// can be given a name later; -1 where the file system or kernel has none.
int create_unnamed_file(const std::string &path) {
#ifdef O_TMPFILE
    if (access(descriptor_directory, X_OK) == 0)
        return open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    return -1;
}

/// Links the unnamed file fd to name; false when name is taken or the link
/// cannot be made.
bool name_unnamed_file(int fd, const std::string &name) {
    std::string entry = descriptor_directory + std::to_string(fd);
    return linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

/// Gives fd the owner, group and permission bits of the regular file path:
/// the owner and group where the process may (root may; others may keep a
/// group they belong to), never the setuid, setgid and sticky bits, which
/// would then belong to another owner. Where the group cannot be kept, its
/// bits are not handed to the process's own group. A new file gets 0666 less
/// the umask.
bool match_mode_of(int fd, const std::string &path) {
    constexpr mode_t permission_bits = 0777;
    constexpr mode_t group_bits = 0070;
    constexpr auto same_owner = static_cast<uid_t>(-1);
    struct stat status {};
    mode_t mode = 0;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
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

bool replace_file(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

#endif

/// Tries the names beside path until make(name) succeeds, and keeps that name
/// in created, noted as pending; false at a failure other than a taken name.
template <typename Make>
bool take_name_beside(const std::string &path, std::string &created, Make make) {
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = name_beside(path, attempt);
        bool made = with_signals_held([&] {
            if (!make(name))
                return false;
            created = std::move(name);
            pending_name = created.c_str();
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

} // namespace

replacement_file::replacement_file(std::string target) : target_(std::move(target)) {}

replacement_file::~replacement_file() {
    discard();
}

bool replacement_file::create() {
    target_ = final_target(target_);
    if (target_.empty())
        return false;
    guard_signals();
    fd_ = create_unnamed_file(target_);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        take_name_beside(target_, created_, [this](const std::string &name) {
            fd_ = create_named_file(name);
            return fd_ >= 0;
        });
    }
    return fd_ >= 0;
}

bool replacement_file::match_mode() {
    return match_mode_of(fd_, target_);
}

bool replacement_file::write(const unsigned char *bytes, std::size_t count) {
    return write_all(fd_, bytes, count);
}

bool replacement_file::sync() {
    if (!sync_file(fd_))
        return false;
    if (unnamed_) {
        unnamed_ = false;
        return take_name_beside(target_, created_, [this](const std::string &name) {
            return name_unnamed_file(fd_, name);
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
        if (!replace_file(created_, target_))
            return false;
        pending_name = nullptr;
        return true;
    });
    if (committed_)
        release_signals();
    return committed_;
}

void replacement_file::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !created_.empty()) {
        with_signals_held([this] {
            std::remove(created_.c_str());
            pending_name = nullptr;
            return true;
        });
        created_.clear();
    }
    release_signals();
}
