// The verdicts of rarevad-check on an index file, apart from its command
// line: each judges the open index file, the loaded text and the sorted table
// it is given, and returns the first problem it finds as a verdict of one
// line, or none. None of them reads the configuration, loads the dictionary
// or ends the process, so that a fuzz target can ask for any number of them.
#pragma once

#include "platform/terminal.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// The verdict when the check cannot have the memory it needs.
inline constexpr const char *check_out_of_memory = "not enough memory for the check";

/// What a verdict tells: nothing wrong; a difference of the index from what
/// indexing the dictionary gives (a stale, foreign or damaged index, which
/// the advice of mismatch_advice explains); or a failure of the check itself
/// (memory, a read or a write), after which nothing is known of the index.
enum class verdict_kind { none, difference, failure };

/// A verdict: its kind and, where it finds a problem, one line of text.
struct verdict {
    verdict_kind kind = verdict_kind::none;
    std::string text;
    bool found() const { return kind != verdict_kind::none; }
};

/// The problem with the dictionary dict_name before it is read: it does not
/// exist, or it cannot be opened (with the system's reason). "" when it opens.
std::string dictionary_problem();

/// An open index file, closed when it goes.
struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using index_file = std::unique_ptr<std::FILE, file_closer>;

/// The index file index_name as open_index finds it.
struct opened_index {
    /// Open for reading where it can be read as an index; else null.
    index_file file;
    std::uint64_t length = 0;
    /// Whether nothing at all stands at index_name: no index is built yet
    /// (missing_index_problem), and problem is none.
    bool missing = false;
    /// Why the file cannot be opened (a failure, with the system's reason),
    /// or why its length cannot be an index's (length_problem); none when it
    /// can be read.
    verdict problem;
};

/// index_name opened for reading, with its length, which is tested.
opened_index open_index();

/// The problem where no index is built yet: the command that builds it, with
/// --grow where the loaded text needs a table that grows.
std::string missing_index_problem(bool needs_growing_table);

/// Where dict_name is the index of the file beside it, and no index of its
/// own stands beside it: that file's name, the dictionary meant; else "".
std::string dictionary_indexed_by_name();

/// A warning that dict_name was changed after index_name was written, so that
/// the index may not match it, with the command that builds it again (which
/// the dictionary, not loaded yet, cannot tell needs --grow); "" when it was
/// not, or when either file's time cannot be had.
std::string staleness_warning();

/// Whether an entry can stand at position of dict_text: a word starts there
/// and does not end with the text, so its key lies in the text and padding.
bool inside_text(std::uint64_t position);

/// The problem with an index whose header word is header: it does not tie the
/// index to the loaded dictionary (a stale index). None when it does.
verdict header_problem(std::uint32_t header);

/// The problem with an entry at slot that holds position outside the text.
verdict outside_problem(std::uint64_t slot, std::uint32_t position);

/// After a problem of check_index with an index that once matched: that it no
/// longer matches the dictionary and configuration as they are now, the
/// likely cause from the files' modification times (the dictionary, or the
/// configuration read, newer than the index), and the command that builds
/// it anew, with --grow where the loaded text needs a table that grows.
std::vector<std::string> mismatch_advice(bool needs_growing_table);

/// After a difference that indexing with the configuration config in $HOME,
/// which the check did not read, does away with: so, and the commands that
/// check and build the index with it, with --grow where needs_growing_table.
std::vector<std::string> unread_config_advice(const std::string &config, bool needs_growing_table);

/// The problem with an index file of length bytes that shows before it is
/// read: no words, or a part of one.
verdict length_problem(std::uint64_t length);

/// Writes slot, position and the 20 bytes of text at each entry to out, one
/// line a slot, converted by terminal unless it is null; reads dict_text.
/// The problem is a failed read or write.
verdict list_index(std::FILE *index, std::uint64_t length, std::FILE *out, terminal_text *terminal);

/// The problem with index, of length bytes, that shows before the indexing:
/// its header does not tie it to the loaded dictionary, or it is longer than
/// the allocated table allows. None when there is none.
verdict fit_problem(std::FILE *index, std::uint64_t length);

/// Whether index is the file that indexing dict_text gives: fit_problem,
/// then every entry inside the text and once only, the selected positions,
/// their order. Needs slots 1 to entry_count of index_table to hold the
/// indexing's sorted entries, which it leaves as they are. progress, unless
/// empty, is told the name of each long phase as it begins.
using progress_report = std::function<void(const char *phase)>;
verdict check_index(std::FILE *index, std::uint64_t length, const progress_report &progress = {});
