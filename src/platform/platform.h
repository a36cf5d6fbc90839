// The services the tool takes from the operating system, where POSIX systems
// and Windows differ: ending the run with a message, opening only regular
// files, the new index file that replaces the old one in a single step, the
// cores the process may run on, and text in the terminal's character set.
// Nothing here knows the index or the dictionary; every stage may use it,
// and it uses no stage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

/// The character that the host's paths put between directories.
#ifdef _WIN32
inline constexpr char directory_separator = '\\';
#else
inline constexpr char directory_separator = '/';
#endif

// ---- Ending a run -----------------------------------------------------------
// A function that meets a failure ends the run through one of these; a
// function that returns has succeeded. Each writes its message as it stands,
// then each line of advice through advise, and exits.

/// Writes text to stream and the advice after it, and ends the process with
/// status.
[[noreturn]] void end_run(int status, std::FILE *stream, const std::string &text,
                          const std::vector<std::string> &advice = {});
/// Ends the process with status 1 after message and the advice that explains
/// it: message on standard output where it belongs to the run's transcript,
/// on standard error where it stands alone.
[[noreturn]] void fail(std::FILE *stream, const std::string &message,
                       const std::vector<std::string> &advice = {});
/// From now on fail writes to standard error what it would write to standard
/// output: for a program that keeps standard output for its results alone.
void keep_stdout_for_results();
/// Ends the process with status 1 after the program's own message on
/// standard error, "NAME: problem" (NAME as advise writes it), following
/// everything that standard output holds so far, then the lines of advice
/// as advise writes them, and then report as it stands but for its control
/// bytes other than newlines, written as \xHH.
[[noreturn]] void fail_with_problem(const std::string &problem, const std::string &report = "",
                                    const std::vector<std::string> &advice = {});

/// The program whose name begins each line of advice: "rarevad" unless a
/// program's run names itself.
extern std::string advice_name;
/// Writes each line to standard error as "NAME: line", after everything that
/// standard output holds so far, so that advice follows what it explains.
/// Control bytes in a line are written as \xHH, so that it stays one line.
void advise(const std::vector<std::string> &lines);

/// What a name leads to, as far as reading or replacing it goes.
enum class file_kind { missing, regular, directory, fifo, device, socket, other };
/// What stands where a regular file was wanted, in words: "a directory, not
/// a regular file", "a FIFO, ...", "a device, ...", "a socket, ...", and "a
/// special file, ..." for any other kind.
std::string not_regular_in_words(file_kind kind);

/// byte as \xHH: how a line shows a byte that would break it or that it
/// cannot show.
std::string escaped_byte(unsigned char byte);
/// byte as 0xHH: how a message names a byte.
std::string byte_number(unsigned char byte);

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

/// What tells one file from every other: its device (or volume) and its
/// number there.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const file_identity &) const = default;
};

/// What a file is at a moment: which file, its size and the time it was
/// last changed (nanoseconds since the system's epoch).
struct file_stamp {
    file_identity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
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
    /// Why the directory could not be walked, as lines of advice.
    const std::vector<std::string> &walk_refusal() const { return refusal_; }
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
    std::vector<std::string> refusal_;
};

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
/// limit shows as a failed write instead of ending it. commit replaces
/// target only while source's name still leads to the file that was read,
/// and returns once the directory holds the change on the disk. Until commit
/// succeeds target is left as it was. One at a time.
class replacement_file {
  public:
    /// What went wrong, where something did.
    enum class fault {
        none,
        refused,   // target may not be replaced, or the rename was refused
        read_only, // target is the user's own, without write permission
        unwritten, // the new file could not be written and made to last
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
    /// once source is found unchanged, and flushes the directory; false
    /// with fault() refused or unwritten.
    bool commit();
    /// Closes and removes the new file unless it has been committed.
    void discard();
    /// What went wrong last.
    fault failure() const { return fault_; }
    /// Why the last step failed: the system's reason after write or sync;
    /// after create or commit, lines of advice: what was found, and what
    /// may be done.
    const std::vector<std::string> &refusal() const { return refusal_; }
    /// target, or where it is a link, the path of the file it leads to.
    std::string shown_target() const;

