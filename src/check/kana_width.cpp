// In EUC-JP a half-width katakana is two bytes: 0x8E, then its JIS X 0201
// code from 0xA1 to 0xDF. Their full-width forms stand in row 1 (the marks)
// and row 5 (the katakana) of JIS X 0208, whose row 5 orders each voiced kana
// right after its plain one, and each semi-voiced right after that.
#include "check/kana_width.h"

#include <array>
#include <cstdint>

namespace {

constexpr unsigned char half_width_lead = 0x8E;
constexpr unsigned char first_half_width = 0xA1;
constexpr unsigned char last_half_width = 0xDF;
constexpr unsigned char voiced_mark = 0xDE;
constexpr unsigned char semi_voiced_mark = 0xDF;
constexpr unsigned char katakana_row = 0xA5;

/// The full-width form of each half-width code from 0xA1 on.
constexpr std::array<std::uint16_t, last_half_width - first_half_width + 1> full_width = {
    0xA1A3, 0xA1D6, 0xA1D7, 0xA1A2, 0xA1A6, 0xA5F2, 0xA5A1, 0xA5A3, 0xA5A5, 0xA5A7, 0xA5A9,
    0xA5E3, 0xA5E5, 0xA5E7, 0xA5C3, 0xA1BC, 0xA5A2, 0xA5A4, 0xA5A6, 0xA5A8, 0xA5AA, 0xA5AB,
    0xA5AD, 0xA5AF, 0xA5B1, 0xA5B3, 0xA5B5, 0xA5B7, 0xA5B9, 0xA5BB, 0xA5BD, 0xA5BF, 0xA5C1,
    0xA5C4, 0xA5C6, 0xA5C8, 0xA5CA, 0xA5CB, 0xA5CC, 0xA5CD, 0xA5CE, 0xA5CF, 0xA5D2, 0xA5D5,
    0xA5D8, 0xA5DB, 0xA5DE, 0xA5DF, 0xA5E0, 0xA5E1, 0xA5E2, 0xA5E4, 0xA5E6, 0xA5E8, 0xA5E9,
    0xA5EA, 0xA5EB, 0xA5EC, 0xA5ED, 0xA5EF, 0xA5F3, 0xA1AB, 0xA1AC};

/// The plain kana of row 5 from ha to ho, every third code.
bool is_ha_row(unsigned char kana) {
    return kana >= 0xCF && kana <= 0xDB;
}

/// The plain kana of row 5 from ka to to (tsu, not the small tsu) have
/// their voiced form as the next code; those from ha to ho both forms, as
/// the next two. The table gives only plain kana.
bool takes_voiced(unsigned char kana) {
    return (kana >= 0xAB && kana <= 0xC8 && kana != 0xC3) || is_ha_row(kana);
}
/// The row 5 code of u, and of vu, the one kana outside those runs.
constexpr unsigned char katakana_u = 0xA6;
constexpr unsigned char katakana_vu = 0xF4;

bool is_half_width(std::string_view text, std::size_t at) {
    return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == half_width_lead &&
           static_cast<unsigned char>(text[at + 1]) >= first_half_width &&
           static_cast<unsigned char>(text[at + 1]) <= last_half_width;
}

/// Joins mark, a half-width sound mark, to the full-width katakana that
/// ends shown; false where that kana has no such form.
bool join_mark(std::string &shown, unsigned char mark) {
    if (shown.size() < 2 || static_cast<unsigned char>(shown[shown.size() - 2]) != katakana_row)
        return false;
    auto &kana = reinterpret_cast<unsigned char &>(shown.back());
    if (mark == voiced_mark && kana == katakana_u) {
        kana = katakana_vu;
        return true;
    }
    // Only a kana that has the voiced form has the semi-voiced one, and only
    // in the ha row, where the plain kana stand every third code.
    if (!takes_voiced(kana) || (mark == semi_voiced_mark && !is_ha_row(kana)))
        return false;
    kana = static_cast<unsigned char>(kana + (mark == voiced_mark ? 1 : 2));
    return true;
}

} // namespace

std::string full_width_kana(std::string_view euc_jp) {
    std::string shown;
    bool after_half_width = false;
    for (std::size_t i = 0; i < euc_jp.size();) {
        if (!is_half_width(euc_jp, i)) {
            shown += euc_jp[i++];
            after_half_width = false;
            continue;
        }
        auto code = static_cast<unsigned char>(euc_jp[i + 1]);
        i += 2;
        // A mark joins only a kana typed half-width just before it.
        bool mark = code == voiced_mark || code == semi_voiced_mark;
        if (!(mark && after_half_width && join_mark(shown, code))) {
            std::uint16_t form = full_width[code - first_half_width];
            shown += static_cast<char>(form >> 8);
            shown += static_cast<char>(form & 0xFF);
        }
        after_half_width = !mark;
    }
    return shown;
}
