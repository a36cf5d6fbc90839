// The index file's format where the tool writes it and the check reads it:
// its name beside the dictionary, and its words, each a 32-bit text position
// stored least significant byte first on every host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The bytes of one index word.
inline constexpr std::size_t index_word_bytes = sizeof(std::uint32_t);

/// What the index file's name adds to its dictionary's whole name.
inline constexpr std::string_view index_suffix = ".kvin";

/// The index file of the dictionary dict: its whole name plus index_suffix.
inline std::string index_name_for(std::string_view dict) {
    return std::string(dict).append(index_suffix);
}

/// The header word, which the index holds in slot 0 and which ties it to its
/// dictionary, for a dictionary of size bytes: the size plus 15.
inline constexpr std::uint64_t header_word_for(std::uint64_t size) {
    return size + 15;
}

/// The word stored at bytes, the first of its index_word_bytes.
inline std::uint32_t read_index_word(const unsigned char *bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

/// Puts count words in the file's byte order, in place, as they are written.
inline void store_index_words(std::uint32_t *words, std::size_t count) {
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i)
            words[i] = __builtin_bswap32(words[i]);
    }
}
