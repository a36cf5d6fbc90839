// What the platform layer's own POSIX files share, and no file outside them
// includes: the two ways of reading a name that the walk of a path, the new
// file's naming and the temporaries' tags all use (file_walk_posix.cpp).
#pragma once

#ifndef _WIN32

#include <string>

/// The entry through which the open file fd is reached, while /proc is there.
std::string descriptor_entry(int fd);
/// What the link name in directory holds (name "" for the link open as
/// directory itself); false when it cannot be read.
bool link_text(int directory, const char *name, std::string &text);

#endif
