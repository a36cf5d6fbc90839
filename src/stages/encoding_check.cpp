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

#include "stages/encoding_report.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace encoding;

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

std::string indexed_file(const std::string &name, std::uint64_t size, std::uint32_t first_word) {
    if (size < index_word_bytes || size % index_word_bytes != 0 || !name.ends_with(index_suffix) ||
        name.size() == index_suffix.size())
        return "";
    std::string beside = name.substr(0, name.size() - index_suffix.size());
    std::optional<std::uint64_t> beside_size = size_at(beside);
    if (!beside_size || first_word != header_word_for(*beside_size))
        return "";
    return beside;
}

std::string indexed_dictionary() {
    if (dict_text == nullptr || text_length < 1 + index_word_bytes)
        return "";
    return indexed_file(dict_name, text_length - 1, read_index_word(dict_text + 1));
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
