// rarevad: builds the search index of a mixed EUC-JP / ASCII dictionary file.
//
// The run is a straight line: command line, configuration, load, scan, sort,
// write. Every stage works on the program-wide state declared here and uses
// only the platform layer below it; the two programs' runs, last, call the
// stages. A function that meets a failure prints its message and ends the
// process itself; a function that returns has succeeded.
#pragma once

#include "platform/replacement_file.h"
#include "platform/run_ending.h"
#include "platform/work_queue.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Program-wide state -----------------------------------------------------

/// The dictionary that a command line naming none indexes.
inline constexpr const char *default_dict_name = "vocab";
/// The dictionary file: default_dict_name, or the one the command line names.
extern std::string dict_name;
/// The index file beside it (index_name_for in index_format.h).
extern std::string index_name;
/// The dictionary file as it was opened and read, in its directory, which
/// the index is made in.
extern source_file dict_source;

/// The whole dictionary: a newline, the file's bytes, a newline, then spare
/// zero bytes, so that every 20-byte key may run past the end of the text.
/// A text position p >= 1 is file byte p - 1.
extern unsigned char *dict_text;
/// The file's size plus one: the offset of the trailing newline.
extern std::uint32_t text_length;

/// Slot 0 receives the header word; slots 1 to entry_count hold positions.
extern std::uint32_t *index_table;
/// The table's slots, slot 0 included: about three for every 16 bytes of
/// text. Slot 0 is the header's, so the table holds at most
/// table_capacity - 1 entries, one fewer than its slots.
extern std::uint32_t table_capacity;
/// The entries in slots 1 to entry_count, both included.
extern std::uint32_t entry_count;
/// Whether the table grows as the scan needs (false unless the run asks):
/// then no commit overflows it, and table_capacity follows the entries.
extern bool table_grows;

/// The most words the exclusion list holds; later words are not stored.
inline constexpr int exclusion_capacity = 100;
/// Words 0 to last_index, both included, are in use (-1: none).
struct exclusion_list_type {
    std::array<std::string, exclusion_capacity> words;
    std::int32_t last_index = -1;
};
/// ASCII words that the configuration file's "exlist" lines keep out of the
/// index, in file order.
extern exclusion_list_type exclusion_list;

/// The configuration file that read_config read; "" when none could be.
extern std::string config_path;

/// The memory that a run allows the sort for a dictionary of size bytes
/// with entries entries: what is left of four times the size and 16 MB
/// beside the text, the table's used slots and the process itself.
std::size_t allowance_for(std::uint32_t size, std::uint32_t entries);

/// For a dictionary of size bytes small enough that the system's clearing
/// of fresh pages weighs in its run, asks the allocator to keep the memory
/// freed, for reuse by the blocks taken after.
void choose_memory_reuse(std::uint32_t size);

// ---- Spare bytes ------------------------------------------------------------
/// Bytes allocated after the file's bytes: the trailing newline and 98 zeros.
inline constexpr std::uint32_t dict_padding = 100;

// ---- Dictionary text buffer -------------------------------------------------
/// The dictionary file's size. Ends the run with status 1 when dict_name is
/// not a regular file that can be opened, is too large for 32-bit positions,
/// or the index's name is too long for the system to open.
std::uint32_t measure_dictionary();
/// Allocates and fills dict_text, sets text_length. Ends the run with status 1
/// when the file cannot be opened, the memory cannot be had, or fewer than size
/// bytes can be read. A large file is read on the run's threads; without
/// them, on one.
void load_dictionary(std::uint32_t size, run_threads &threads);
void load_dictionary(std::uint32_t size);

