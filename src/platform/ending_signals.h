// The signals that end the process, while a new index file exists that must
// not outlive it: caught, so that the file is removed first, and held off
// for the steps that must not be cut in two. replacement_file.cpp uses
// them, and the check's progress line, cleared before such a signal ends
// the run.
#pragma once

#include <functional>

/// Catches SIGINT, SIGTERM and, on POSIX systems, SIGHUP with handler, each
/// unless it is ignored; on POSIX systems also ignores SIGXFSZ, so that a
/// write past the file size limit fails with EFBIG.
void guard_signals(void (*handler)(int));
/// Puts back what guard_signals changed; nothing where it was not called.
void release_signals();
/// Runs step with the ending signals held off where the system can, so that
/// none of them comes between a name appearing or going on the disk and the
/// handler's knowing so.
bool with_signals_held(const std::function<bool()> &step);
