// rarevad-check's command line, read.
#pragma once

#include "stages/rarevad.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The check the command line asks for: the comparison (the default), -l,
/// -f or -e.
enum class check_mode { check, list, find, encoding };

/// What the command line asks of the check.
struct check_options {
    check_mode mode = check_mode::check;
    char mode_letter = 0;
    std::string word;
    int word_argument = 0;
    std::size_t word_offset = 0; // the bytes of "-f" before a word given as -fWORD
    bool raw = false;
    std::uint64_t most_lines = 0;
    bool limited = false;
    /// The dictionary: the one file named, or else the default.
    std::string dictionary = default_dict_name;
    bool named = false;
    int dictionary_argument = 0;        // where named
    std::vector<std::string> arguments; // as given, the program's name left out
};

/// Reads the options of argv. Ends the run with status 2 at a usage error,
/// with status 0 after --help or --version.
check_options parse_options(int argc, char **argv);

/// The command line that options were read from, as a command to copy, with
/// dictionary in place of the one named there (or after the options where
/// none is).
std::string check_command_naming(const check_options &options, const std::string &dictionary);

/// Refuses the word of -f, ending the run with status 2 after why, a line
/// each: a lookup for it could not mean what was asked.
[[noreturn]] void fail_refusing_word(const std::vector<std::string> &why);
