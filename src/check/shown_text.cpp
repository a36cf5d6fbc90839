// A character that the terminal cannot show loses each of its bytes to an
// escape; a broken one only its high-bit bytes, so that what follows it is
// read anew from the first byte that is not.
#include "check/shown_text.h"

#include "platform/run_ending.h"
#include "stages/encoding_check.h"

#include <algorithm>

namespace {

bool lost = false;

bool is_high(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

bool is_control(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

/// Whether the byte at at of EUC-JP text is escaped on every line the check
/// prints: a control byte, C0 or C1, and the backslash that escapes begin.
bool is_unshown(std::string_view bytes, std::size_t at) {
    return is_control(bytes[at]) || bytes[at] == '\\' || is_stray_c1(bytes, at);
}

} // namespace

std::string escaped(std::string_view bytes) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (is_unshown(bytes, i))
            shown += escaped_byte(static_cast<unsigned char>(bytes[i]));
        else
            shown += bytes[i];
    }
    return shown;
}

std::string terminal_form(terminal_text &terminal, std::string_view line) {
    std::string converted;
    if (terminal.from_euc_jp(line, converted))
        return converted;
    std::string shown;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length =
            std::min(euc_jp_length(static_cast<unsigned char>(line[i])), line.size() - i);
        if (terminal.from_euc_jp(line.substr(i, length), converted)) {
            shown += converted;
            i += length;
            continue;
        }
        lost = true;
        std::size_t end = i + 1;
        while (end < i + length && is_high(line[end]))
            ++end;
        for (; i < end; ++i)
            shown += escaped_byte(static_cast<unsigned char>(line[i]));
    }
    return shown;
}

bool characters_lost() {
    return lost;
}

std::string entry_form(terminal_text *terminal, std::string_view bytes) {
    if (terminal == nullptr)
        return escaped(bytes);
    std::string shown;
    for (std::size_t i = 0; i < bytes.size();) {
        if (is_unshown(bytes, i)) {
            shown += escaped_byte(static_cast<unsigned char>(bytes[i++]));
            continue;
        }
        std::size_t end = i;
        while (end < bytes.size() && !is_unshown(bytes, end))
            ++end;
        shown += terminal_form(*terminal, bytes.substr(i, end - i));
        i = end;
    }
    return shown;
}

namespace {

/// shown in double quotes, the first kept bytes of a text of size bytes; a
/// mark after the quote says how long the text was where it was cut.
std::string in_quotes(const std::string &shown, std::size_t kept, std::size_t size) {
    std::string quote(1, '"');
    quote.append(shown).append(1, '"');
    if (kept < size)
        quote.append("... (").append(std::to_string(size)).append(" bytes)");
    return quote;
}

/// The terminal that messages are converted for, made once.
terminal_text &message_terminal() {
    static terminal_text terminal;
    return terminal;
}

} // namespace

std::string quote_text(std::string_view euc_jp) {
    std::size_t kept = 0;
    while (kept < euc_jp.size()) {
        std::size_t length = euc_jp_length(static_cast<unsigned char>(euc_jp[kept]));
        if (kept + length > quoted_bytes)
            break;
        kept += length;
    }
    kept = std::min(kept, euc_jp.size());
    return in_quotes(entry_form(&message_terminal(), euc_jp.substr(0, kept)), kept, euc_jp.size());
}

std::string quote_given(std::string_view text) {
    std::size_t kept = std::min(text.size(), quoted_bytes);
    // Not inside a UTF-8 character: its continuation bytes are 0x80 to 0xBF.
    while (kept > 0 && kept < text.size() &&
           (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
        --kept;
    return in_quotes(terminal_safe(text.substr(0, kept), false), kept, text.size());
}

std::string line_form(terminal_text *terminal, std::string_view line, bool escape_controls) {
    // The controls of a line, C0 and C1, as a terminal would act on them.
    auto acts = [escape_controls, line](std::size_t at) {
        return escape_controls && (is_control(line[at]) || is_stray_c1(line, at));
    };
    std::string shown;
    for (std::size_t i = 0; i < line.size();) {
        if (acts(i)) {
            shown += escaped_byte(static_cast<unsigned char>(line[i++]));
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !acts(end))
            ++end;
        std::string_view part = line.substr(i, end - i);
        shown += terminal == nullptr ? std::string(part) : terminal_form(*terminal, part);
        i = end;
    }
    return shown;
}

std::string without_controls(std::string_view text) {
    return terminal_safe(text, true);
}
