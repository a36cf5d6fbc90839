// What the platform layer's own files share, and no file outside it
// includes: a file's kind from the mode bits of its status (files.cpp),
// standard output flushed with its first failure kept, whether text is
// ASCII alone (which both terminals pass as it is), and on
// POSIX systems the two ways of reading a name that the walk of a path, the
// new file's naming and the temporaries' tags all use (file_walk_posix.cpp).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

/// What stands at a name (platform/files.h), which this header names alone,
/// so that it uses no module of the layer.
enum class file_kind;
/// The kind of a file whose status holds the mode bits mode.
file_kind kind_of_mode(unsigned mode);

/// Flushes standard output; the error number of its first flush that
/// failed so far, or 0 (standard_output.cpp).
int flush_standard_output();
/// Opens each standard descriptor that is closed on the null device, and
/// ignores SIGPIPE, where the system has them; whether standard output
/// was closed (terminal_posix.cpp, terminal_windows.cpp).
bool prepare_standard_descriptors();
/// Whether standard output is a pipe whose reader has gone.
bool output_reader_gone();

/// Whether every byte of text is ASCII.
inline bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// What the system adds to a program's name to make its file's.
#ifdef _WIN32
inline constexpr const char *program_file_ending = ".exe";
#else
inline constexpr const char *program_file_ending = "";
#endif
/// The file that running the bare name runs, as the command line finds it
/// (in each directory of PATH in turn; on Windows, the current directory
/// first, and the name with ".exe" too); "" where none is found.
std::string found_on_path(const std::string &name);

#ifndef _WIN32

/// The entry through which the open file fd is reached, while /proc is there.
std::string descriptor_entry(int fd);
/// What the link name in directory holds (name "" for the link open as
/// directory itself); false when it cannot be read.
bool link_text(int directory, const char *name, std::string &text);

#endif
