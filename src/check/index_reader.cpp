// Reading single words of an index file: a little-endian 32-bit header word,
// then one word a slot, each a text position.
#include "check/index_reader.h"

#include "check/check.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

// Construction needs only the index file; check_header and position judge against the loaded text,
// so the dictionary must be loaded before either is called.
index_reader::index_reader() {
    std::uint64_t length = 0;
    std::string problem;
    file_ = open_index(length, problem);
    if (file_ == nullptr)
        fail_with_problem(problem);
    problem = length_problem(length);
    if (!problem.empty()) {
        std::fclose(file_);
        fail_with_problem(problem);
    }
    // Twelve bytes are three words: the header and two entries. A length of 0, ruled out above,
    // would wrap around here.
    entry_count_ = length / index_word_bytes - 1;
}

index_reader::~index_reader() {
    std::fclose(file_);
}

std::uint32_t index_reader::word(std::uint64_t slot) {
    unsigned char b[index_word_bytes];
    // Slot 0 is the header, so slot 2 starts at byte 8.
    if (!seek_file(file_, slot * index_word_bytes) || std::fread(b, 1, sizeof b, file_) != sizeof b)
        fail_with_problem("cannot read " + index_name);
    ++words_read_;
    return read_index_word(b);
}

void index_reader::check_header() {
    std::string problem = header_problem(word(0));
    if (!problem.empty())
        fail_with_problem(problem, "", mismatch_advice());
}

std::uint32_t index_reader::position(std::uint64_t slot) {
    std::uint32_t position = word(slot);
    // Callers index dict_text with the result unchecked, so a bad position must stop here.
    if (!inside_text(position))
        fail_with_problem(outside_problem(slot, position));
    return position;
}
