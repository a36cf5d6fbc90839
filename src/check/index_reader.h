// An index file read one word at a time, at its slot, so that a search reads
// only the entries it compares rather than the whole file.
#pragma once

#include "check/check.h"

#include <cstdint>
#include <cstdio>

/// What stops a lookup where it cannot go on: the index cannot be read, a
/// slot holds a position outside the loaded text, or the lines found cannot
/// be written. The verdict says which.
struct lookup_stopped {
    verdict problem;
};

/// An index file that open_index opened, held open for reading. Every
/// failure to read it throws lookup_stopped, with the check's own verdicts.
class index_reader {
  public:
    /// Takes over index, open and of a length fit for an index.
    explicit index_reader(opened_index index);

    /// The entries after the header word.
    std::uint64_t entry_count() const { return entry_count_; }
    /// The header word; throws lookup_stopped when it cannot be read.
    std::uint32_t header() { return word(0); }
    /// The position in slot, from 1 to entry_count; throws lookup_stopped
    /// when it cannot be read or lies outside the loaded text.
    std::uint32_t position(std::uint64_t slot);
    /// The words read from the file so far.
    std::uint64_t words_read() const { return words_read_; }

  private:
    std::uint32_t word(std::uint64_t slot);

    index_file file_;
    std::uint64_t entry_count_ = 0;
    std::uint64_t words_read_ = 0;
};
