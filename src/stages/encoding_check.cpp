// EUC-JP text is ASCII bytes and characters of two high-bit bytes: a row
// byte 0xA1 to 0xFE and a cell byte 0xA1 to 0xFE. The kanji and kana of the
// JIS X 0208 set lie in rows 0xA1 to 0xA8 and 0xB0 to 0xF4; 0x8E before a
// byte 0xA1 to 0xDF is a half-width katakana, 0x8F before two bytes 0xA1 to
// 0xFE a supplementary kanji. A UTF-8 file shows its Japanese as three-byte
// sequences instead: a lead byte 0xE0 to 0xEF and two continuation bytes
// 0x80 to 0xBF. Both kinds keep every byte of a character at 0x80 or above,
// so the text is judged one run of high-bit bytes at a time. Two other forms
// hide among the bytes below 0x80: ISO-2022-JP (JIS) writes its Japanese in
// 7-bit bytes between escapes (ESC $ B into JIS X 0208, ESC ( B back to
// ASCII), UTF-16 gives every ASCII character a zero byte, which no EUC-JP
// text holds, and UTF-32 two zero bytes or three in every four-byte word.
// A stray escape alone makes no JIS file: its escapes must frame more text
// than the high-bit bytes hold. The tool's own index, given where the
// dictionary belongs, and other binary data are named as such.
#include "stages/encoding_check.h"

#include "stages/advice.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace {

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
struct compressed_form;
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

/// A compressed file, known by the bytes it begins with, and the command that
/// writes it out uncompressed.
struct compressed_form {
    std::string_view magic;
    const char *name;
    const char *uncompress;
};

constexpr compressed_form compressed_forms[] = {
    {std::string_view("\x1F\x8B", 2), "gzip", "zcat"},
    {std::string_view("BZh", 3), "bzip2", "bzcat"},
    {std::string_view("\xFD"
                      "7zXZ\0",
                      6),
     "xz", "xzcat"},
    {std::string_view("\x28\xB5\x2F\xFD", 4), "zstd", "zstdcat"},
};

const compressed_form *compression_of(const unsigned char *bytes, std::size_t count) {
    std::string_view start(reinterpret_cast<const char *>(bytes), count);
    for (const compressed_form &form : compressed_forms) {
        if (start.starts_with(form.magic))
            return &form;
    }
    return nullptr;
}

constexpr std::size_t shown_places = 5;

constexpr unsigned char high_bit = 0x80;
constexpr unsigned char half_width_prefix = 0x8E;
constexpr unsigned char supplementary_prefix = 0x8F;
constexpr unsigned char escape = 0x1B;

bool is_euc_byte(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

bool is_half_width_katakana(unsigned char b) {
    return b >= 0xA1 && b <= 0xDF;
}

bool is_jis_row(unsigned char b) {
    return (b >= 0xA1 && b <= 0xA8) || (b >= 0xB0 && b <= 0xF4);
}

bool is_continuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

/// A run of high-bit bytes, from begin to end.
struct run {
    const unsigned char *begin;
    const unsigned char *end;
};

/// The length of the UTF-8 sequence at p, or 0 when none starts there.
std::size_t utf8_length(const unsigned char *p, const unsigned char *end) {
    std::size_t length = *p >= 0xC2 && *p <= 0xDF   ? 2
                         : *p >= 0xE0 && *p <= 0xEF ? 3
                         : *p >= 0xF0 && *p <= 0xF4 ? 4
                                                    : 0;
    if (length == 0 || static_cast<std::size_t>(end - p) < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(p[i]))
            return 0;
    }
    return length;
}

