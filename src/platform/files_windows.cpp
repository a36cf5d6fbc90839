// The facts about files that the stages ask of Windows, beside the opening
// of regular files in files.cpp. The file compiles to nothing on other
// systems.
#include "platform/files.h"

#ifdef _WIN32

#include "platform/platform_internal.h"

#include <cstdlib>
#include <io.h>
#include <string_view>
#include <sys/stat.h>

bool seek_file(std::FILE *file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool may_write_directory(const std::string &path) {
    struct _stat64 status {};
    constexpr int write_permission = 2;
    return _stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR) != 0 &&
           _access(path.c_str(), write_permission) == 0;
}

namespace {

/// name in directory, or name with ".exe" there, where it is a regular file;
/// "" otherwise.
std::string program_in(const std::string &directory, const std::string &name) {
    std::string base = directory.empty() || directory.ends_with('\\') || directory.ends_with('/')
                           ? directory + name
                           : directory + "\\" + name;
    for (const std::string &file : {base, base + program_file_ending}) {
        struct _stat64 status {};
        if (_stat64(file.c_str(), &status) == 0 && (status.st_mode & _S_IFREG) != 0)
            return file;
    }
    return "";
}

} // namespace

std::string found_on_path(const std::string &name) {
    // The command line looks in the current directory before PATH.
    std::string found = program_in(".", name);
    const char *path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? "" : path;
    while (found.empty() && !rest.empty()) {
        std::size_t end = rest.find(';');
        std::string directory(rest.substr(0, end));
        if (!directory.empty())
            found = program_in(directory, name);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return found;
}

#endif
