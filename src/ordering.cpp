// The entry ordering: a quicksort whose every exchange is fixed, because the
// order of entries with equal keys is part of the index file's format.
#include "rarevad.h"

#include <utility>

namespace {

constexpr int key_length = 20;
constexpr unsigned katakana_row = 0xA5;
constexpr unsigned hiragana_row = 0xA4;

/// Capitals compare as small letters at every offset. At even offsets, where
/// an unbroken run of two-byte characters has its first bytes, the katakana
/// row compares as the hiragana row, which lists the same sounds in the same
/// order.
inline unsigned fold_key_byte(unsigned char byte, int offset) {
    unsigned b = byte;
    if (offset % 2 == 0 && b == katakana_row)
        b = hiragana_row;
    if (b >= 'A' && b <= 'Z')
        b |= 0x20;
    return b;
}

/// One pass over slots left to right with the middle slot as pivot; returns
/// the pivot's final slot.
std::int32_t partition(std::int32_t left, std::int32_t right) {
    std::int32_t mid = left + (right - left) / 2;
    std::swap(index_table[left], index_table[mid]);
    std::uint32_t pivot = index_table[left];
    std::int32_t last = left;
    for (std::int32_t i = left + 1; i <= right; ++i) {
        if (compare_entries(index_table[i], pivot) < 0)
            std::swap(index_table[++last], index_table[i]);
    }
    std::swap(index_table[left], index_table[last]);
    return last;
}

} // namespace

int compare_entries(std::uint32_t a, std::uint32_t b) {
    for (int i = 0; i < key_length; ++i) {
        unsigned x = fold_key_byte(dict_text[a + i], i);
        unsigned y = fold_key_byte(dict_text[b + i], i);
        if (x != y)
            return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

void sort_entries(std::int32_t left, std::int32_t right) {
    // Each range's outcome depends only on its own slots, so the smaller one
    // is sorted by recursion and the larger one by the loop: the depth stays
    // within log2 of the number of entries.
    while (left < right) {
        std::int32_t last = partition(left, right);
        if (last - left < right - last) {
            sort_entries(left, last - 1);
            left = last + 1;
        } else {
            sort_entries(last + 1, right);
            right = last - 1;
        }
    }
}
