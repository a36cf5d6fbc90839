// Half-width katakana, as some keyboards and old systems type it, in the
// full-width form that dictionaries write.
#pragma once

#include <string>
#include <string_view>

/// euc_jp with each half-width katakana (the byte 0x8E, then 0xA1 to 0xDF)
/// in its full-width form, and a voiced or semi-voiced sound mark joined to
/// the kana before it where that kana has such a form (ｶﾞ as ガ, ﾊﾟ as パ).
/// Every other byte stays as it is.
std::string full_width_kana(std::string_view euc_jp);
