// The command names of the programs, from the path this one was run by and
// what the lookup of a name in PATH finds.
#include "platform/program_names.h"

#include "platform/files.h"
#include "platform/platform_internal.h"

namespace {

std::string own_program;
std::string run_path;

/// The characters that end a directory in a path the system takes.
#ifdef _WIN32
constexpr const char *directory_ends = "/\\:";
#else
constexpr const char *directory_ends = "/";
#endif

/// path up to its last directory's end, that end kept; "" where it names no
/// directory.
std::string directory_of(const std::string &path) {
    std::size_t end = path.find_last_of(directory_ends);
    return end == std::string::npos ? "" : path.substr(0, end + 1);
}

/// The file that path runs: path, or path with the system's ending for
/// programs where only that stands (on Windows, "rarevad" runs rarevad.exe).
std::string program_file(const std::string &path) {
    return regular_file_at(path) ? path : path + program_file_ending;
}

} // namespace

void remember_program_path(const std::string &program, const std::string &path) {
    own_program = program;
    run_path = path;
}

std::string program_command_name(const std::string &program) {
    if (run_path.empty())
        return program;
    bool has_directory = !directory_of(run_path).empty();
    std::string found_self = has_directory ? "" : found_on_path(run_path);
    // The path by which this program's own file is reached.
    std::string self = has_directory ? run_path : found_self.empty() ? "./" + run_path : found_self;
    bool own = program == own_program;
    std::string file = own ? program_file(self) : program_file(directory_of(self) + program);
    std::string on_path = found_on_path(program);
    if (!on_path.empty() && same_file_at(on_path, file))
        return program;
    if (own)
        return has_directory || found_self.empty() ? self : run_path;
    if (!regular_file_at(file))
        return program;
    return directory_of(self) + program;
}
