// Reading single words of an index file: a little-endian 32-bit header word,
// then one word a slot, each a text position.
#include "check/index_reader.h"

#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <utility>

index_reader::index_reader(opened_index index)
    : file_(std::move(index.file)), entry_count_(index.length / index_word_bytes - 1) {}

std::uint32_t index_reader::word(std::uint64_t slot) {
    unsigned char b[index_word_bytes];
    if (!seek_file(file_.get(), slot * index_word_bytes) ||
        std::fread(b, 1, sizeof b, file_.get()) != sizeof b)
        throw lookup_stopped{{verdict_kind::failure, "cannot read " + index_name}};
    ++words_read_;
    return read_index_word(b);
}

std::uint32_t index_reader::position(std::uint64_t slot) {
    std::uint32_t position = word(slot);
    if (!inside_text(position))
        throw lookup_stopped{outside_problem(slot, position)};
    return position;
}
