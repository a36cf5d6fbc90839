// The run sequence: the banner, the one command-line argument that matters,
// then every phase once, in order, with a progress line between phases.
#include "ordering/ordering.h"
#include "stages/advice.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

/// The index always lies beside the dictionary.
void take_file_names(const char *argument) {
    dict_name = argument;
    index_name = index_name_for(dict_name);
    std::printf("Commandline request to use files %s and %s \n", dict_name.c_str(),
                index_name.c_str());
}

} // namespace

int run_rarevad(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("rarevad " RAREVAD_VERSION "\n", stdout);
        return EXIT_SUCCESS;
    }
    print_banner();
    if (argc > 1) {
        if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
            print_help();
            return EXIT_SUCCESS;
        }
        take_file_names(argv[1]);
        advise(ignored_arguments_advice(argc, argv));
    }
    read_config();
    std::uint32_t size = measure_dictionary();
    std::fputs("\nWARNING!!  This program may take a long time to run .....\n", stdout);
    std::fputs("\nLoading Dictionary file.  Please wait.....\n\n", stdout);
    load_dictionary(size);
    std::printf("Dictionary size: %lu bytes.\n", static_cast<unsigned long>(text_length));
    allocate_index_table();
    thread_count = usable_cores();
    std::fputs("Parsing.... \n", stdout);
    scan_words();
    sort_allowance = allowance_for(size, entry_count);
    std::printf("Index entries: %lu  \nSorting (this is slow)......\n",
                static_cast<unsigned long>(entry_count));
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    std::fputs("Sorted\nWriting index file ....\n", stdout);
    int status = write_index();
    advise(encoding_warning());
    return status;
}
