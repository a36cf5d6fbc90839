// rarevad-check -f: a word looked up through the index, as a dictionary
// lookup program does it.
#pragma once

#include "check/index_reader.h"
#include "platform/terminal.h"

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

/// The line starts in the order a lookup of word prints them: first those
/// whose first word (after any blanks) is word, then those whose first word
/// begins with it, then the rest, each group in the order of starts.
std::vector<std::uint32_t> answered_first(std::vector<std::uint32_t> starts, std::string_view word);

/// What a lookup looks for, and how it shows what it finds.
struct lookup_request {
    /// The EUC-JP bytes looked for, and the word as the command line gave it.
    std::string word;
    std::string shown_word;
    /// Converts the lines found; null prints their bytes.
    terminal_text *terminal = nullptr;
    /// The most lines printed; 0 prints all.
    std::uint64_t most_lines = 0;
    /// What the lookup tells after "no entry begins with" where it finds
    /// nothing, before the other advice.
    std::vector<std::string> notes;
    /// The lookup's own command, which the advice on a configuration that
    /// went unread gives after KORVEN=$HOME.
    std::string command;
};

/// The whole lookup through index, whose header ties it to the loaded text:
/// prints each line holding a match once, those that answer the word first
/// (answered_first), else in index order, after its line number (its
/// control bytes as \xHH where standard output is a terminal). Returns
/// 0 when something was found; 1 when nothing was, saying so on standard
/// error, and whether the configuration read keeps the word out.
/// A word of half-width katakana is looked up in its full-width form, and
/// as it is where that finds nothing.
/// Throws lookup_stopped when the index or the output fails.
int run_find(const lookup_request &request, index_reader &index);
