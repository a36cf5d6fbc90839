// The form of a whole file that is not EUC-JP text, judged from what the
// encoding check counted: compressed data by its first bytes, the index of
// the file beside it, UTF-32 and UTF-16 by their zero bytes or mark,
// ISO-2022-JP by the text its escapes frame, UTF-8 by most of its Japanese,
// binary data by its control bytes; and the command that converts each.
#include "stages/encoding_report.h"

#include "stages/rarevad.h"
#include "stages/shell_words.h"

#include <cstdint>
#include <string>

namespace encoding {

namespace {

constexpr compressed_form compressed_forms[] = {
    {std::string_view("\x1F\x8B", 2), "gzip", "zcat"},
    {std::string_view("BZh", 3), "bzip2", "bzcat"},
    {std::string_view("\xFD"
                      "7zXZ\0",
                      6),
     "xz", "xzcat"},
    {std::string_view("\x28\xB5\x2F\xFD", 4), "zstd", "zstdcat"},
};

} // namespace

const compressed_form *compression_of(const unsigned char *bytes, std::size_t count) {
    std::string_view start(reinterpret_cast<const char *>(bytes), count);
    for (const compressed_form &form : compressed_forms) {
        if (start.starts_with(form.magic))
            return &form;
    }
    return nullptr;
}

namespace {

/// The name iconv knows the text's form of UTF-16 by, or "" when the text
/// does not look like UTF-16: it begins with the byte order mark, or its
/// zero bytes (the high bytes of its ASCII characters) stand almost all at
/// even offsets (big-endian) or at odd ones (little-endian), and often.
std::string utf16_form(const encoding_report &report) {
    if (report.byte_order_mark != nullptr && std::string_view(report.byte_order_mark) == "UTF-16")
        return "UTF-16";
    constexpr std::uint64_t fewest_zeros = 8;
    const std::uint64_t zeros_at[2] = {report.zeros[0] + report.zeros[2],
                                       report.zeros[1] + report.zeros[3]};
    for (int odd = 0; odd < 2; ++odd) {
        std::uint64_t zeros = zeros_at[odd];
        if (zeros >= fewest_zeros && zeros * 16 >= report.bytes && zeros_at[1 - odd] * 4 <= zeros)
            return odd == 1 ? "UTF-16LE" : "UTF-16BE";
    }
    return "";
}

/// The same for UTF-32: the mark, or the two high bytes of every word zero
/// almost everywhere (no character of Japanese text lies past U+FFFF), the
/// last two of each word where it is little-endian, the first two where
/// big-endian.
std::string utf32_form(const encoding_report &report) {
    if (report.byte_order_mark != nullptr && std::string_view(report.byte_order_mark) == "UTF-32")
        return "UTF-32";
    std::uint64_t words = report.bytes / 4;
    auto mostly_zero = [&](int offset) { return report.zeros[offset] * 10 >= words * 9; };
    if (words < 2)
        return "";
    if (mostly_zero(2) && mostly_zero(3))
        return "UTF-32LE";
    if (mostly_zero(0) && mostly_zero(1))
        return "UTF-32BE";
    return "";
}

/// Whether the escapes of ISO-2022-JP frame more text than the high-bit
/// bytes hold: then the file's Japanese is JIS, not EUC-JP with a stray
/// escape.
bool mostly_jis(const encoding_report &report) {
    constexpr std::uint64_t fewest_framed = 2;
    return report.jis_framed >= fewest_framed && report.jis_framed > report.high_bytes;
}

std::string conversion(const std::string &name, const std::string &from) {
    return dict_name + " looks like " + name + ": convert it with iconv -f " + from +
           " -t EUC-JP\n";
}

} // namespace

/// Whether one byte in ten or more is a control byte that text has no use
/// for: binary data, not text in any character set.
bool binary(const encoding_report &report) {
    constexpr std::uint64_t fewest_controls = 8;
    return report.controls >= fewest_controls && report.controls * 10 >= report.bytes;
}

/// UTF-8 text for most of the Japanese means a file in the wrong character
/// set, not a few damaged bytes.
bool mostly_utf8(const encoding_report &report) {
    return report.utf8_places * 2 > report.runs;
}

/// The summary line: what the places together suggest.
std::string summary(const encoding_report &report) {
    // A file in another character set, not a few damaged bytes: UTF-16 has
    // zero bytes and high-bit bytes alike, ISO-2022-JP only its escapes, and
    // UTF-8 holds most of the Japanese.
    if (report.compressed != nullptr) {
        return dict_name + " is " + report.compressed->name +
               "-compressed data, not text: uncompress it first with " +
               report.compressed->uncompress + "\n";
    }
    if (!report.index_of.empty()) {
        return dict_name + " is the index of " + report.index_of +
               ", not a dictionary: " + program_word("rarevad-check") + " " +
               command_word(report.index_of) + " checks it\n";
    }
    std::string utf32 = utf32_form(report);
    if (!utf32.empty())
        return conversion("UTF-32", utf32);
    std::string utf16 = utf16_form(report);
    if (!utf16.empty())
        return conversion("UTF-16", utf16);
    if (mostly_jis(report))
        return conversion("ISO-2022-JP (JIS)", "ISO-2022-JP");
    if (mostly_utf8(report))
        return conversion("UTF-8", "UTF-8");
    if (binary(report)) {
        return dict_name + " is binary data, not text: " + std::to_string(report.controls) +
               " of its " + (report.partial ? "first " : "") + std::to_string(report.bytes) +
               " bytes are control bytes, which text has few of\n";
    }
    std::uint64_t nuls = report.zeros[0] + report.zeros[1] + report.zeros[2] + report.zeros[3];
    std::string in_places =
        " in " + std::to_string(report.places) + (report.places == 1 ? " place" : " places") +
        (report.partial ? " of its first " + std::to_string(report.bytes) + " bytes" : "");
    if (nuls == report.places) {
        return dict_name + " holds NUL bytes" + in_places +
               ", which EUC-JP text never has: remove them with tr -d '\\000'\n";
    }
    std::string holding_nuls =
        nuls == 0 ? "" : ", and holds NUL bytes in " + std::to_string(nuls) + " of them";
    return dict_name + " is not EUC-JP text" + in_places + holding_nuls + "\n";
}

} // namespace encoding
