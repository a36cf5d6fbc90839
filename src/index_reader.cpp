// Reading single words of an index file: a little-endian 32-bit header word,
// then one word a slot, each a text position.
#include "index_reader.h"

#include "rarevad.h"

namespace {

constexpr std::uint64_t bytes_per_word = 4;

[[noreturn]] void index_problem(const std::string &message) {
    fail(stderr, "rarevad-check: " + message + "\n");
}

} // namespace

index_reader::index_reader() {
    std::uint64_t length = 0;
    file_ = open_regular_file(index_name, length);
    if (file_ == nullptr)
        index_problem("cannot open " + index_name);
    if (length == 0 || length % bytes_per_word != 0) {
        std::fclose(file_);
        index_problem(index_name + ": length " + std::to_string(length) +
                      " is not a positive multiple of 4");
    }
    entry_count_ = length / bytes_per_word - 1;
}

index_reader::~index_reader() {
    std::fclose(file_);
}

std::uint32_t index_reader::word(std::uint64_t slot) {
    unsigned char b[bytes_per_word];
    if (!seek_file(file_, slot * bytes_per_word) || std::fread(b, 1, sizeof b, file_) != sizeof b)
        index_problem("cannot read " + index_name);
    ++words_read_;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void index_reader::check_header() {
    std::uint32_t header = word(0);
    std::uint32_t size = text_length - 1;
    if (header != std::uint64_t{text_length} + header_bias) {
        index_problem("stale index: " + index_name + " was built for a dictionary of " +
                      std::to_string(std::int64_t{header} - 1 - header_bias) + " bytes, and " +
                      dict_name + " has " + std::to_string(size));
    }
}

std::uint32_t index_reader::position(std::uint64_t slot) {
    std::uint32_t position = word(slot);
    // Every entry lies inside the text, and a word that the trailing newline
    // ends is at least one byte long.
    if (position < 1 || std::uint64_t{position} + 2 > text_length) {
        index_problem("slot " + std::to_string(slot) + " holds position " +
                      std::to_string(position) + ", outside the text (1 to " +
                      std::to_string(std::int64_t(text_length) - 2) + ")");
    }
    return position;
}
