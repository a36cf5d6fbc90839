// The tests' text in memory: a dictionary laid out as the loader lays it
// out, the worked example and its index, and the words that describe where
// two index tables first differ. Standard C++ only, so that the fuzz
// targets can use it too.
#pragma once

#include "stages/rarevad.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test {

/// Two kanji, a reading in three hiragana, and two ASCII glosses: 33 bytes
/// whose words give the entries 1, 3, 7, 16 and 28, and fill the table.
inline const std::string worked_example = "\xBB\xEE\xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] "
                                          "/examination/test/\n";
/// The worked example's index file: the header word, then its entries in order.
inline const std::vector<std::uint32_t> worked_index = {48, 16, 28, 7, 3, 1};
/// The worked example with "/abc/the" for its last gloss: 35 bytes, a table
/// of six slots that the five entries before "the" fill.
inline const std::string full_table_example = worked_example.substr(0, 26) + "/abc/the\n";

/// What the run prints on standard output when the table is full.
inline const std::string overflow_message = "Index table overflow. Dictionary too large?\n";

/// Little-endian bytes of words, as an index file holds them.
std::string index_bytes(const std::vector<std::uint32_t> &words);
/// Bytes read back as the little-endian words of an index file; a trailing
/// part of a word is left out.
std::vector<std::uint32_t> index_words(std::string_view bytes);

/// Puts bytes into dict_text as load_dictionary would; no table yet.
void lay_out_text(std::string_view bytes);
/// Puts bytes into dict_text as load_dictionary would, and sizes the table.
void use_text(const std::string &bytes);
/// Replaces exclusion_list with words.
void use_exclusions(const std::vector<std::string> &words);
/// Slots 1 to entry_count, both included.
std::vector<std::uint32_t> entries();

/// A file's bytes framed as dict_text frames them: a newline before, and a
/// newline and the spare zero bytes after, so that position p is byte p - 1.
std::string framed(std::string_view file_bytes);

/// Where two tables of positions into text (framed as dict_text is) first
/// differ, their slots numbered from first_slot: the slot, both positions and
/// the 20 key bytes at each, as rarevad-check words it. Empty when they are
/// equal.
std::string first_difference(std::string_view text, const std::vector<std::uint32_t> &actual,
                             const std::vector<std::uint32_t> &expected, std::uint32_t first_slot);

} // namespace test
