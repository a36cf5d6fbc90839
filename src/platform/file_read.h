// Reading a whole file into memory, in parts on several threads where the
// system reads a file at a given offset.
#pragma once

#include <cstddef>
#include <cstdio>

class run_threads;

/// What read_from_start read: the bytes before the first it could not
/// read, and the system's error number for that failure (0 when the file
/// ended there).
struct read_result {
    std::size_t got;
    int error;
};

/// Reads the first size bytes of file, just opened, into buffer: a large
/// file in parts of several megabytes on the run's threads, a smaller one
/// in one stream. Never throws; file's own position is then undefined.
read_result read_from_start(std::FILE *file, unsigned char *buffer, std::size_t size,
                            run_threads &threads);
