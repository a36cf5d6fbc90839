// The run sequence: the banner, the one command-line argument that matters,
// then every phase once, in order, with a progress line between phases.
#include "rarevad.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

unsigned thread_count = 1;
std::size_t sort_allowance = 0;

/// A run may take at most four times the dictionary's size and 16 MB in
/// all: the text, the table's used slots, the sort, and the process itself
/// (its code, the threads' stacks, small tables), for which this much is
/// kept out of the sort's share.
constexpr std::uint64_t peak_beyond_size = 16u << 20;
constexpr std::uint64_t process_reserve = 4u << 20;

std::size_t allowance_for(std::uint32_t size, std::uint32_t entries) {
    std::uint64_t peak = std::uint64_t{size} * 4 + peak_beyond_size;
    std::uint64_t taken = std::uint64_t{size} + dict_padding +
                          (std::uint64_t{entries} + 1) * sizeof(std::uint32_t) + process_reserve;
    std::uint64_t allowance = peak > taken ? peak - taken : 0;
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
    std::fputs("Parsing.... \n", stdout);
    scan_words();
    sort_allowance = allowance_for(size, entry_count);
    std::printf("Index entries: %lu  \nSorting (this is slow)......\n",
                static_cast<unsigned long>(entry_count));
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    std::fputs("Sorted\nWriting index file ....\n", stdout);
    return write_index();
}
