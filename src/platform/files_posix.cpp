// The facts about files that the stages ask of a POSIX system, beside the
// opening of regular files in files.cpp. The file compiles to nothing on
// Windows.
#include "platform/files.h"

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

bool seek_file(std::FILE *file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool may_write_directory(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}

#endif