// ---- Index table and index file ---------------------------------------------
/// The slots that allocate_index_table gives the loaded text: about three
/// for every 16 bytes.
std::uint32_t fixed_table_capacity();
/// Sizes index_table from text_length; entry_count becomes 0. Ends the run
/// with status 1 when the memory cannot be had.
void allocate_index_table();
/// Gives index_table at least slots slots (at most text_length + 1, room for
/// every entry a text can give), keeping its entries; at least doubles it
/// when it grows. Ends the run with status 1 when the memory cannot be had.
void grow_index_table(std::uint64_t slots);
/// Stores position in the next slot. When that slot does not lie below
/// table_capacity, grows the table where table_grows, else ends the run with
/// status 1 (overflow).
void commit_entry(std::uint32_t position);
/// Ends the run with status 1, before the work, where the index's name is
/// longer than the system opens: no program could read the index by it.
void check_index_name();
/// Ends the run with the overflow message, status 1, and its advice, which
/// names entries, the most the table must hold at once; 0 scans the text on
/// one thread to count them (as the scan that overflowed ran). Where not
/// all_counted, the scan stopped once it knew the table too small, and
/// entries is only the least.
[[noreturn]] void fail_overflow(std::uint64_t entries = 0, bool all_counted = true);
/// Removes the entry committed last.
void drop_last_entry();
/// Whether the loaded text gives more entries than the table of its size
/// holds, so that only a table that grows indexes it; counts them on threads.
bool needs_growing_table(run_threads &threads);
/// The new index file, made before the sort so that the sort's threads can
/// write each range of the index as soon as its slots are final, leaving the
/// write phase only the rest. What goes wrong before the write phase is kept
/// for it to report, where and as it would have met it itself.
class index_output {
  public:
    index_output();
    index_output(const index_output &) = delete;
    index_output &operator=(const index_output &) = delete;

    /// Creates the new file beside dict_source, once; a failure is kept.
    void create();
    /// Writes slots first to last of index_table, final by now, where the
    /// file was created; a failure is kept, and no slot is written after it.
    /// Several threads may write slots of their own at once.
    void write_final(std::int32_t first, std::int32_t last);

  private:
    friend int write_index(index_output &output);
    /// Writes the slots that write_final did not, the header last; "" once
    /// they are written, else the system's reason.
    std::string write_rest();

    replacement_file file_;
    bool tried_ = false;
    bool created_ = false;
    std::mutex lock_;
    std::string failure_; // of the first write that failed
    std::vector<std::pair<std::uint32_t, std::uint32_t>> written_;
};

/// What write_index returns, the run's exit status: the index is in place,
/// or only its final close failed (-1, the standard library's EOF).
inline constexpr int index_written = 0;
inline constexpr int index_close_failed = -1;
/// Replaces the index file with the header word and slots 1 to entry_count,
/// beside dict_source, through output (created now where it was not), and
/// returns once it is on the disk: index_written, or index_close_failed. Ends
/// the run with status 1 when the file cannot be created or written, or the
/// dictionary changed since it was read; the old index then survives.
int write_index(index_output &output);
/// The same through a file of its own.
int write_index();

// ---- Word scanner -----------------------------------------------------------
/// True for letters, digits and every byte with the high bit set.
bool is_word_char(unsigned char byte);
/// True for the bytes that continue an open word: the word bytes, "-", ".".
bool continues_word(unsigned char byte);
/// Commits every indexed position of dict_text, in text order: a large text
/// in parts on the run's threads; without them, on one thread.
void scan_words(run_threads &threads);
void scan_words();
/// Where the file does not end with a newline and its last word would get
/// entries if it did: the first position that word would have, which no
/// scan commits, since only a byte after a word ends it; 0 otherwise.
std::uint32_t unended_last_word();
/// The most entries that the table holds at once while dict_text is scanned,
/// however many it has room for (the entries, and one more where the
/// exclusion list drops the last), counted on threads; stores nothing and
/// changes no state.
std::uint64_t entries_at_most(run_threads &threads);

// ---- Configuration file and exclusion list ----------------------------------
/// Finds ".korvenrc" through KORVEN, PWD, HOME or the current directory and
/// fills exclusion_list from its "exlist" lines. Never prints, never fails.
void read_config();
/// Reads the configuration file at path alone, as read_config reads the one
/// it finds, in place of the exclusion list there was; config_path becomes
/// path, or "" where it cannot be opened, and the list then holds none.
void read_config_from(const std::string &path);
/// Whether KORVEN, as the environment holds it now, names the directory of
/// the first configuration path: it is longer than 2 bytes (not "D:").
bool korven_names_config_directory();
/// The directory that the configuration search takes first, from the
/// environment as it is now: KORVEN's where it names one, else PWD's, else ".".
std::string chosen_config_directory();
/// The configuration file in directory: the directory, the separator and
/// ".korvenrc".
std::string config_file_in(const std::string &directory);
/// The match rule of the exclusion list and of the "exlist" keyword: 0 when
/// every byte of a matches b at the same offset, each byte below 0x60 taken
/// with bit 0x20 set; 1 at the first difference. Past the end of b the bytes
/// count as zero (its terminator), which folds to a space.
int fold_prefix_compare(std::string_view a, std::string_view b);
/// Whether the scanner drops an ASCII word of these bytes: the exclusion
/// list holds a word of its length that matches it by fold_prefix_compare.
bool is_excluded(std::string_view word);
