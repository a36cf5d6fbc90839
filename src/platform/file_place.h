// What the new index file of replacement_file.h asks of the system, in one version
// for POSIX systems (file_place_posix.cpp, with the walk of a name in
// file_walk_posix.cpp and the temporaries in temporary_names_posix.cpp) and
// one for Windows (file_place_windows.cpp): the directory a dictionary lies
// in, where a name leads from there, what lies at its end, and the new file
// created, named, written, put in place beside it and made to last. Only
// replacement_file.cpp uses it.
#pragma once

#include "platform/files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

/// A temporary name is this prefix, then the process, the attempt, the user
/// that made it, and where the system gives them, the host and its boot
/// (see temporary_tags), each after a "-".
inline constexpr std::string_view temporary_prefix = ".rarevad-";
/// The attempts at a free name, numbered from 0, that a new file makes.
inline constexpr unsigned temporary_attempts = 100;

/// What the last failed call of the system said.
inline std::string system_reason() {
    return std::strerror(errno);
}

/// This process's number, as its temporary names carry it.
int process_id();
/// The number of the user the process runs as, as its temporary names carry it.
unsigned user_id();

/// Opens the directory that holds the file path names, walked one name at a
/// time (see locate), and gives that file's name in it; false with where
/// and why the walk stopped before it.
bool open_directory_of(const std::string &path, file_place &found, walk_stop &stop);
/// Walks name from the directory of start to the directory that holds the
/// file that name leads to, links followed, and gives that file's name
/// there, whether it exists or not; false with where and why (shown being
/// the path walked) the walk stopped before it or may not follow a link.
bool locate(const file_place &start, const std::string &name, const std::string &shown,
            file_place &found, walk_stop &stop);
/// The path that place's name shows to the user.
std::string shown_path(const file_place &place);
/// The kind of the file that place names, a link there taken as itself, and
/// its identity where it exists.
file_kind kind_of(const file_place &place, file_identity &identity);
/// Whether the process may write the file that place names; false only
/// where the file's permissions refuse it.
bool may_write(const file_place &place);
/// Whether the file that place names belongs to the user the process runs as.
bool owns(const file_place &place);
/// Whether place's directory lets only a file's owner remove or replace it
/// (sticky, as /tmp is).
bool owners_only_directory(const file_place &place);

/// What the open file fd is now; false where it cannot be told.
bool stamp_of(int fd, file_stamp &stamp);
/// What the file that place names is now, links followed; false where there
/// is none.
bool stamp_at(const file_place &place, file_stamp &stamp);

/// The tags of this host and of its boot that temporary names carry after
/// the user; "" where they carry none.
std::string temporary_tags();
/// Removes from place's directory the temporaries that runs of this user
/// made on this host and that ended, whoever owns them now.
void remove_stale_temporaries(const file_place &place, const std::string &tags);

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

/// Writes at most count bytes to fd at offset in one call, leaving the
/// file's position alone; the number written, or -1. Several threads may
/// write bytes of their own at once.
long write_some_at(int fd, const unsigned char *bytes, std::size_t count, std::uint64_t offset);
/// Starts putting count bytes of fd from offset on the disk and returns
/// without waiting for them; where the system cannot, nothing.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t count);
/// Flushes fd's data to the disk.
bool sync_file(int fd);
/// Flushes place's directory, and so the names made and changed in it, to
/// the disk; where the system does so within the rename itself, nothing.
bool sync_directory(const file_place &place);
/// Closes fd; false where the close reports a failure.
bool close_file(int fd);

/// Puts the file from of place's directory in place's stead, in one step.
/// A failure leaves errno EBUSY where another program holds place open.
bool replace_file(const file_place &place, const std::string &from);
/// The form of name of place's directory that remove_pending_file takes.
std::string pending_form(const file_place &place, const std::string &name);
/// Removes name (of pending_form) in the directory descriptor directory;
/// safe in a signal handler.
void remove_pending_file(int directory, const char *name);
/// Closes what place holds open.
void close_place(file_place &place);
