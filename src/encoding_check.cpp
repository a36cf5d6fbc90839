// EUC-JP text is ASCII bytes and characters of two high-bit bytes: a row
// byte 0xA1 to 0xFE and a cell byte 0xA1 to 0xFE. The kanji and kana of the
// JIS X 0208 set lie in rows 0xA1 to 0xA8 and 0xB0 to 0xF4; 0x8E before a
// byte 0xA1 to 0xDF is a half-width katakana, 0x8F before two bytes 0xA1 to
// 0xFE a supplementary kanji. A UTF-8 file shows its Japanese as three-byte
// sequences instead: a lead byte 0xE0 to 0xEF and two continuation bytes
// 0x80 to 0xBF. Both kinds keep every byte of a character at 0x80 or above,
// so the text is judged one run of high-bit bytes at a time.
#include "encoding_check.h"

#include "rarevad.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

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

constexpr std::size_t shown_places = 5;

constexpr unsigned char high_bit = 0x80;
constexpr unsigned char half_width_prefix = 0x8E;
constexpr unsigned char supplementary_prefix = 0x8F;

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

std::string hex(unsigned char b) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", b);
    return code;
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

/// Whether the run is UTF-8 through and through, with at least one
/// three-byte sequence, the form of kana and kanji.
bool is_utf8_japanese(const run &r) {
    bool three_bytes = false;
    for (const unsigned char *p = r.begin; p < r.end;) {
        std::size_t length = utf8_length(p, r.end);
        if (length == 0)
            return false;
        three_bytes = three_bytes || length == 3;
        p += length;
    }
    return three_bytes;
}

/// The code point of the UTF-8 sequence of length at p.
unsigned long code_point(const unsigned char *p, std::size_t length) {
    constexpr unsigned lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned long point = p[0] & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        point = point << 6 | (p[i] & 0x3F);
    return point;
}

/// What is wrong with the EUC-JP character at p, or "" when it is whole;
/// length becomes the bytes to step over.
std::string euc_jp_problem(const unsigned char *p, const unsigned char *end, std::size_t &length) {
    length = std::min<std::size_t>(euc_jp_length(*p), static_cast<std::size_t>(end - p));
    bool whole = false;
    if (*p == half_width_prefix)
        whole = length == 2 && is_half_width_katakana(p[1]);
    else if (*p == supplementary_prefix)
        whole = length == 3 && is_euc_byte(p[1]) && is_euc_byte(p[2]);
    else if (is_euc_byte(*p) && length == 2 && is_euc_byte(p[1]))
        return is_jis_row(*p) ? ""
                              : "pair " + hex(p[0]) + " " + hex(p[1]) + " outside the EUC-JP rows";
    if (whole)
        return "";
    length = 1;
    return "high-bit byte " + hex(*p) + " without its pair";
}

/// Records one place, keeping the first few in full.
void add_place(encoding_report &report, std::uint64_t line, std::uint64_t column,
               std::string problem) {
    if (report.first.size() < shown_places)
        report.first.push_back({line, column, std::move(problem)});
    ++report.places;
}

/// The problems of a run read as EUC-JP, each with its offset in the run.
std::vector<std::pair<std::uint64_t, std::string>> euc_jp_problems(const run &r) {
    std::vector<std::pair<std::uint64_t, std::string>> problems;
    for (const unsigned char *p = r.begin; p < r.end;) {
        std::size_t length = 0;
        std::string problem = euc_jp_problem(p, r.end, length);
        if (!problem.empty())
            problems.emplace_back(static_cast<std::uint64_t>(p - r.begin), std::move(problem));
        p += length;
    }
    return problems;
}

/// Judges one run, which starts at column of line. Some runs of EUC-JP
/// read as UTF-8 too; they are EUC-JP here.
void check_run(const run &r, std::uint64_t line, std::uint64_t column, encoding_report &report) {
    ++report.runs;
    std::vector<std::pair<std::uint64_t, std::string>> problems = euc_jp_problems(r);
    if (problems.empty())
        return;
    if (is_utf8_japanese(r)) {
        char point[16];
        std::snprintf(point, sizeof point, "U+%04lX",
                      code_point(r.begin, utf8_length(r.begin, r.end)));
        add_place(report, line, column, std::string("UTF-8 character ") + point);
        ++report.utf8_places;
        return;
    }
    for (auto &[offset, problem] : problems)
        add_place(report, line, column + offset, std::move(problem));
}

/// UTF-8 text for most of the Japanese means a file in the wrong character
/// set, not a few damaged bytes.
bool mostly_utf8(const encoding_report &report) {
    return report.utf8_places * 2 > report.runs;
}

/// The summary line: what the places together suggest.
std::string summary(const encoding_report &report) {
    if (mostly_utf8(report))
        return dict_name + " looks like UTF-8: convert it with iconv -f UTF-8 -t EUC-JP\n";
    return dict_name + " is not EUC-JP text in " + std::to_string(report.places) +
           (report.places == 1 ? " place\n" : " places\n");
}

/// Where count bytes of text are not EUC-JP.
encoding_report check_encoding(const unsigned char *bytes, std::size_t count) {
    encoding_report report;
    const unsigned char *end = bytes + count;
    const unsigned char *line_start = bytes;
    std::uint64_t line = 1;
    for (const unsigned char *p = bytes; p < end;) {
        if (*p < high_bit) {
            if (*p++ == '\n') {
                ++line;
                line_start = p;
            }
            continue;
        }
        run r{p, p};
        while (r.end < end && *r.end >= high_bit)
            ++r.end;
        check_run(r, line, static_cast<std::uint64_t>(p - line_start) + 1, report);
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

std::string encoding_advice() {
    encoding_report report = check_encoding(dict_text + 1, text_length - 1);
    if (report.places == 0)
        return "";
    std::string advice;
    for (const encoding_place &place : report.first) {
        advice += dict_name + ":" + std::to_string(place.line) + ":" +
                  std::to_string(place.column) + ": " + place.problem + "\n";
    }
    return advice + summary(report);
}

int run_encoding_check() {
    load_dictionary(measure_dictionary());
    std::string advice = encoding_advice();
    std::fputs(advice.c_str(), stderr);
    return advice.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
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
    encoding_verdict verdict;
    if (!report.first.empty()) {
        const encoding_place &place = report.first.front();
        verdict.first_place = "line " + std::to_string(place.line) + ", byte " +
                              std::to_string(place.column) + ": " + place.problem;
    }
    verdict.utf8 = mostly_utf8(report);
    return verdict;
}
