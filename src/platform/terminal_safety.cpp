// Bytes that a terminal acts on rather than shows. C0 controls and DEL are
// one byte in every character set. The C1 controls, U+0080 to U+009F, are
// the bytes 0x80 to 0x9F in 8-bit sets and the pairs 0xC2 0x80 to 0xC2 0x9F
// in UTF-8; 0x9B alone is CSI, which starts an escape sequence as ESC [
// does. In EUC-JP no byte of a character lies in 0x80 to 0x9F but the
// prefixes 0x8E (a half-width katakana follows) and 0x8F (a supplementary
// kanji follows), so any other such byte is a control byte and no text.
// In Shift-JIS, a Japanese console's code page 932, the bytes 0x81 to 0x9F
// and 0xE0 to 0xFC begin two-byte characters, whose second byte may lie in
// 0x80 to 0x9F too: only a byte of the range that begins no character there
// is a control byte.
#include "platform/run_ending.h"
#include "platform/terminal.h"

#include <algorithm>

namespace {

constexpr unsigned char first_c1 = 0x80;
constexpr unsigned char last_c1 = 0x9F;
constexpr unsigned char half_width_prefix = 0x8E;
constexpr unsigned char supplementary_prefix = 0x8F;
constexpr unsigned char utf8_c1_lead = 0xC2;

unsigned char byte_at(std::string_view text, std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
}

bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

bool is_c0(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

/// The bytes of the EUC-JP character at at, or 0 where none begins there.
std::size_t euc_jp_character(std::string_view text, std::size_t at) {
    unsigned char lead = byte_at(text, at);
    if (lead == half_width_prefix)
        return in(byte_at(text, at + 1), 0xA1, 0xDF) ? 2 : 0;
    if (lead == supplementary_prefix)
        return in(byte_at(text, at + 1), 0xA1, 0xFE) && in(byte_at(text, at + 2), 0xA1, 0xFE) ? 3
                                                                                              : 0;
    return in(lead, 0xA1, 0xFE) && in(byte_at(text, at + 1), 0xA1, 0xFE) ? 2 : 0;
}

/// The bytes of the well-formed UTF-8 character of two bytes or more at at,
/// or 0 where none begins there.
std::size_t utf8_character(std::string_view text, std::size_t at) {
    unsigned char lead = byte_at(text, at);
    std::size_t length = in(lead, 0xC2, 0xDF)   ? 2
                         : in(lead, 0xE0, 0xEF) ? 3
                         : in(lead, 0xF0, 0xF4) ? 4
                                                : 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (!in(byte_at(text, at + k), 0x80, 0xBF))
            return 0;
    }
    return length;
}

/// The bytes of the Shift-JIS character of two bytes at at, or 0 where
/// none begins there.
std::size_t shift_jis_character(std::string_view text, std::size_t at) {
    unsigned char lead = byte_at(text, at);
    unsigned char trail = byte_at(text, at + 1);
    bool leads = in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC);
    return leads && (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC)) ? 2 : 0;
}

/// The bytes of the character of set of two bytes or more at at, or 0 where
/// none begins there.
std::size_t character_length(text_bytes set, std::string_view text, std::size_t at) {
    switch (set) {
    case text_bytes::utf8:
        return utf8_character(text, at);
    case text_bytes::euc_jp:
        return euc_jp_character(text, at);
    case text_bytes::shift_jis:
        return shift_jis_character(text, at);
    case text_bytes::utf8_or_euc_jp:
        break;
    }
    std::size_t length = utf8_character(text, at);
    return length != 0 ? length : euc_jp_character(text, at);
}

/// Whether the character of length bytes at at (0: a byte that begins
/// none) is a C1 control.
bool is_c1_at(std::string_view text, std::size_t at, std::size_t length) {
    unsigned char byte = byte_at(text, at);
    if (length == 0)
        return in(byte, first_c1, last_c1);
    // 0xC2 and a byte of the range is U+0080 to U+009F in UTF-8; no EUC-JP
    // character has such a second byte, and in Shift-JIS 0xC2 is one alone.
    return length == 2 && byte == utf8_c1_lead && in(byte_at(text, at + 1), first_c1, last_c1);
}

} // namespace

bool is_stray_c1(std::string_view euc_jp, std::size_t at) {
    unsigned char byte = byte_at(euc_jp, at);
    return in(byte, first_c1, last_c1) && euc_jp_character(euc_jp, at) == 0;
}

bool holds_stray_c1(std::string_view euc_jp) {
    // Text seldom holds a byte of the range at all: only then are its
    // characters walked.
    if (std::none_of(euc_jp.begin(), euc_jp.end(),
                     [](char c) { return in(static_cast<unsigned char>(c), first_c1, last_c1); }))
        return false;
    for (std::size_t at = 0; at < euc_jp.size();) {
        if (is_stray_c1(euc_jp, at))
            return true;
        std::size_t length = euc_jp_character(euc_jp, at);
        at += length == 0 ? 1 : length;
    }
    return false;
}

bool holds_utf8_c1(std::string_view utf8) {
    for (std::size_t at = utf8.find(static_cast<char>(utf8_c1_lead)); at != std::string_view::npos;
         at = utf8.find(static_cast<char>(utf8_c1_lead), at + 1)) {
        if (in(byte_at(utf8, at + 1), first_c1, last_c1))
            return true;
    }
    return false;
}

std::string terminal_safe(std::string_view text, bool keep_newlines, text_bytes set) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (is_c0(byte) && !(keep_newlines && byte == '\n')) {
            shown += escaped_byte(byte);
            ++at;
            continue;
        }
        std::size_t length = character_length(set, text, at);
        bool c1 = is_c1_at(text, at, length);
        length = std::max<std::size_t>(length, 1);
        for (std::size_t k = 0; k < length; ++k) {
            auto part = static_cast<unsigned char>(text[at + k]);
            shown += c1 ? escaped_byte(part) : std::string(1, static_cast<char>(part));
        }
        at += length;
    }
    return shown;
}
