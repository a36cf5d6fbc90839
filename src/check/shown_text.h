// Dictionary text as rarevad-check shows it: in the terminal's character set
// or as its bytes, and with every byte that cannot be shown as \xHH.
#pragma once

#include "platform/terminal.h"

#include <string>
#include <string_view>

/// EUC-JP bytes as they stand, but control bytes (C0, 0x7F, and the bytes
/// 0x80 to 0x9F that are part of no character) and the backslash as \xHH,
/// so that a line shows the text and nothing else.
std::string escaped(std::string_view bytes);

/// A line of EUC-JP text as standard output shows it: converted one
/// character at a time where the whole line cannot be, with every byte that
/// cannot be converted as \xHH.
std::string terminal_form(terminal_text &terminal, std::string_view line);

/// Whether terminal_form has met a character that the terminal's character
/// set could not show, since the process began.
bool characters_lost();

/// The text at an entry on a line of its own: escaped, and the rest converted
/// by terminal unless it is null (raw bytes).
std::string entry_form(terminal_text *terminal, std::string_view bytes);

/// The most bytes of text that a message quotes; a longer text is cut.
inline constexpr std::size_t quoted_bytes = 60;

/// EUC-JP text of the dictionary as a message quotes it: in double quotes,
/// converted for the terminal as a line of it is, control bytes as \xHH, and
/// cut after its first quoted_bytes bytes at a character's end, with
/// "... (N bytes)" after the closing quote where it was.
std::string quote_text(std::string_view euc_jp);

/// Text in the terminal's character set, as the command line gave it, in
/// double quotes and cut as quote_text cuts (at the end of a UTF-8 character).
std::string quote_given(std::string_view text);

/// A line of the dictionary as a lookup prints it: converted by terminal
/// unless it is null, and with its control bytes as \xHH where escape_controls
/// (standard output is a terminal, where they would act, not show).
std::string line_form(terminal_text *terminal, std::string_view line, bool escape_controls);

/// Every control byte of text, C0 or C1 (terminal_safe), but the newlines
/// as \xHH: lines that another function made, written as they are otherwise.
std::string without_controls(std::string_view text);
