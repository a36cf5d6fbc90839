// Dictionary text as rarevad-check shows it: in the terminal's character set
// or as its bytes, and with every byte that cannot be shown as \xHH.
#pragma once

#include "platform/platform.h"

#include <string>
#include <string_view>

/// bytes as they stand, but control bytes, 0x7F and the backslash as \xHH,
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
