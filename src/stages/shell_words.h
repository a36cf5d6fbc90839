// Names as the words of a command that a message suggests, so that the
// command works when it is copied and run as printed.
#pragma once

#include <string>

/// name as one word of a POSIX shell: as it is when it holds only bytes that
/// no shell treats specially, else in single quotes.
std::string shell_word(const std::string &name);
/// name as a word of a command that the advice suggests: shell_word, and a
/// name that begins with "-" written as "./-name", so that no program takes
/// it for an option.
std::string command_word(const std::string &name);
/// The word by which a suggested command runs program ("rarevad",
/// "rarevad-check", "rarevad-dictd"): its name where PATH finds the file, else
/// its path, as program_command_name gives them, as shell_word writes it.
std::string program_word(const std::string &program);
