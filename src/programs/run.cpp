// The run sequence: the banner, the one command-line argument that matters,
// then the indexing with a progress line between its phases, and the write.
#include "platform/terminal.h"
#include "programs/indexing.h"
#include "stages/advice.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"
#include "stages/shell_words.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void print_banner() {
    std::fputs("\nRAREVAD V2.0 Index Table Generator for KORVEN. \n", stdout);
    std::fputs("      Builds the search index of an EUC-JP dictionary file.\n", stdout);
}

void print_help() {
    std::fputs("\nThere are two command-line options:\n", stdout);
    std::fputs("  -h  this display\n", stdout);
    std::fputs("  filename - file to be indexed\n\n", stdout);
}

/// What --help prints after the three lines of -h: the options those lines
/// do not name, the default dictionary, and the companion.
void print_long_help() {
    std::fputs("More options, each before the file:\n"
               "  --grow filename  index it in a table that grows as it needs, for a\n"
               "                   dictionary denser in entries than 3 for every 16 bytes\n"
               "                   (an SKK dictionary, say)\n"
               "  --version        print the version\n"
               "With no file named, the dictionary is vocab in the current directory.\n"
               "The index is written beside the dictionary, as filename.kvin.\n"
               "rarevad-check filename tests filename.kvin against it; -l lists the index,\n"
               "-f WORD looks a word up (rarevad-check --help).\n",
               stdout);
}

/// The index always lies beside the dictionary.
void take_file_names(const char *argument) {
    dict_name = argument;
    index_name = index_name_for(dict_name);
    std::printf("Commandline request to use files %s and %s \n", dict_name.c_str(),
                index_name.c_str());
}

/// The run's own command as advice gives it: rarevad, with --grow where it
/// was given, and the dictionary where one was named.
std::string own_command() {
    if (dict_name == default_dict_name && !table_grows)
        return program_word("rarevad");
    return indexing_command(dict_name, table_grows);
}

/// The progress lines between the phases of the indexing.
class announcements : public indexing_observer {
  public:
    using indexing_observer::indexing_observer;

  private:
    void loading(std::uint32_t) override {
        std::fputs("\nWARNING!!  This program may take a long time to run .....\n", stdout);
        std::fputs("\nLoading Dictionary file.  Please wait.....\n\n", stdout);
    }
    void loaded() override {
        std::printf("Dictionary size: %lu bytes.\n", static_cast<unsigned long>(text_length));
    }
    bool scanning() override {
        std::fputs("Parsing.... \n", stdout);
        return true;
    }
    void sorting() override {
        std::printf("Index entries: %lu  \nSorting (this is slow)......\n",
                    static_cast<unsigned long>(entry_count));
    }
};

/// At exit, however the run ends: a transcript that standard output could
/// not take whole is named on standard error, where that can still be
/// written.
void name_a_cut_transcript() {
    std::optional<std::string> failure = standard_output_failure();
    if (!failure)
        return;
    advise({"the transcript could not be written whole to standard output" +
            (failure->empty() ? "" : ": " + *failure) + "; the run went on to its end"});
}

} // namespace

int run_rarevad(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("rarevad " RAREVAD_VERSION "\n", stdout);
        return EXIT_SUCCESS;
    }
    // --grow before the file: the run is the same, with a table that grows.
    if (argc > 1 && std::strcmp(argv[1], "--grow") == 0) {
        table_grows = true;
        --argc;
        ++argv;
    }
    print_banner();
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print_help();
        // The three lines of -h stay as they are; --help goes on after them.
        if (argv[1][1] == '-')
            print_long_help();
        return EXIT_SUCCESS;
    }
    // The transcript is not the run's work: a reader that has gone, a full
    // disk or a closed descriptor takes nothing from the index.
    outlive_failed_output();
    std::atexit(name_a_cut_transcript);
    if (argc > 1) {
        take_file_names(argv[1]);
        advise(ignored_arguments_advice(argc, argv));
    }
    announcements announced(own_command());
    run_threads threads;
    index_output output;
    index_text(announced, threads, &output);
    std::fputs("Sorted\nWriting index file ....\n", stdout);
    int status = write_index(output);
    advise(encoding_warning());
    advise(unended_word_advice());
    // The run ends here as a failure ends it, through exit: the threads,
    // asleep since the sort, end with the process, where returning would
    // first wake and join each (0.35-0.56 ms of a small dictionary's run).
    std::exit(status);
}
