// rarevad-check's options: which check to run, its word and limits, and the
// one dictionary named. A usage error ends the run with status 2 after what
// is wrong and the usage line; --help and --version end it with status 0.
#include "programs/check_options.h"

#include "platform/run_ending.h"
#include "stages/advice.h"
#include "stages/rarevad.h"
#include "stages/shell_words.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int usage_status = 2;
constexpr const char *usage_line = "usage: rarevad-check [-l | -e | -f WORD [-n N]] [-r] [DICT]\n";

/// Ends the run with status 2 after what is wrong with the command line and
/// the usage line.
[[noreturn]] void fail_with_usage(const std::string &what) {
    advise({what});
    end_run(usage_status, stderr, usage_line);
}

[[noreturn]] void end_with_help() {
    end_run(EXIT_SUCCESS, stdout,
            std::string(usage_line) +
                "Tests DICT.kvin against DICT (vocab when none is named), then tells where\n"
                "DICT is not EUC-JP text.\n"
                "  -l       list the index: slot, position and the 20 bytes of text at each\n"
                "  -f WORD  print the lines of DICT that hold an indexed word beginning with\n"
                "           WORD, after their line numbers, those whose headword it is first\n"
                "  -n N     with -f: print at most N lines\n"
                "  -r       with -f or -l: take WORD and print the text as bytes, unconverted\n"
                "  -e       only tell where DICT is not EUC-JP text\n"
                "  -h, --help  print this help\n"
                "  --version   print the version\n"
                "  --          end the options: DICT may begin with -\n");
}

[[noreturn]] void end_with_version() {
    end_run(EXIT_SUCCESS, stdout, "rarevad-check " RAREVAD_VERSION "\n");
}

/// Only one of -l, -f and -e may be given.
void choose(check_options &options, check_mode mode, char letter) {
    if (options.mode != check_mode::check && options.mode_letter != letter)
        fail_with_usage(std::string("-") + options.mode_letter + " and -" + letter +
                        " cannot be given together");
    options.mode = mode;
    options.mode_letter = letter;
}

/// The N of -n: a whole number of lines from 1.
std::uint64_t line_limit(std::string_view text) {
    std::uint64_t lines = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), lines);
    if (error != std::errc() || end != text.data() + text.size() || lines == 0)
        fail_with_usage("-n takes a number of lines from 1 on, not \"" + std::string(text) + "\"");
    return lines;
}

/// Reads the letters of one argument that begins with "-", as getopt does:
/// several may stand together, and the value of -f or -n is the rest of the
/// argument or else the next one.
void read_letters(check_options &options, int argc, char **argv, int &i) {
    std::string_view arg = argv[i];
    for (std::size_t k = 1; k < arg.size(); ++k) {
        char letter = arg[k];
        switch (letter) {
        case 'h':
            end_with_help();
        case 'l':
            choose(options, check_mode::list, letter);
            continue;
        case 'e':
            choose(options, check_mode::encoding, letter);
            continue;
        case 'r':
            options.raw = true;
            continue;
        case 'f':
        case 'n':
            break;
        default:
            fail_with_usage(std::string("unknown option -") + letter);
        }
        int at = i;
        std::size_t offset = k + 1;
        if (offset == arg.size()) {
            if (i + 1 == argc)
                fail_with_usage(letter == 'f' ? "-f needs the word to look up"
                                              : "-n needs the number of lines");
            at = ++i;
            offset = 0;
        }
        std::string_view value = std::string_view(argv[at]).substr(offset);
        if (letter == 'f') {
            choose(options, check_mode::find, letter);
            options.word = value;
            options.word_argument = at;
            options.word_offset = offset;
        } else {
            options.most_lines = line_limit(value);
            options.limited = true;
        }
        return;
    }
}

} // namespace

[[noreturn]] void fail_refusing_word(const std::vector<std::string> &why) {
    end_run(usage_status, stderr, "", why);
}

std::string check_command_naming(const check_options &options, const std::string &dictionary) {
    std::string command = program_word("rarevad-check");
    for (std::size_t i = 0; i < options.arguments.size(); ++i) {
        command.push_back(' ');
        command.append(static_cast<int>(i) + 1 == options.dictionary_argument
                           ? command_word(dictionary)
                           : shell_word(options.arguments[i]));
    }
    if (!options.named)
        command.append(" ").append(command_word(dictionary));
    return command;
}

check_options parse_options(int argc, char **argv) {
    check_options options;
    options.arguments.assign(argv + 1, argv + argc);
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_ended || arg == "-" || !arg.starts_with('-')) {
            if (options.named)
                fail_with_usage("one dictionary at a time: " + options.dictionary + " and " +
                                std::string(arg) + " are named");
            options.dictionary = arg;
            options.named = true;
            options.dictionary_argument = i;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--help") {
            end_with_help();
        } else if (arg == "--version") {
            end_with_version();
        } else if (arg.starts_with("--")) {
            fail_with_usage("unknown option " + std::string(arg));
        } else {
            read_letters(options, argc, argv, i);
        }
    }
    if (options.raw && options.mode != check_mode::find && options.mode != check_mode::list)
        fail_with_usage("-r goes with -f or -l");
    if (options.limited && options.mode != check_mode::find)
        fail_with_usage("-n goes with -f");
    return options;
}
