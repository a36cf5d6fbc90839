/*
 * Builds the dictionary text and exclusion list that the tests run on, converts index words to and
 * from bytes, and words the first mismatch between two tables. The layout functions write the
 * program's globals dict_text, text_length, index_table and exclusion_list, so each call replaces
 * the state left by the one before. The comparison takes its text as an argument and touches none
 * of them.
 */
#include "text_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test {

namespace {

constexpr std::size_t bytes_per_word = 4;
constexpr std::size_t shown_key_bytes = 20;

/// The key bytes at position in quotes, control bytes, 0x7F and the
/// backslash written as \xHH; or a note that the position lies outside.
std::string quoted_key(std::string_view text, std::uint32_t position) {
    // Position 0 is the opening newline, so no key starts there. A key needs all 20 bytes: in a
    // 40-byte text, 20 is the last position shown.
    if (position == 0 || position + shown_key_bytes > text.size())
        return "(outside the text)";
    std::string shown = "\"";
    for (char c : text.substr(position, shown_key_bytes)) {
        // Where char is signed, a kanji byte such as 0xBB would be negative and fail the 0x20
        // test.
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F && b != '\\') {
            shown += c;
            continue;
        }
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", b);
        shown += code;
    }
    return shown + "\"";
}

std::string position_and_key(std::string_view text, std::uint32_t position) {
    return "position " + std::to_string(position) + " " + quoted_key(text, position);
}

} // namespace

std::string index_bytes(const std::vector<std::uint32_t> &words) {
    std::string bytes;
    for (std::uint32_t word : words) {
        for (std::size_t k = 0; k < bytes_per_word; ++k)
            bytes += static_cast<char>(word >> (8 * k) & 0xFF);
    }
    return bytes;
}

std::vector<std::uint32_t> index_words(std::string_view bytes) {
    std::vector<std::uint32_t> words(bytes.size() / bytes_per_word);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Starts at the highest byte, so 30 00 00 00 gives 48; testing k before the decrement ends
        // the loop at 0.
        for (std::size_t k = bytes_per_word; k-- > 0;)
            words[i] = words[i] << 8 | static_cast<unsigned char>(bytes[bytes_per_word * i + k]);
    }
    return words;
}

void lay_out_text(std::string_view bytes) {
    std::free(dict_text);
    std::free(index_table);
    // Cleared because no new table is made here, and the next call frees this pointer again.
    index_table = nullptr;
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    dict_text = static_cast<unsigned char *>(std::calloc(size + dict_padding, 1));
    dict_text[0] = '\n';
    std::memcpy(dict_text + 1, bytes.data(), size);
    // The closing newline's position, not the buffer's size: 34 for 33 bytes.
    text_length = size + 1;
    dict_text[text_length] = '\n';
}

void use_text(const std::string &bytes) {
    lay_out_text(bytes);
    allocate_index_table();
}

void use_exclusions(const std::vector<std::string> &words) {
    exclusion_list = {};
    for (std::size_t i = 0; i < words.size(); ++i)
        exclusion_list.words[i] = words[i];
    // An empty list gives -1.
    exclusion_list.last_index = static_cast<std::int32_t>(words.size()) - 1;
}

std::vector<std::uint32_t> entries() {
    return {index_table + 1, index_table + 1 + entry_count};
}

std::string framed(std::string_view file_bytes) {
    std::string text = "\n";
    text += file_bytes;
    text += '\n';
    // With the closing newline, dict_padding bytes follow the file's own.
    text.append(dict_padding - 1, '\0');
    return text;
}

std::string first_difference(std::string_view text, const std::vector<std::uint32_t> &actual,
                             const std::vector<std::uint32_t> &expected, std::uint32_t first_slot) {
    // Stops at the shorter table's end, so the ends are tested before either iterator is read.
    auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end())
        return "";
    auto slot = static_cast<std::uint32_t>(first_slot + (a - actual.begin()));
    std::string named = "slot " + std::to_string(slot);
    if (a == actual.end())
        return "the table ends before " + named + ", which should hold " +
               position_and_key(text, *e);
    if (e == expected.end())
        return named + " holds " + position_and_key(text, *a) + " past the expected table's end";
    // Slot 0 holds no position, so its numbers are shown without a key.
    if (slot == 0)
        return "the header word is " + std::to_string(*a) + " where it should be " +
               std::to_string(*e);
    return named + " holds " + position_and_key(text, *a) + " where the table should hold " +
           position_and_key(text, *e);
}

} // namespace test
