// Where a dictionary is not EUC-JP text: advice that follows the check's
// verdict, and the check of its own that -e runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// One place where the text is not EUC-JP: line and column count from 1,
/// the column in bytes.
struct encoding_place {
    std::uint64_t line;
    std::uint64_t column;
    std::string problem;
};

struct encoding_report {
    /// The first places found, at most shown_places of them.
    std::vector<encoding_place> first;
    /// All the places, and those of them that are UTF-8 text.
    std::uint64_t places = 0;
    std::uint64_t utf8_places = 0;
    /// The runs of high-bit bytes (Japanese text in either character set).
    std::uint64_t runs = 0;
};

inline constexpr std::size_t shown_places = 5;

/// The bytes of the EUC-JP character that lead begins: one for ASCII, three
/// for the supplementary kanji (0x8F), two for any other high-bit byte.
std::size_t euc_jp_length(unsigned char lead);

/// Where count bytes of text are not EUC-JP.
encoding_report check_encoding(const unsigned char *bytes, std::size_t count);

/// The report on the loaded dictionary as lines for standard error: its
/// first places and a summary naming dict_name; empty when it is clean.
std::string encoding_advice();

/// rarevad-check -e: loads the dictionary and prints its advice; returns 1
/// when there is any, 0 when the text is all EUC-JP.
int run_encoding_check();
