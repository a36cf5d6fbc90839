// The two programs' runs, over every layer below.
#pragma once

/// The whole run of rarevad: banner, argument, every phase. A run that
/// indexes ends the process with its exit status (0, or -1 when only the
/// final close of the index failed), as a failure does; one that prints the
/// version or the help returns 0.
int run_rarevad(int argc, char **argv);

/// The companion check of an index against its dictionary; returns the exit
/// status (0 when the index matches, 1 at the first difference, 2 for usage).
int run_check(int argc, char **argv);
