// The new file that takes an old one's place in a single step, made beside
// the file it is made from. The system's part of each step lies in the
// files behind file_place.h.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A new file that takes the place of target only once it is complete.
/// target lies in the directory of source, the file that the new one is
/// made from, and is found from the directory that source walked. Where
/// target is a symbolic link, the file that the link leads to is replaced
/// and the link kept; another hard link to the old file keeps the old
/// bytes. A link is followed only where the kernel's rule for shared
/// directories lets opening it follow it (in a directory that is sticky and
/// writable by all, only a link of the caller's own or of the directory's
/// owner), and a link of another user only to a file of that user's.
/// Nothing is replaced but a regular file that the process may write, and
/// never source's file. The new file takes target's owner and group where
/// the process may give them, and never a setuid, setgid or sticky bit.
///
/// On Linux the new file has no name until it is complete and synced, and
/// then a short name of its own beside target until commit; elsewhere it has
/// that name from the start. The name carries the process, the user, and
/// tags of the host and its boot, so that a later create of that user's
/// beside it removes the file once its process is gone. From create to
/// commit or discard, SIGINT, SIGTERM and SIGHUP remove a new file that has
/// a name and then end the process as they would have, and a file size
/// limit shows as a failed write instead of ending it, and a process that
/// ends through exit() removes it too. commit replaces target only while
/// source's name still leads to the file that was read, unchanged, and
/// returns once the directory holds the change on the disk; it then looks
/// at source once more, for a change in the moment of the rename. Until
/// commit puts the new file in place target is left as it was. One at a time.
class replacement_file {
  public:
    /// What went wrong, where something did: the facts, which the caller
    /// words.
    enum class fault {
        none,
        refused,           // the walk to target refused it: refusal() says why
        not_regular,       // target is found_kind(), not a regular file
        source_itself,     // target is source's own file
        read_only,         // target is the user's own, without write permission
        others_file,       // target is another user's, which the process may not write
        uncreated,         // the new file could not be created: reason()
        unwritten,         // it could not be given its mode, synced or named: reason()
        source_changed,    // source changed before the rename; target is as it was
        held_open,         // the rename refused: another program holds target open
        owners_only,       // the rename refused: another user's, in a sticky directory
        unrenamed,         // the rename failed otherwise: reason()
        unsynced,          // in place, but its directory could not be synced: reason()
        changed_at_commit, // in place, but source changed as it was put there
    };

    /// Names the file to replace, beside source; nothing is created yet.
    replacement_file(std::string target, const source_file &source);
    /// Discards the new file unless it has been committed.
    ~replacement_file();
    replacement_file(const replacement_file &) = delete;
    replacement_file &operator=(const replacement_file &) = delete;

    /// Creates the new, empty file; false when target may not be replaced
    /// or the file cannot be created.
    bool create();
    /// Gives the new file the owner, group and permissions that target has,
    /// or the default permissions of a file that is new.
    bool match_mode();
    /// Writes all count bytes at offset, retrying short and interrupted
    /// writes, and starts putting them on the disk; "" once they are
    /// written, else the system's reason, which no fault notes. Several
    /// threads may write bytes of their own at once.
    std::string write_at(std::uint64_t offset, const unsigned char *bytes, std::size_t count) const;
    /// Flushes the new file's data to the disk, then gives a file that has no
    /// name yet its temporary name beside target, and flushes that name.
    bool sync();
    /// Closes the new file; false when the close reports a failure.
    bool close();
    /// Puts the closed new file in target's place, replacing it in one step,
    /// once source is found unchanged, flushes the directory, and finds
    /// source unchanged still; false with failure() saying why.
    bool commit();
    /// Closes and removes the new file unless it has been committed.
    void discard();
    /// What went wrong last.
    fault failure() const { return fault_; }
    /// Where failure() is refused, why, as the walk of the names found it.
    const walk_stop &refusal() const { return refusal_; }
    /// The system's reason for the failure of the last step, where it gave one.
    const std::string &reason() const { return reason_; }
    /// What stands at target, where failure() is not_regular.
    file_kind found_kind() const { return found_kind_; }
    /// Whether target was reached through a symbolic link.
    bool through_link() const { return place_.through_link; }
    /// target, or where it is a link, the path of the file it leads to.
    std::string shown_target() const;
    /// The path of the file replaced, as walked from source's directory.
    std::string shown_place() const;

  private:
    /// Whether the file at place_ may not be replaced; failure() says why.
    bool refuses_place();
    /// Notes fault, with the system's reason where it gave one, and
    /// returns false.
    bool failed(fault kind, std::string reason = "");
    /// Notes what the rename's failure with error was, and returns false.
    bool failed_rename(int error);

    std::string target_;
    const source_file &source_;
    file_place place_;    // once created: the file that the links lead to
    std::string tags_;    // of this host and boot, in the new file's name
    std::string created_; // the new file's name in place_'s directory
    std::string pending_; // the name that the signal handler removes
    walk_stop refusal_;
    std::string reason_;
    file_kind found_kind_ = file_kind::missing;
    int fd_ = -1;
    fault fault_ = fault::none;
    bool unnamed_ = false; // created without a name, not yet given one
    bool committed_ = false;
};
