// Files as the system gives them: opening only regular files, what a name
// leads to, which file a file is and what it was at a moment, reading at an
// offset, and the dictionary read in the directory it lies in. Nothing here
// knows the index or the dictionary's format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

/// The character that the host's paths put between directories.
#ifdef _WIN32
inline constexpr char directory_separator = '\\';
#else
inline constexpr char directory_separator = '/';
#endif

/// What a name leads to, as far as reading or replacing it goes.
enum class file_kind { missing, regular, directory, fifo, device, socket, other };
/// What stands where a regular file was wanted, in words: "a directory, not
/// a regular file", "a FIFO, ...", "a device, ...", "a socket, ...", and "a
/// special file, ..." for any other kind.
std::string not_regular_in_words(file_kind kind);

/// A file opened for reading where it is a regular file.
struct regular_file {
    /// The open stream; nullptr when the name cannot be opened or is no
    /// regular file.
    std::FILE *file = nullptr;
    std::uint64_t size = 0;
    /// Whether the name could be opened at all, as a directory, FIFO or
    /// device can be on POSIX systems, without waiting.
    bool opened = false;
    /// Why file is nullptr, in the system's words ("No such file or
    /// directory", "Permission denied"), or what kind of file the name is
    /// when it is no regular file ("a directory, not a regular file").
    std::string failure;
};
/// Opens name for reading as bytes.
regular_file open_regular_bytes(const std::string &name);
/// The same for name in the directory that the descriptor directory holds
/// open (on Windows, where there is none, name is the whole path).
regular_file open_regular_bytes_at(int directory, const std::string &name);
/// Opens name for reading as text: on Windows CR LF then reads as one
/// newline, and a byte 0x1A ends the data.
regular_file open_regular_text(const std::string &name);

/// The longest path, in bytes, that the system opens; 0 where it is not told.
std::size_t longest_path();

/// Where a file is, or would be created: the directory that holds it, kept
/// open where the system allows, and its path as walked, its name there,
/// and whether a link led to it.
struct file_place {
    int directory = -1;
    std::string name;
    std::string directory_path;
    bool through_link = false; // reached by following a symbolic link
};

/// Where the walk of a name stopped short of the file it leads to, and why:
/// the facts, which the caller words.
struct walk_stop {
    enum class cause {
        none,
        failed,      // a call of the system failed on the way: reason
        slash_link,  // the last link's path ends in a slash, yet at is no directory
        others_link, // a link of another user leads to at, which that user does not own
        shared_link, // at is a link another user made in a directory that all may write to
    };
    cause why = cause::none;
    std::string walked;   // the path walked, as the caller named it
    std::string at;       // the file or link stopped at, its path as the system shows it
    std::string reason;   // the system's reason, where a call failed
    bool missing = false; // nothing stands at at: its directory was judged
};

/// What tells one file from every other: its device (or volume) and its
/// number there.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const file_identity &) const = default;
};

/// What a file is at a moment: which file, its size, the time its data was
/// last written and the time anything of it last changed (nanoseconds
/// since the system's epoch, or its units of 100 ns on Windows). A user may
/// put the time of the data's writing back; the change time moves with
/// every write and every change of the times themselves, and no user sets it.
struct file_stamp {
    file_identity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const file_stamp &) const = default;
};

/// A file that is read in the directory its name lies in: the directory is
/// walked once, at the first open, and kept open, so that a file made
/// beside it later goes into the same directory whatever the names on the
/// way lead to by then. It remembers what the file was when it was read.
class source_file {
  public:
    source_file() = default;
    ~source_file();
    source_file(const source_file &) = delete;
    source_file &operator=(const source_file &) = delete;

    /// Opens path for reading as bytes, as open_regular_bytes does, within
    /// the directory of the first open of that path. Where that directory
    /// cannot be walked, the file is opened by its path, and a file made
    /// beside it is refused (see walk_refusal).
    regular_file open(const std::string &path);
    /// Whether the directory was walked and is held open.
    bool walked() const { return walked_; }
    /// Why the directory could not be walked.
    const walk_stop &walk_refusal() const { return refusal_; }
    /// The directory and the file's name in it.
    const file_place &place() const { return place_; }
    /// The file as it was opened, with the size of the first open: the
    /// bytes that were read.
    const file_stamp &stamp() const { return stamp_; }
    /// Whether the name still leads to the file that was read, unchanged.
    bool unchanged() const;
    /// The path the file was opened by.
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    file_place place_;
    file_stamp stamp_;
    bool opened_ = false;
    bool tried_ = false; // the directory's walk
    bool walked_ = false;
    walk_stop refusal_;
};

/// Moves file to byte offset from its start; false when it cannot.
bool seek_file(std::FILE *file, std::uint64_t offset);

/// Whether path is a directory in which the process may create files.
bool may_write_directory(const std::string &path);

// Facts about a file by its path, links followed but where said otherwise;
// each says "not known" where the system cannot tell.

/// Whether nothing at all stands at path, not even a broken link.
bool nothing_at(const std::string &path);
/// Whether path leads to a regular file.
bool regular_file_at(const std::string &path);
/// The size of the file at path; nullopt where it has none (a directory)
/// or cannot be had.
std::optional<std::uint64_t> size_at(const std::string &path);
/// Whether the file at path was last written after the file at other was;
/// false where either time cannot be had.
bool written_after(const std::string &path, const std::string &other);
/// Whether the two paths lead to one file; false where either cannot be
/// told.
bool same_file_at(const std::string &path, const std::string &other);
