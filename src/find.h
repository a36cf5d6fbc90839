// rarevad-check -f: a word looked up through the index, as a dictionary
// lookup program does it.
#pragma once

#include "index_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The positions of the loaded text whose folded text begins with the folded
/// word, in index order: a binary search for the first entry whose key is
/// not below the word's, then the entries after it while their keys begin
/// with the word. A word longer than a key matches on the key's 20 bytes and
/// then on the rest of its bytes.
std::vector<std::uint32_t> find_entries(index_reader &index, std::string_view word);

/// The starts of the lines of the loaded text that hold positions, each line
/// once, in the order of its first position. Each line is walked once,
/// however many positions it holds; walked grows by the bytes looked at.
std::vector<std::uint32_t> lines_holding(const std::vector<std::uint32_t> &positions,
                                         std::uint64_t &walked);

/// The whole lookup: converts word, argument number argument of the command
/// line, to EUC-JP unless raw, reads the index and the dictionary, and
/// prints each line holding a match once, in index order, after its line
/// number; the lines are converted back unless raw. Returns 0 when something
/// was found and 1 when nothing was; ends the run with status 2 when word
/// cannot be converted, with status 1 when a file cannot be read.
int run_find(const std::string &word, int argument, bool raw);
