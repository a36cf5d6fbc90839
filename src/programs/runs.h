// The two programs' runs, over every layer below.
#pragma once

/// The whole run of rarevad: banner, argument, every phase; returns the exit
/// status (0, or -1 when only the final close of the index failed).
int run_rarevad(int argc, char **argv);

/// The companion check of an index against its dictionary; returns the exit
/// status (0 when the index matches, 1 at the first difference, 2 for usage).
int run_check(int argc, char **argv);
