// The dictionary text buffer: the whole file in one heap block, framed by a
// newline on each side so that every word has a separator before and after
// it, and followed by zero bytes that the 20-byte keys near the end read.
#include "platform/file_read.h"
#include "platform/machine.h"
#include "stages/advice.h"
#include "stages/rarevad.h"

#include <cstdlib>
#include <cstring>

std::string dict_name = default_dict_name;
source_file dict_source;
unsigned char *dict_text = nullptr;
std::uint32_t text_length = 0;

namespace {

constexpr std::uint64_t largest_position = 0xFFFFFFFFu;

[[noreturn]] void fail_dictionary_open(const std::string &reason) {
    fail(stdout, "\nCannot open dictionary file\n", dictionary_open_advice(reason));
}

/// Opens the dictionary in its directory, which the first open walks and
/// keeps: the index goes into the directory of the file that was read.
std::FILE *open_dictionary(std::uint64_t &size) {
    regular_file dictionary = dict_source.open(dict_name);
    if (dictionary.file == nullptr)
        fail_dictionary_open(dictionary.failure);
    size = dictionary.size;
    return dictionary.file;
}

} // namespace

std::uint32_t measure_dictionary() {
    std::uint64_t size = 0;
    std::FILE *file = open_dictionary(size);
    std::fclose(file);
    check_index_name();
    if (size + dict_padding > largest_position) {
        fail(stdout, "\nDictionary file too large\n",
             {dict_name + " has " + std::to_string(size) + " bytes; positions of 32 bits reach " +
              std::to_string(largest_position - dict_padding) +
              ": split it into smaller dictionaries"});
    }
    return static_cast<std::uint32_t>(size);
}

void load_dictionary(std::uint32_t size) {
    run_threads one(1);
    load_dictionary(size, one);
}

void load_dictionary(std::uint32_t size, run_threads &threads) {
    std::uint64_t current_size = 0;
    std::FILE *file = open_dictionary(current_size);
    dict_text = static_cast<unsigned char *>(std::malloc(std::size_t{size} + dict_padding));
    if (dict_text == nullptr) {
        std::fclose(file);
        fail(stderr, "malloc() for dictionary failed.\n");
    }
    prefer_large_pages(dict_text, std::size_t{size} + dict_padding);
    // A large file is read in parts on all cores: the copy from the system's
    // cache and the buffer's first touch of its pages are most of a load.
    read_result read = read_from_start(file, dict_text + 1, size, threads);
    std::size_t got = read.got;
    std::string reason =
        read.error != 0 ? std::strerror(read.error) : "it shrank while it was read";
    std::fclose(file);
    // Indexing bytes that were never read would put garbage into the index.
    if (got != size) {
        fail(stdout, "\nCannot read dictionary file\n",
             {"cannot read " + dict_name + ": " + reason + " (" + std::to_string(got) + " of " +
              std::to_string(size) + " bytes read)"});
    }
    text_length = size + 1;
    dict_text[0] = '\n';
    dict_text[text_length] = '\n';
    std::memset(dict_text + text_length + 1, 0, dict_padding - 2);
}
