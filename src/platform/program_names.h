// The names by which a command that a message suggests runs this program
// and the programs installed beside it: the bare name where the user's PATH
// finds the very file, else the file's path as this program was run by it,
// so that the command works when copied in the same directory.
#pragma once

#include <string>

/// Remembers that this program is program ("rarevad", "rarevad-check") and
/// that it was run by path, its first argument.
void remember_program_path(const std::string &program, const std::string &path);

/// The name by which a suggested command runs program (this program or one
/// installed beside it, "rarevad-dictd" say), unquoted: program itself where a
/// lookup of it in PATH finds the file that runs (for another program, the
/// one in this program's directory); else the path this program was run by
/// ("./NAME" where it held no directory), or the other program's beside it.
/// program itself where nothing was remembered or nothing stands beside.
std::string program_command_name(const std::string &program);
