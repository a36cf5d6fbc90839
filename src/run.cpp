// The run sequence: the banner, the one command-line argument that matters,
// then every phase once, in order, with a progress line between phases.
#include "rarevad.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned thread_count = 1;
std::size_t sort_allowance = 0;

/// A run may take at most four times the dictionary's size and 16 MB: the
/// text and the table take 1.75 times the size, the sort 2.25 times and
/// 12 MB, and the process itself (its code, the threads' stacks, small
/// tables) the rest.
constexpr std::uint64_t fixed_allowance = 12u << 20;

std::size_t allowance_for(std::uint32_t size) {
    std::uint64_t allowance = std::uint64_t{size} * 9 / 4 + fixed_allowance;
    return static_cast<std::size_t>(std::min<std::uint64_t>(allowance, SIZE_MAX));
}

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

/// The index always lies beside the dictionary: its whole name plus ".kvin".
void take_file_names(const char *argument) {
    dict_name = argument;
    index_name = dict_name + ".kvin";
    std::printf("Commandline request to use files %s and %s \n", dict_name.c_str(),
                index_name.c_str());
}

} // namespace

int run_rarevad(int argc, char **argv) {
    print_banner();
    if (argc > 1) {
        if (std::strcmp(argv[1], "-h") == 0) {
            print_help();
            return EXIT_SUCCESS;
        }
        take_file_names(argv[1]);
    }
    read_config();
    std::uint32_t size = measure_dictionary();
    std::fputs("\nWARNING!!  This program may take a long time to run .....\n", stdout);
    std::fputs("\nLoading Dictionary file.  Please wait.....\n\n", stdout);
    load_dictionary(size);
    std::printf("Dictionary size: %lu bytes.\n", static_cast<unsigned long>(text_length));
    allocate_index_table();
    thread_count = usable_cores();
    sort_allowance = allowance_for(size);
    std::fputs("Parsing.... \n", stdout);
    scan_words();
    std::printf("Index entries: %lu  \nSorting (this is slow)......\n",
                static_cast<unsigned long>(entry_count));
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    std::fputs("Sorted\nWriting index file ....\n", stdout);
    return write_index();
}
