// The facts about files that the stages ask of a POSIX system, beside the
// opening of regular files in files.cpp. The file compiles to nothing on
// Windows.
#include "platform/files.h"

#ifndef _WIN32

#include "platform/platform_internal.h"

#include <cstdlib>
#include <string_view>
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

std::string found_on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    if (path == nullptr)
        return "";
    std::string_view rest = path;
    while (true) {
        std::size_t end = rest.find(':');
        // An empty directory in PATH is the current one.
        std::string directory(rest.substr(0, end));
        std::string file = (directory.empty() ? "." : directory) + "/" + name;
        struct stat status {};
        if (stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(file.c_str(), X_OK) == 0)
            return file;
        if (end == std::string_view::npos)
            return "";
        rest.remove_prefix(end + 1);
    }
}

#endif
