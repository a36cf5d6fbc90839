// Standard output that may fail under a run that goes on: its first
// failure kept, and told once the run is over. What differs between the
// systems (closed descriptors, a pipe's reader gone) lies in the terminal's
// files.
#include "platform/platform_internal.h"
#include "platform/terminal.h"

#include <cerrno>
#include <cstring>

namespace {

bool output_was_closed = false;

} // namespace

int flush_standard_output() {
    static int first_error = 0;
    errno = 0;
    if (std::fflush(stdout) != 0 && first_error == 0)
        first_error = errno;
    return first_error;
}

void outlive_failed_output() {
    output_was_closed = prepare_standard_descriptors();
}

std::optional<std::string> standard_output_failure() {
    int error = flush_standard_output();
    if (output_was_closed)
        return std::strerror(EBADF);
    if (error == 0 && std::ferror(stdout) == 0)
        return std::nullopt;
    if (error == 0 && output_reader_gone())
        return std::strerror(EPIPE);
    return error != 0 ? std::strerror(error) : "";
}
