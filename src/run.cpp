// The run sequence: the banner, the one command-line argument that matters,
// then every phase once, in order, with a progress line between phases.
#include "rarevad.h"

#include <cstdlib>
#include <cstring>

std::string dict_name = "vocab";
std::string index_name = "vocab.kvin";

void fail(std::FILE *stream, const std::string &message) {
    std::fputs(message.c_str(), stream);
    std::exit(EXIT_FAILURE);
}

int fold_prefix_compare(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned x = static_cast<unsigned char>(a[i]);
        unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (x < 0x60)
            x |= 0x20;
        if (y < 0x60)
            y |= 0x20;
        if (x != y)
            return 1;
    }
    return 0;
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
    std::fputs("Parsing.... \n", stdout);
    scan_words();
    std::printf("Index entries: %lu  \nSorting (this is slow)......\n",
                static_cast<unsigned long>(entry_count));
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    std::fputs("Sorted\nWriting index file ....\n", stdout);
    return write_index();
}