/// Whether the run is UTF-8 through and through. A UTF-8 file writes kana
/// and kanji as three-byte sequences, and accented letters and phonetic
/// symbols (as in a dictionary's pronunciations) as two-byte ones: both are
/// UTF-8 text, and a file of both is a UTF-8 file.
bool is_utf8_text(const run &r) {
    for (const unsigned char *p = r.begin; p < r.end;) {
        std::size_t length = utf8_length(p, r.end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

/// The code point of the UTF-8 sequence of length at p.
unsigned long code_point(const unsigned char *p, std::size_t length) {
    constexpr unsigned lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned long point = p[0] & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        point = point << 6 | (p[i] & 0x3F);
    return point;
}

/// What is wrong with one EUC-JP character, kept as its bytes: the words
/// are only written for the few places shown.
struct euc_jp_fault {
    enum class kind { none, unpaired, outside_rows } what = kind::none;
    unsigned char first = 0;
    unsigned char second = 0;
};

/// What is wrong with the EUC-JP character at p; length becomes the bytes
/// to step over.
euc_jp_fault euc_jp_fault_at(const unsigned char *p, const unsigned char *end,
                             std::size_t &length) {
    length = std::min<std::size_t>(euc_jp_length(*p), static_cast<std::size_t>(end - p));
    bool whole = false;
    if (*p == half_width_prefix)
        whole = length == 2 && is_half_width_katakana(p[1]);
    else if (*p == supplementary_prefix)
        whole = length == 3 && is_euc_byte(p[1]) && is_euc_byte(p[2]);
    else if (is_euc_byte(*p) && length == 2 && is_euc_byte(p[1]))
        return is_jis_row(*p) ? euc_jp_fault{}
                              : euc_jp_fault{euc_jp_fault::kind::outside_rows, p[0], p[1]};
    if (whole)
        return {};
    length = 1;
    return {euc_jp_fault::kind::unpaired, p[0], 0};
}

std::string describe(const euc_jp_fault &fault) {
    if (fault.what == euc_jp_fault::kind::outside_rows)
        return "pair " + byte_number(fault.first) + " " + byte_number(fault.second) +
               " outside the EUC-JP rows";
    return "high-bit byte " + byte_number(fault.first) + " without its pair";
}

/// Counts one place, and keeps the first few with what problem() says.
template <typename Problem>
void add_place(encoding_report &report, std::uint64_t line, std::uint64_t column, Problem problem) {
    if (report.first.size() < shown_places)
        report.first.push_back({line, column, problem()});
    ++report.places;
}

/// Judges one run, which starts at column of line. Some runs of EUC-JP
/// read as UTF-8 too; they are EUC-JP here. The run is walked again for
/// each question rather than its problems stored: a run can be the whole
/// text.
void check_run(const run &r, std::uint64_t line, std::uint64_t column, encoding_report &report) {
    ++report.runs;
    std::size_t length = 0;
    const unsigned char *p = r.begin;
    while (p < r.end && euc_jp_fault_at(p, r.end, length).what == euc_jp_fault::kind::none)
        p += length;
    if (p == r.end)
        return;
    if (is_utf8_text(r)) {
        char point[16];
        std::snprintf(point, sizeof point, "U+%04lX",
                      code_point(r.begin, utf8_length(r.begin, r.end)));
        add_place(report, line, column, [&] { return std::string("UTF-8 character ") + point; });
        ++report.utf8_places;
        return;
    }
    for (; p < r.end; p += length) {
        euc_jp_fault fault = euc_jp_fault_at(p, r.end, length);
        if (fault.what != euc_jp_fault::kind::none)
            add_place(report, line, column + static_cast<std::uint64_t>(p - r.begin),
                      [&] { return describe(fault); });
    }
}

/// The bytes after ESC of the escape at p among escapes; empty when none.
std::string_view escape_at(const unsigned char *p, const unsigned char *end,
                           std::initializer_list<std::string_view> escapes) {
    std::string_view after(reinterpret_cast<const char *>(p + 1),
                           static_cast<std::size_t>(end - p - 1));
    for (std::string_view e : escapes) {
        if (after.starts_with(e))
            return e;
    }
    return {};
}

/// The escape of ISO-2022-JP (JIS) at p that switches to a Japanese
/// character set, as it is written ("ESC $ B"); "" when there is none.
std::string jis_escape_at(const unsigned char *p, const unsigned char *end) {
    std::string_view e = escape_at(p, end, {"$B", "$@", "$(D", "$(O", "$(Q", "(I"});
    if (e.empty())
        return "";
    std::string shown = "ESC";
    for (char c : e)
        shown += std::string(" ") + c;
    return shown;
}

bool is_control(unsigned char b) {
    return b < 0x20 &&
           std::string_view("\t\n\v\f\r\x1B").find(static_cast<char>(b)) == std::string_view::npos;
}

/// Judges one byte below 0x80 at p, which stands at column of line: a NUL
/// byte or the escape into a Japanese set of ISO-2022-JP is no EUC-JP text.
void check_ascii(const unsigned char *p, const unsigned char *end, std::uint64_t offset,
                 std::uint64_t line, std::uint64_t column, encoding_report &report) {
    if (is_control(*p))
        ++report.controls;
    if (*p == '\n') {
        report.jis_open = false;
    } else if (*p == 0) {
        ++report.zeros[offset % 4];
        add_place(report, line, column, [] { return std::string("NUL byte"); });
    } else if (*p == escape) {
        if (report.jis_open && !escape_at(p, end, {"(B", "(J"}).empty()) {
            report.jis_framed += offset - report.open_since;
            report.jis_open = false;
        }
        std::string shown = jis_escape_at(p, end);
        if (shown.empty())
            return;
        if (!report.jis_open) {
            report.jis_open = true;
            report.open_since = offset;
        }
        add_place(report, line, column, [&] { return "ISO-2022-JP escape " + shown; });
    }
}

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

/// Whether one byte in ten or more is a control byte that text has no use
/// for: binary data, not text in any character set.
bool binary(const encoding_report &report) {
    constexpr std::uint64_t fewest_controls = 8;
    return report.controls >= fewest_controls && report.controls * 10 >= report.bytes;
}

std::string conversion(const std::string &name, const std::string &from) {
    return dict_name + " looks like " + name + ": convert it with iconv -f " + from +
           " -t EUC-JP\n";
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
               ", not a dictionary: rarevad-check " + command_word(report.index_of) +
               " checks it\n";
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

/// Where count bytes of text are not EUC-JP.
encoding_report check_encoding(const unsigned char *bytes, std::size_t count) {
    encoding_report report;
    report.bytes = count;
    report.compressed = compression_of(bytes, count);
    std::string_view start(reinterpret_cast<const char *>(bytes), std::min<std::size_t>(count, 4));
    using namespace std::string_view_literals;
    if (start == "\xFF\xFE\0\0"sv || start == "\0\0\xFE\xFF"sv)
        report.byte_order_mark = "UTF-32";
    else if (start.starts_with("\xFF\xFE"sv) || start.starts_with("\xFE\xFF"sv))
        report.byte_order_mark = "UTF-16";
    const unsigned char *end = bytes + count;
    const unsigned char *line_start = bytes;
    std::uint64_t line = 1;
    for (const unsigned char *p = bytes; p < end;) {
        std::uint64_t column = static_cast<std::uint64_t>(p - line_start) + 1;
        if (*p < high_bit) {
            check_ascii(p, end, static_cast<std::uint64_t>(p - bytes), line, column, report);
            if (*p++ == '\n') {
                ++line;
                line_start = p;
            }
            continue;
        }
        run r{p, p};
        while (r.end < end && *r.end >= high_bit)
            ++r.end;
        report.high_bytes += static_cast<std::uint64_t>(r.end - r.begin);
        check_run(r, line, column, report);
        p = r.end;
    }
    return report;
}

} // namespace

std::size_t euc_jp_length(unsigned char lead) {
    if (lead < high_bit)
        return 1;
    return lead == supplementary_prefix ? 3 : 2;
}

std::string euc_jp_problem(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        std::size_t length = 1;
        euc_jp_fault fault = *p < high_bit ? euc_jp_fault{} : euc_jp_fault_at(p, end, length);
        if (fault.what != euc_jp_fault::kind::none)
            return describe(fault);
        p += length;
    }
    return "";
}

std::string indexed_dictionary() {
    constexpr std::string_view ending = ".kvin";
    if (dict_text == nullptr || text_length < 1 + index_word_bytes ||
        (text_length - 1) % index_word_bytes != 0 || !dict_name.ends_with(ending) ||
        dict_name.size() == ending.size())
        return "";
    std::string beside = dict_name.substr(0, dict_name.size() - ending.size());
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(beside, error);
    if (error || read_index_word(dict_text + 1) != size + 1 + header_bias)
        return "";
    return beside;
}

std::string encoding_advice() {
    encoding_report report = check_encoding(dict_text + 1, text_length - 1);
    report.index_of = indexed_dictionary();
    // The places in an index say nothing that its name does not.
    if (!report.index_of.empty())
        return summary(report);
    if (report.places == 0 && !binary(report))
        return "";
    std::string advice;
    for (const encoding_place &place : report.first) {
        advice += dict_name + ":" + std::to_string(place.line) + ":" +
                  std::to_string(place.column) + ": " + place.problem + "\n";
    }
    return advice + summary(report);
}

encoding_verdict judge_encoding(std::size_t at_least) {
    // Nothing to judge before a dictionary is loaded.
    if (dict_text == nullptr || text_length == 0)
        return {};
    const unsigned char *text = dict_text + 1;
    std::size_t count = text_length - 1;
    // Stopping inside a run of high-bit bytes would cut its last character.
    std::size_t judged = at_least == 0 ? count : std::min(at_least, count);
    while (judged < count && text[judged] >= high_bit)
        ++judged;
    encoding_report report = check_encoding(text, judged);
    report.partial = judged < count;
    report.index_of = indexed_dictionary();
    encoding_verdict verdict;
    if (!report.first.empty()) {
        const encoding_place &place = report.first.front();
        verdict.first_place = "line " + std::to_string(place.line) + ", byte " +
                              std::to_string(place.column) + ": " + place.problem;
    }
    verdict.utf8 = mostly_utf8(report) && report.compressed == nullptr;
    if (report.compressed != nullptr) {
        verdict.compressed = report.compressed->name;
        verdict.uncompress = report.compressed->uncompress;
    }
    if (report.places > 0 || report.compressed != nullptr || !report.index_of.empty() ||
        binary(report)) {
        verdict.summary = summary(report);
        verdict.summary.pop_back();
    }
    return verdict;
}
