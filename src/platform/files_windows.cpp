// The facts about files that the stages ask of Windows, beside the opening
// of regular files in files.cpp. The file compiles to nothing on other
// systems.
#include "platform/files.h"

#ifdef _WIN32

#include <io.h>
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

#endif
