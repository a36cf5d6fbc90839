// The new index file of platform.h in the terms common to every system: the
// place it may take and what it refuses to replace, the temporary names it
// tries, the name that the handler of the ending signals removes, and the
// steps from create to commit. What each system does for a step lies in
// file_place_posix.cpp or file_place_windows.cpp (see file_place.h), and the
// signals in ending_signals.cpp.
#include "platform/platform.h"

#include "platform/ending_signals.h"
#include "platform/file_place.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <utility>

namespace {

// The new file tries names of this form, the attempt counting up, until
// one is free.
constexpr unsigned name_attempts = 100;
// The name of the new index file while it exists but is not yet in place,
// and the directory that holds it: the handler of the ending signals
// removes it.
std::atomic<const char *> pending_name{nullptr};
std::atomic<int> pending_directory{-1};

/// The form of a temporary name of this process: prefix, process, attempt,
/// and where the form has one, the tag of the host (see host_tag).
std::string temporary_name(unsigned attempt, const std::string &tag) {
    std::string name = std::string(temporary_prefix) + std::to_string(process_id()) + "-" +
                       std::to_string(attempt);
    return tag.empty() ? name : name + "-" + tag;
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
    // A write of more than this many bytes is cut into writes of this many.
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    while (count > 0) {
        long written = write_some(fd, bytes, std::min(count, largest_write));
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
        refusal_ = {found + not_regular_in_words(kind) + "; nothing was changed",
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
    guard_signals(remove_pending_file_and_end);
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
    return close_file(fd);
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
        close_file(fd_);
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
