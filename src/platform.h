// The services the tool takes from the operating system, where POSIX systems
// and Windows differ: ending the run with a message, opening only regular
// files, the new index file that replaces the old one in a single step, and
// the cores the process may run on. Nothing here knows the index or the
// dictionary; every stage may use it, and it uses no stage.
#pragma once

#include <cstdint>
#include <cstdio>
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

/// A new file that takes the place of target only once it is complete. It is
/// created beside target under a short name of its own; until commit succeeds
/// target is left as it was, and discard removes the new file.
class replacement_file {
  public:
    explicit replacement_file(std::string target);
    ~replacement_file();
    replacement_file(const replacement_file &) = delete;
    replacement_file &operator=(const replacement_file &) = delete;

    /// Creates the new, empty file; false when it cannot be created.
    bool create();
    /// Gives the new file the permissions that opening target anew would:
    /// an existing file's own, or the default for a new one.
    bool match_mode();
    /// Writes all count bytes, retrying short and interrupted writes; false
    /// at the first write that fails.
    bool write(const unsigned char *bytes, std::size_t count);
    /// Flushes the new file's data to the disk.
    bool sync();
    /// Closes the new file; false when the close reports a failure.
    bool close();
    /// Puts the closed new file in target's place, replacing it in one step.
    bool commit();
    /// Closes and removes the new file unless it has been committed.
    void discard();

  private:
    std::string target_;
    std::string created_;
    int fd_ = -1;
    bool committed_ = false;
};

/// Asks that the whole large pages inside the bytes at address back them
/// once they are first written: scattered reads then miss the address
/// cache less often. Nothing happens where the system has no such pages.
void prefer_large_pages(void *address, std::size_t bytes);

/// The cores the process may run on (as `taskset` leaves them on Linux).
unsigned usable_cores();
