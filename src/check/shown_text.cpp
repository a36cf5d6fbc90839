// A character that the terminal cannot show loses each of its bytes to an
// escape; a broken one only its high-bit bytes, so that what follows it is
// read anew from the first byte that is not.
#include "check/shown_text.h"

#include "stages/encoding_check.h"

#include <algorithm>

namespace {

bool lost = false;

bool is_high(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

/// Whether a byte is escaped on every line the check prints.
bool is_unshown(char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == '\\';
}

} // namespace

std::string escaped(std::string_view bytes) {
    std::string shown;
    for (char c : bytes) {
        if (is_unshown(c))
            shown += escaped_byte(static_cast<unsigned char>(c));
        else
            shown += c;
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
        if (is_unshown(bytes[i])) {
            shown += escaped_byte(static_cast<unsigned char>(bytes[i++]));
            continue;
        }
        std::size_t end = i;
        while (end < bytes.size() && !is_unshown(bytes[end]))
            ++end;
        shown += terminal_form(*terminal, bytes.substr(i, end - i));
        i = end;
    }
    return shown;
}
