// What the new index file of platform.h asks of the system, in one version
// for POSIX systems (file_place_posix.cpp) and one for Windows
// (file_place_windows.cpp): where a name leads, what lies there, and the new
// file created, named, written and put in place beside it. Only
// replacement_file.cpp uses it.
#pragma once

#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

/// What tells one file from every other: its device (or volume) and its
/// number there.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};

/// A temporary name is this prefix, the process, "-", the attempt, and where
/// the host has a tag (see host_tag), "-" and the tag.
inline constexpr std::string_view temporary_prefix = ".rarevad-";

/// What the last failed call of the system said.
inline std::string system_reason() {
    return std::strerror(errno);
}

/// This process's number, as its temporary names carry it.
int process_id();

/// Finds the directory that holds the file path names, and its name there,
/// whether it exists or not; false with the reason where it cannot.
bool locate(const std::string &path, file_place &found, std::vector<std::string> &reason);
/// The path that place's name shows to the user.
std::string shown_path(const file_place &place);
/// The kind of the file that place names, a link there taken as itself, and
/// its identity where it exists.
file_kind kind_of(const file_place &place, file_identity &identity);
/// The kind of the file that path leads to, and its identity where it exists.
file_kind kind_at(const std::string &path, file_identity &identity);

/// The tag of this host that its temporary names carry; "" where they carry none.
std::string host_tag();
/// Removes from place's directory the temporaries of this host's ended runs.
void remove_stale_temporaries(const file_place &place, const std::string &tag);

/// A new, empty file under name in place's directory; its descriptor, or -1
/// with errno EEXIST where name is taken.
int create_named_file(const file_place &place, const std::string &name);
/// A new file without a name beside place, to be named later; -1 where the
/// system has none.
int create_unnamed_file(const file_place &place);
/// Gives the unnamed file fd the name in place's directory; false where
/// name is taken or the name cannot be given.
bool name_unnamed_file(int fd, const file_place &place, const std::string &name);
/// Gives fd the owner, group and permissions fit for the file that replaces place.
bool match_mode_of(int fd, const file_place &place);

/// Writes at most count bytes to fd in one call; the number written, or -1.
long write_some(int fd, const unsigned char *bytes, std::size_t count);
/// Flushes fd's data to the disk.
bool sync_file(int fd);
/// Closes fd; false where the close reports a failure.
bool close_file(int fd);

/// Puts the file from of place's directory in place's stead, in one step.
bool replace_file(const file_place &place, const std::string &from);
/// Removes the file name of place's directory.
void remove_file(const file_place &place, const std::string &name);
/// The form of name of place's directory that remove_pending_file takes.
std::string pending_form(const file_place &place, const std::string &name);
/// Removes name (of pending_form) in the directory descriptor directory;
/// safe in a signal handler.
void remove_pending_file(int directory, const char *name);
/// Closes what place holds open.
void close_place(file_place &place);
