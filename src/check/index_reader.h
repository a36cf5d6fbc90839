// An index file read one word at a time, at its slot, so that a search reads
// only the entries it compares rather than the whole file.
#pragma once

#include <cstdint>
#include <cstdio>

/// The index file index_name, open for reading. Every failure ends the run
/// on standard error with status 1, with the check's own verdicts.
class index_reader {
  public:
    /// Opens index_name; ends the run when it cannot be opened or its length
    /// is no positive multiple of four.
    index_reader();
    ~index_reader();
    index_reader(const index_reader &) = delete;
    index_reader &operator=(const index_reader &) = delete;

    /// The entries after the header word.
    std::uint64_t entry_count() const { return entry_count_; }
    /// Ends the run when the header word does not tie the index to the
    /// loaded dictionary (a stale index).
    void check_header();
    /// The position in slot, from 1 to entry_count; ends the run when it
    /// cannot be read or lies outside the loaded text.
    std::uint32_t position(std::uint64_t slot);
    /// The words read from the file so far.
    std::uint64_t words_read() const { return words_read_; }

  private:
    std::uint32_t word(std::uint64_t slot);

    std::FILE *file_ = nullptr;
    std::uint64_t entry_count_ = 0;
    std::uint64_t words_read_ = 0;
};
