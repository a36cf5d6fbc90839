// The run sequence: the banner, the one command-line argument that matters,
// then the indexing with a progress line between its phases, and the write.
#include "programs/indexing.h"
#include "stages/advice.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

/// What --help tells beyond the three lines of -h, as advice: the options
/// those lines do not name, the default dictionary, and the companion.
std::vector<std::string> long_help() {
    return {"--grow FILE   index FILE in a table that grows as it needs, for a dictionary that "
            "gives more entries than 3 for every 16 bytes (an SKK dictionary, say)",
            "--version     print the version",
            "with no file named, the dictionary is " + std::string(default_dict_name) +
                " in the current directory; its index is written beside it, as FILE.kvin",
            "rarevad-check FILE tests FILE.kvin against FILE, -l lists it and -f WORD looks a "
            "word up (rarevad-check --help)"};
}

/// The index always lies beside the dictionary.
void take_file_names(const char *argument) {
    dict_name = argument;
    index_name = index_name_for(dict_name);
    std::printf("Commandline request to use files %s and %s \n", dict_name.c_str(),
                index_name.c_str());
}

/// The progress lines between the phases of the indexing.
class announcements : public indexing_observer {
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
    if (argc > 1) {
        if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
            print_help();
            // The three lines stay as they are; the rest goes beside them.
            if (argv[1][1] == '-')
                advise(long_help());
            return EXIT_SUCCESS;
        }
        take_file_names(argv[1]);
        advise(ignored_arguments_advice(argc, argv));
    }
    announcements announced;
    index_output output;
    index_text(announced, &output);
    std::fputs("Sorted\nWriting index file ....\n", stdout);
    int status = write_index(output);
    advise(encoding_warning());
    return status;
}
