// What the encoding check finds in a text, as its parts share it: the
// report of the places where the text is not EUC-JP, and the judgement of
// the form the whole file has (encoding_report.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace encoding {

/// A compressed file, known by the bytes it begins with, and the command that
/// writes it out uncompressed.
struct compressed_form {
    std::string_view magic;
    const char *name;
    const char *uncompress;
};

/// One place where the text is not EUC-JP: line and column count from 1,
/// the column in bytes.
struct encoding_place {
    std::uint64_t line;
    std::uint64_t column;
    std::string problem;
};

/// What the text holds where it is not EUC-JP. Only the first few places are
/// kept in full, and everything else is a count, so that the report takes
/// the same little memory whatever the text.
struct encoding_report {
    /// The first places found, at most shown_places of them.
    std::vector<encoding_place> first;
    /// All the places, and those of them that are UTF-8 text.
    std::uint64_t places = 0;
    std::uint64_t utf8_places = 0;
    /// The runs of high-bit bytes (Japanese text in either character set).
    std::uint64_t runs = 0;
    /// The high-bit bytes of those runs.
    std::uint64_t high_bytes = 0;
    /// The bytes that the escapes of ISO-2022-JP frame: from an escape into
    /// a Japanese character set to the escape back, on one line. An escape
    /// into one is open until then, from open_since on.
    std::uint64_t jis_framed = 0;
    bool jis_open = false;
    std::uint64_t open_since = 0;
    /// The zero bytes at each offset of the file modulo 4 (those modulo 2
    /// are the sums of two).
    std::uint64_t zeros[4] = {0, 0, 0, 0};
    /// The control bytes that text has no use for: below 0x20 but tab, line
    /// and page ends and escape; NUL bytes included.
    std::uint64_t controls = 0;
    /// The text's bytes, and the byte order mark it begins with: "UTF-16",
    /// "UTF-32" or none.
    std::uint64_t bytes = 0;
    const char *byte_order_mark = nullptr;
    /// Whether the text judged is only the first bytes of the dictionary.
    bool partial = false;
    /// Where the text is the index of the dictionary beside it: that
    /// dictionary's name; else empty.
    std::string index_of;
    /// What compressed the file, where its first bytes tell; else nullptr.
    const compressed_form *compressed = nullptr;
};

/// The form of compression that a file beginning with count bytes at bytes
/// has; nullptr where it has none.
const compressed_form *compression_of(const unsigned char *bytes, std::size_t count);
/// Whether most of the Japanese text of the report is UTF-8: a file in the
/// wrong character set, not a few damaged bytes.
bool mostly_utf8(const encoding_report &report);
/// Whether one byte in ten or more is a control byte that text has no use
/// for: binary data, not text in any character set.
bool binary(const encoding_report &report);
/// The summary line, with its newline: what the places together suggest.
std::string summary(const encoding_report &report);

} // namespace encoding
