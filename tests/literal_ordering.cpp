/*
 * Sorts text positions by the 20 bytes found at each, byte by byte, with a quicksort around the
 * middle slot whose exact swaps decide where equal keys end up. The last function replays those
 * swaps to build ranks that make each pivot an extreme of its range.
 */
#include "literal_ordering.h"

#include <utility>

namespace test {

int literal_compare(const unsigned char *text, std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t i = 0; i < 20; ++i) {
        int x = text[a + i];
        int y = text[b + i];
        // Offsets count from the start of the key, not of a character: after one ASCII letter, a
        // 0xA5 sits at offset 1 and is not folded.
        if (i % 2 == 0) {
            if (x == 0xA5)
                x = 0xA4;
            if (y == 0xA5)
                y = 0xA4;
        }
        if (x >= 0x41 && x <= 0x5A)
            x |= 0x20;
        if (y >= 0x41 && y <= 0x5A)
            y |= 0x20;
        if (x != y)
            return x - y;
    }
    return 0;
}

void literal_sort(const unsigned char *text, std::uint32_t *slots, std::int64_t left,
                  std::int64_t right) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pending{{left, right}};
    while (!pending.empty()) {
        auto [l, r] = pending.back();
        pending.pop_back();
        if (l >= r)
            continue;
        std::int64_t mid = (l + r) / 2;
        std::swap(slots[l], slots[mid]);
        std::int64_t last = l;
        for (std::int64_t i = l + 1; i <= r; ++i) {
            // Slots l + 1 to last hold keys less than the pivot in slot l; equal keys stay to
            // their right.
            if (literal_compare(text, slots[i], slots[l]) < 0) {
                ++last;
                std::swap(slots[last], slots[i]);
            }
        }
        std::swap(slots[l], slots[last]);
        pending.push_back({l, last - 1});
        pending.push_back({last + 1, r});
    }
}

} // namespace test

namespace test {

// Each pass sheds only the pivot: n = 4 with smallest gives ranks 2, 0, 1, 3, which literal_sort
// needs 3 + 2 + 1 comparisons to sort.
std::vector<std::uint32_t> middle_pivot_killer(std::uint32_t n, bool smallest) {
    std::vector<std::uint32_t> rank(n);
    std::vector<std::uint32_t> occupant(n);
    for (std::uint32_t i = 0; i < n; ++i)
        occupant[i] = i;
    std::uint32_t low = 0;
    std::uint32_t high = n;
    std::int64_t l = 0;
    std::int64_t r = static_cast<std::int64_t>(n) - 1;
    while (l < r) {
        std::int64_t mid = (l + r) / 2;
        std::swap(occupant[l], occupant[mid]);
        if (smallest) {
            // Nothing is less than the pivot: it stays in slot l.
            rank[occupant[l]] = low++;
            ++l;
        } else {
            // Everything is less: the pivot ends in slot r, whose entry
            // moves to slot l.
            rank[occupant[l]] = --high;
            std::swap(occupant[l], occupant[r]);
            --r;
        }
    }
    // The last entry gets the one rank left, n - 1 or 0. For n = 0, r is -1 and nothing is
    // written.
    if (l == r)
        rank[occupant[l]] = smallest ? low : high - 1;
    return rank;
}

} // namespace test
