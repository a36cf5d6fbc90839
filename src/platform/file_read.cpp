// The reads of file_read.h. The parts of a large file are read with pread
// on the file's descriptor, each by a thread of its own, so that copying
// the file from the system's cache and filling the buffer's new pages go
// on on all threads; the result is that of one read from the start: the
// bytes before the first part that came short.
#include "platform/file_read.h"

#include "platform/work_queue.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

/// One request of the stream form; the most a part of the parallel form
/// reads.
constexpr std::size_t read_block = 1024;
constexpr std::size_t read_part = std::size_t{4} << 20;
/// A part's size is a whole number of these bytes.
constexpr std::size_t part_unit = std::size_t{64} << 10;
/// A file smaller than this is read in one stream: starting threads would
/// cost more than they save. From this size on the scan starts the run's
/// threads anyway, and reading on them fills the buffer's new pages on all
/// cores.
constexpr std::size_t parallel_read_bytes = std::size_t{4} << 20;

/// Two requests: whole blocks first, then the remainder after them.
read_result read_stream(std::FILE *file, unsigned char *buffer, std::size_t size) {
    std::size_t blocks = size / read_block;
    std::size_t rest = size % read_block;
    errno = 0;
    std::size_t got = std::fread(buffer, read_block, blocks, file) * read_block;
    if (got == blocks * read_block)
        got += std::fread(buffer + got, 1, rest, file);
    return {got, std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0};
}

} // namespace

#ifdef _WIN32

read_result read_from_start(std::FILE *file, unsigned char *buffer, std::size_t size,
                            run_threads &) {
    return read_stream(file, buffer, size);
}

#else

read_result read_from_start(std::FILE *file, unsigned char *buffer, std::size_t size,
                            run_threads &threads) {
    if (size < parallel_read_bytes || threads.threads() <= 1)
        return read_stream(file, buffer, size);
    work_queue &queue = threads.queue();
    const std::size_t readers = queue.threads();
    const int descriptor = fileno(file);
    // As many parts for each thread, so that none waits for another's last.
    const std::size_t rounds = (size - 1) / (read_part * readers) + 1;
    const std::size_t parts = rounds * readers;
    const std::size_t part_size = ((size - 1) / parts / part_unit + 1) * part_unit;
    std::vector<read_result> results;
    try {
        results.resize(parts);
    } catch (...) {
        return read_stream(file, buffer, size);
    }
    queue.for_each(parts, [&](std::size_t part, unsigned) {
        const std::size_t first = std::min(size, part * part_size);
        const std::size_t length = std::min(part_size, size - first);
        std::size_t got = 0;
        int error = 0;
        while (got < length) {
            ssize_t n = pread(descriptor, buffer + first + got, length - got,
                              static_cast<off_t>(first + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        results[part] = {got, error};
    });
    std::size_t got = 0;
    for (const read_result &r : results) {
        got += r.got;
        if (got < size && r.got < part_size)
            return {got, r.error};
    }
    return {size, 0};
}

#endif
