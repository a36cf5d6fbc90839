// rarevad-check's command line: its options, and the run of the one check
// they choose: the comparison of an index with its dictionary, the listing of
// an index, a lookup (-f) or the dictionary's character set alone (-e).
#include "check.h"
#include "encoding_check.h"
#include "find.h"
#include "index_format.h"
#include "rarevad.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace {

constexpr int usage_status = 2;

constexpr const char *usage_line = "usage: rarevad-check [-l | -e | [-r] -f WORD] [DICT]\n";

[[noreturn]] void usage() {
    std::fputs(usage_line, stderr);
    std::exit(usage_status);
}

[[noreturn]] void help() {
    std::fputs(usage_line, stdout);
    std::fputs("Tests DICT.kvin against DICT (vocab when none is named), then tells where\n"
               "DICT is not EUC-JP text.\n"
               "  -l       list the index: slot, position and the 20 bytes of text at each\n"
               "  -f WORD  print the lines of DICT that hold an indexed word beginning with\n"
               "           WORD, after their line numbers\n"
               "  -r       with -f: take WORD and print the lines as bytes, unconverted\n"
               "  -e       only tell where DICT is not EUC-JP text\n"
               "  -h       print this help\n",
               stdout);
    std::exit(EXIT_SUCCESS);
}

enum class check_mode { check, list, find, encoding };

struct check_options {
    check_mode mode = check_mode::check;
    std::string word;
    int word_argument = 0;
    bool raw = false;
};

/// Only one of -l, -f and -e may be given.
void choose(check_options &options, check_mode mode) {
    if (options.mode != check_mode::check)
        usage();
    options.mode = mode;
}

/// Reads the options; the one file named becomes dict_name.
check_options parse_options(int argc, char **argv) {
    check_options options;
    bool options_ended = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_ended || !arg.starts_with('-')) {
            if (++files > 1)
                usage();
            dict_name = arg;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h") {
            help();
        } else if (arg == "-l") {
            choose(options, check_mode::list);
        } else if (arg == "-e") {
            choose(options, check_mode::encoding);
        } else if (arg == "-r") {
            options.raw = true;
        } else if (arg == "-f") {
            choose(options, check_mode::find);
            if (++i == argc)
                usage();
            options.word = argv[i];
            options.word_argument = i;
        } else {
            usage();
        }
    }
    if (options.raw && options.mode != check_mode::find)
        usage();
    return options;
}

/// Set once the check has read the dictionary: each verdict from then on is
/// followed by the advice on the dictionary's character set.
bool advise_on_encoding = false;

[[noreturn]] void finding(const std::string &message) {
    fail(stderr, "rarevad-check: " + message + "\n" +
                     (advise_on_encoding ? encoding_advice() : std::string()));
}

/// The stream that was written to must have taken every byte.
void finish_output(std::FILE *out) {
    if (std::fflush(out) != 0 || std::ferror(out))
        finding("cannot write the output");
}

} // namespace

int run_check(int argc, char **argv) {
    check_options options = parse_options(argc, argv);
    index_name = index_name_for(dict_name);
    if (options.mode == check_mode::find)
        return run_find(options.word, options.word_argument, options.raw);
    if (options.mode == check_mode::encoding)
        return run_encoding_check();
    bool listing = options.mode == check_mode::list;
    try {
        std::uint64_t length = 0;
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> index(
            open_regular_file(index_name, length), std::fclose);
        if (index == nullptr)
            finding("cannot open " + index_name);
        std::string problem = length_problem(length);
        if (!problem.empty())
            finding(problem);
        read_config();
        std::uint32_t size = measure_dictionary();
        load_dictionary(size);
        if (listing) {
            problem = list_index(index.get(), length, stdout);
        } else {
            advise_on_encoding = true;
            allocate_index_table();
            problem = check_index(index.get(), length);
        }
        if (!problem.empty())
            finding(problem);
    } catch (const std::bad_alloc &) {
        finding(check_out_of_memory);
    }
    if (listing) {
        finish_output(stdout);
        return EXIT_SUCCESS;
    }
    std::printf("%s matches %s: %lu entries\n", index_name.c_str(), dict_name.c_str(),
                static_cast<unsigned long>(entry_count));
    // The verdict first, also where both streams go to one pipe.
    finish_output(stdout);
    std::fputs(encoding_advice().c_str(), stderr);
    return EXIT_SUCCESS;
}
