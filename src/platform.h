// The services the tool takes from the operating system, where POSIX systems
// and Windows differ: ending the run with a message, opening only regular
// files, the new index file that replaces the old one in a single step, and
// the cores the process may run on. Nothing here knows the index or the
// dictionary; every stage may use it, and it uses no stage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#ifdef _WIN32
inline constexpr char directory_separator = '\\';
#else
inline constexpr char directory_separator = '/';
#endif

/// Writes message to stream and ends the process with status 1.
[[noreturn]] void fail(std::FILE *stream, const std::string &message);

/// Opens name for reading as bytes when it is a regular file, and gives its
/// size; nullptr when it cannot be opened or is no regular file.
std::FILE *open_regular_file(const std::string &name, std::uint64_t &size);
/// The same in text mode (on Windows CR LF then reads as one newline, and a
/// byte 0x1A ends the data). opened tells whether name could be opened at all,
/// as a directory, FIFO or device can be on POSIX systems, without waiting.
std::FILE *open_regular_file(const std::string &name, bool &opened);

/// A new file that takes the place of target only once it is complete. Where
/// target is a symbolic link, the file that the link leads to is replaced and
/// the link kept; another hard link to the old file keeps the old bytes. The
/// new file takes target's owner and group where the process may give them,
/// and never a setuid, setgid or sticky bit.
///
/// On Linux the new file has no name until it is complete, so nothing is left
/// when the process dies; elsewhere it is created beside target under a short
/// name of its own. From create to commit or discard, SIGINT, SIGTERM and
/// SIGHUP remove a new file that has a name and then end the process as they
/// would have, and a file size limit shows as a failed write instead of
/// ending it. Until commit succeeds target is left as it was. One at a time.
class replacement_file {
  public:
    explicit replacement_file(std::string target);
    ~replacement_file();
    replacement_file(const replacement_file &) = delete;
    replacement_file &operator=(const replacement_file &) = delete;

    /// Creates the new, empty file; false when it cannot be created.
    bool create();
    /// Gives the new file the owner, group and permissions that target has,
    /// or the default permissions of a file that is new.
    bool match_mode();
    /// Writes all count bytes, retrying short and interrupted writes; false
    /// at the first write that fails.
    bool write(const unsigned char *bytes, std::size_t count);
    /// Flushes the new file's data to the disk, then gives a file that has no
    /// name yet its temporary name beside target.
    bool sync();
    /// Closes the new file; false when the close reports a failure.
    bool close();
    /// Puts the closed new file in target's place, replacing it in one step.
    bool commit();
    /// Closes and removes the new file unless it has been committed.
    void discard();

  private:
    std::string target_;  // once created: the file that the links lead to
    std::string created_; // the new file's name, once it has one
    int fd_ = -1;
    bool unnamed_ = false; // created without a name, not yet given one
    bool committed_ = false;
};

/// The cores the process may run on (as `taskset` leaves them on Linux).
unsigned usable_cores();
/// Runs body(0) to body(count - 1), each once, on up to count threads; what
/// no thread can be had for runs on this one.
void run_on_cores(unsigned count, const std::function<void(unsigned)> &body);
