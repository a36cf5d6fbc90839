// Where a dictionary is not EUC-JP text: advice that follows the check's
// verdict, and the check of its own that -e runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The bytes of the EUC-JP character that lead begins: one for ASCII, three
/// for the supplementary kanji (0x8F), two for any other high-bit byte.
std::size_t euc_jp_length(unsigned char lead);

/// What is wrong with text read as EUC-JP: its first broken character,
/// or "" when it is EUC-JP through and through.
std::string euc_jp_problem(std::string_view text);

/// Where the file name of size bytes, whose first 32-bit word is
/// first_word, is the index of the file beside it (its name ends in ".kvin"
/// and first_word is that file's size plus 15): that file's name; else "".
std::string indexed_file(const std::string &name, std::uint64_t size, std::uint32_t first_word);

/// Where the loaded dictionary is the index of the file beside it (its name
/// ends in ".kvin" and its first word is that file's size plus 15): that
/// file's name; else "".
std::string indexed_dictionary();

/// The report on the loaded dictionary as lines for standard error: its
/// first places and a summary naming dict_name; empty when it is clean.
std::string encoding_advice();

/// What the loaded dictionary's text is, for the advice of a run.
struct encoding_verdict {
    /// The first place where the text is not EUC-JP, as "line L, byte B:
    /// what is there"; empty where it all is.
    std::string first_place;
    /// Whether most of its Japanese text is UTF-8 instead.
    bool utf8 = false;
    /// What the places together suggest, as the check's summary line says
    /// it (without its newline); empty where the text is all EUC-JP.
    std::string summary;
    /// Where the file is compressed data: the compression's name and the
    /// command that uncompresses it ("gzip", "zcat"); else both empty.
    std::string compressed;
    std::string uncompress;
};

/// The verdict on the first bytes of the loaded dictionary: at least
/// at_least of them (all when 0), and on to the end of the character there.
encoding_verdict judge_encoding(std::size_t at_least);
