// The new index file of replacement_file.h in the terms common to every system, and
// the dictionary read beside it (source_file): the place the index may take
// and what it refuses to replace, the temporary names it tries, the name
// that the handler of the ending signals removes, and the steps from create
// to commit. What each system does for a step lies in the files behind
// file_place.h, and the signals in ending_signals.cpp.
#include "platform/replacement_file.h"

#include "platform/ending_signals.h"
#include "platform/file_place.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <utility>

namespace {

// The name of the new index file while it exists but is not yet in place,
// and the directory that holds it: the handler of the ending signals
// removes it.
std::atomic<const char *> pending_name{nullptr};
std::atomic<int> pending_directory{-1};

/// The form of a temporary name of this process: prefix, process, attempt,
/// and where the system gives them, the user, host and boot (see
/// temporary_tags).
std::string temporary_name(unsigned attempt, const std::string &tags) {
    std::string name = std::string(temporary_prefix) + std::to_string(process_id()) + "-" +
                       std::to_string(attempt);
    return tags.empty() ? name : name + "-" + tags;
}

/// The exit hook: a run that ends through exit() before commit or discard,
/// on whatever path, takes its new file with it.
void remove_pending_file_at_exit() {
    if (const char *name = pending_name.exchange(nullptr))
        remove_pending_file(pending_directory.load(), name);
}

void remove_pending_file_and_end(int signal) {
    if (const char *name = pending_name.load())
        remove_pending_file(pending_directory.load(), name);
    // The default action is back in place (it is reset before a handler
    // runs): raised again, the signal ends the process with its own status.
    std::raise(signal);
}

/// Tries the names of this process in place's directory until make(name)
/// succeeds, and keeps that name in created, noted as pending; false at a
/// failure other than a taken name.
template <typename Make>
bool take_name(const file_place &place, const std::string &tags, std::string &created,
               std::string &pending, Make make) {
    for (unsigned attempt = 0; attempt < temporary_attempts; ++attempt) {
        std::string name = temporary_name(attempt, tags);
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

/// Writes all count bytes to fd at offset, retrying short and interrupted
/// writes; "" once they are written, else why not.
std::string write_all_at(int fd, std::uint64_t offset, const unsigned char *bytes,
                         std::size_t count) {
    // A write of more than this many bytes is cut into writes of this many.
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    while (count > 0) {
        std::size_t asked = std::min(count, largest_write);
        long written = write_some_at(fd, bytes, asked, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return system_reason();
        // errno tells nothing then: no call failed.
        if (written == 0)
            return "the system took none of " + std::to_string(asked) +
                   " bytes, and gave no reason";
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        count -= static_cast<std::size_t>(written);
    }
    return "";
}

} // namespace

source_file::~source_file() {
    close_place(place_);
}

regular_file source_file::open(const std::string &path) {
    // A run opens one path; a test in one process opens several.
    if (!tried_ || path != path_) {
        close_place(place_);
        tried_ = true;
        opened_ = false;
        path_ = path;
        refusal_ = {};
        walked_ = open_directory_of(path, place_, refusal_);
    }
    regular_file opened =
        walked_ ? open_regular_bytes_at(place_.directory, place_.name) : open_regular_bytes(path);
    if (opened.file == nullptr)
        return opened;
    file_stamp now;
    stamp_of(fileno(opened.file), now);
    // A later open reads as many bytes as the first one found.
    if (opened_)
        now.size = stamp_.size;
    stamp_ = now;
    opened_ = true;
    return opened;
}

bool source_file::unchanged() const {
    file_stamp now;
    return opened_ && walked_ && stamp_at(place_, now) && now == stamp_;
}

replacement_file::replacement_file(std::string target, const source_file &source)
    : target_(std::move(target)), source_(source) {}

replacement_file::~replacement_file() {
    discard();
    close_place(place_);
}

bool replacement_file::failed(fault kind, std::string reason) {
    fault_ = kind;
    reason_ = std::move(reason);
    return false;
}

std::string replacement_file::shown_target() const {
    return place_.through_link ? shown_path(place_) : target_;
}

std::string replacement_file::shown_place() const {
    return shown_path(place_);
}

bool replacement_file::refuses_place() {
    file_identity identity;
    found_kind_ = kind_of(place_, identity);
    if (found_kind_ != file_kind::regular && found_kind_ != file_kind::missing)
        return !failed(fault::not_regular);
    if (found_kind_ == file_kind::regular && identity == source_.stamp().identity)
        return !failed(fault::source_itself);
    if (found_kind_ == file_kind::regular && !may_write(place_))
        return !failed(owns(place_) ? fault::read_only : fault::others_file);
    return false;
}

bool replacement_file::create() {
    if (!source_.walked()) {
        refusal_ = source_.walk_refusal();
        return failed(fault::refused);
    }
    // The name in the source's directory, where target lies.
    std::string name = target_.substr(target_.find_last_of('/') + 1);
    if (!locate(source_.place(), name, target_, place_, refusal_))
        return failed(fault::refused);
    if (refuses_place())
        return false;
    tags_ = temporary_tags();
    remove_stale_temporaries(place_, tags_);
    static const bool exit_hooked = std::atexit(remove_pending_file_at_exit) == 0;
    static_cast<void>(exit_hooked);
    guard_signals(remove_pending_file_and_end);
    fd_ = create_unnamed_file(place_);
    unnamed_ = fd_ >= 0;
    if (!unnamed_) {
        take_name(place_, tags_, created_, pending_, [this](const std::string &name) {
            fd_ = create_named_file(place_, name);
            return fd_ >= 0;
        });
    }
    return fd_ >= 0 || failed(fault::uncreated, system_reason());
}

bool replacement_file::match_mode() {
    return match_mode_of(fd_, place_) || failed(fault::unwritten, system_reason());
}

std::string replacement_file::write_at(std::uint64_t offset, const unsigned char *bytes,
                                       std::size_t count) const {
    std::string reason = write_all_at(fd_, offset, bytes, count);
    if (reason.empty())
        start_writeback(fd_, offset, count);
    return reason;
}

bool replacement_file::sync() {
    if (!sync_file(fd_))
        return failed(fault::unwritten, system_reason());
    if (!unnamed_)
        return true;
    unnamed_ = false;
    bool named = take_name(place_, tags_, created_, pending_, [this](const std::string &name) {
        return name_unnamed_file(fd_, place_, name);
    });
    // The name goes to the disk before the rename that moves it.
    return (named && sync_directory(place_)) || failed(fault::unwritten, system_reason());
}

bool replacement_file::close() {
    int fd = fd_;
    fd_ = -1;
    return close_file(fd);
}

bool replacement_file::commit() {
    // Where the source's name holds another file by now, or the same one
    // changed, the new file is made from bytes that are gone.
    if (!source_.unchanged())
        return failed(fault::source_changed);
    int error = 0;
    committed_ = with_signals_held([this, &error] {
        if (!replace_file(place_, created_)) {
            error = errno;
            return false;
        }
        pending_name = nullptr;
        return true;
    });
    if (!committed_)
        return failed_rename(error);
    release_signals();
    // The rename lasts once the directory is on the disk.
    if (!sync_directory(place_))
        return failed(fault::unsynced, system_reason());
    // A change that came between the check above and the rename: the new
    // file in place is of the bytes that were read, no longer source's.
    return source_.unchanged() || failed(fault::changed_at_commit);
}

bool replacement_file::failed_rename(int error) {
    if (error == EBUSY)
        return failed(fault::held_open);
    if (error == EPERM && owners_only_directory(place_))
        return failed(fault::owners_only);
    errno = error;
    return failed(fault::unrenamed, system_reason());
}

void replacement_file::discard() {
    if (fd_ >= 0) {
        close_file(fd_);
        fd_ = -1;
    }
    if (!committed_ && !created_.empty()) {
        with_signals_held([this] {
            remove_pending_file(place_.directory, pending_.c_str());
            pending_name = nullptr;
            return true;
        });
        created_.clear();
    }
    release_signals();
}
