// Quoting for a POSIX shell: single quotes, inside which every byte stands
// for itself but the quote, which is closed, escaped and opened again.
#include "stages/shell_words.h"

#include "platform/program_names.h"

#include <algorithm>
#include <cctype>
#include <string_view>

std::string shell_word(const std::string &name) {
    auto plain = [](unsigned char c) {
        return std::isalnum(c) != 0 ||
               std::string_view("._-+/,:=@%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    if (!name.empty() && std::all_of(name.begin(), name.end(), plain))
        return name;
    std::string quoted = "'";
    for (char c : name)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string command_word(const std::string &name) {
    // A command takes a word that begins with "-" for an option.
    return shell_word(name.starts_with('-') ? "./" + name : name);
}

std::string program_word(const std::string &program) {
    return shell_word(program_command_name(program));
}