  private:
    /// Whether the file at place_ may not be replaced; refusal_ says why.
    bool refuses_place();
    /// Notes fault and why, and returns false.
    bool failed(fault kind, std::vector<std::string> why);
    /// Why the rename failed with error, as lines of advice.
    std::vector<std::string> rename_refusal(int error) const;

    std::string target_;
    const source_file &source_;
    file_place place_;    // once created: the file that the links lead to
    std::string tags_;    // of this host and boot, in the new file's name
    std::string created_; // the new file's name in place_'s directory
    std::string pending_; // the name that the signal handler removes
    std::vector<std::string> refusal_;
    int fd_ = -1;
    fault fault_ = fault::none;
    bool unnamed_ = false; // created without a name, not yet given one
    bool committed_ = false;
};

/// Asks that the whole large pages inside the bytes at address back them
/// once they are first written: scattered reads then miss the address
/// cache less often. Nothing happens where the system has no such pages.
void prefer_large_pages(void *address, std::size_t bytes);

/// Gives the whole pages inside the bytes at address back to the system, so
/// that they no longer count as the process's memory; they read as zeros
/// when next used. Nothing happens where the system cannot.
void release_pages(void *address, std::size_t bytes);

/// The cores the process may run on (as `taskset` leaves them on Linux).
unsigned usable_cores();
// ---- Reading a file at an offset and text at the terminal -------------------

/// Moves file to byte offset from its start; false when it cannot.
bool seek_file(std::FILE *file, std::uint64_t offset);

/// Whether stream is written to a terminal (a console on Windows).
bool is_terminal(std::FILE *stream);

/// Whether path is a directory in which the process may create files.
bool may_write_directory(const std::string &path);

/// From now on SIGINT, SIGTERM and, on POSIX systems, SIGHUP (each unless it
/// is ignored) first write text, which must outlive the process, to standard
/// error, and then end the process as they would have: so a line that a
/// terminal shows as it changes does not stay half-written under the prompt.
void clear_line_on_ending_signals(const char *text);

/// Converts text between EUC-JP, the dictionary's character set, and the
/// character sets of the terminal: on POSIX systems the locale's (LC_CTYPE
/// from the environment) for both the command line and standard output; on
/// Windows the ANSI code page of the command line and the console's output
/// code page. Where that character set is EUC-JP itself, text passes as it
/// is; so does ASCII text, which every such character set writes alike.
class terminal_text {
  public:
    terminal_text();
    ~terminal_text();
    terminal_text(const terminal_text &) = delete;
    terminal_text &operator=(const terminal_text &) = delete;

    /// text, argument number argument of main's list less its first skipped
    /// bytes (ASCII, as in "-fWORD"), as EUC-JP; false when it is not valid in
    /// the command line's character set or holds a character EUC-JP lacks.
    /// On Windows the argument is taken anew from the wide command line:
    /// main's list holds it in the ANSI code page, which may have lost its
    /// characters.
    bool argument_to_euc_jp(int argument, std::size_t skipped, std::string_view text,
                            std::string &converted);
    /// EUC-JP text as standard output should show it; false when it is not
    /// valid EUC-JP or holds a character the output's character set lacks.
    bool from_euc_jp(std::string_view text, std::string &converted);

    /// The command line's character set as the system names it ("UTF-8",
    /// "ANSI_X3.4-1968", "EUC-JP"; on Windows "UTF-16", the wide command
    /// line's).
    const std::string &character_set() const { return character_set_; }
    /// Whether the locale that the environment names is installed; where it
    /// is not, the C locale's ASCII stands in for it.
    bool locale_installed() const { return locale_installed_; }
    /// Whether the command line's text is EUC-JP itself and passes unchanged.
    bool passes_euc_jp() const;

  private:
    std::string character_set_;
    bool locale_installed_ = true;
#ifdef _WIN32
    unsigned input_code_page_;
    unsigned output_code_page_;
#else
    // Nothing is converted where the locale's character set is EUC-JP. The
    // iconv descriptors (iconv_t is a pointer type) are null where the
    // system cannot convert between the two.
    bool converts_ = false;
    void *to_euc_jp_ = nullptr;
    void *from_euc_jp_ = nullptr;
#endif
};
