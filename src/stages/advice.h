// What a run tells its user on standard error beside its messages: why a
// failure happened and what to do about it, and the warning after a run on
// a dictionary that is not EUC-JP. Each function gives the lines without the
// program's name, which advise() puts before each.
#pragma once

#include <string>
#include <vector>

/// The command that indexes dictionary as printed in advice: rarevad, with
/// --grow where grows, and the name as command_word writes it.
std::string indexing_command(const std::string &dictionary, bool grows);

/// After "Cannot open dictionary file": the name tried and the reason why it
/// cannot be opened; with no name on the command line, the default and how to name
/// one; for a name that looks like an option, the options there are.
std::vector<std::string> dictionary_open_advice(const std::string &reason);

/// After the overflow message: that the dictionary is an index where it is
/// one; what its first megabyte is where that explains the overflow (UTF-8,
/// not EUC-JP), with how to convert it; else the entries it gives against
/// those a file of its size has room for, and the table that grows. Where
/// not all_counted, the scan stopped early and entries is only the least.
std::vector<std::string> overflow_advice(std::uint64_t entries, bool all_counted = true);

/// After a run that wrote the index of a dictionary that is the index of the
/// file beside it: so, and the command meant. Of one whose first 64 KB look
/// like UTF-8, or that is compressed data: what a lookup does not find in
/// it, and how to convert or uncompress it. Empty for any other dictionary.
std::vector<std::string> encoding_warning();

/// After a run that wrote the index of a file that does not end with a
/// newline, whose last word is therefore not indexed: so, naming the word,
/// and the command that adds the newline and indexes the file again; empty
/// where the last word is ended or would get no entry.
std::vector<std::string> unended_word_advice();

/// After the file names: the arguments after the first, which are ignored,
/// and a --grow among them, which counts only before the file and is named
/// with the command that puts it there; empty when there are none.
std::vector<std::string> ignored_arguments_advice(int argc, char **argv);

/// After "Cannot open NAME output file": why, as the replacement file gives
/// it, and where the system refused a right (permission, a read-only file
/// system), how to index a copy in a directory the user may write.
std::vector<std::string> index_refused_advice(std::vector<std::string> why);

/// Where a .korvenrc stands in $HOME and read_config read another or none,
/// as home_config_advice tells: its path; else "".
std::string unread_home_config();

/// After read_config: where a .korvenrc stands in $HOME and the run read
/// another or none (the search takes $PWD first, which is always set), that
/// it is not read and that KORVEN=$HOME before command, the run's own, reads
/// it; empty otherwise, and where KORVEN names a directory.
std::vector<std::string> home_config_advice(const std::string &command);
