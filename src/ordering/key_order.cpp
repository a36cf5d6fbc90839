// The keys are counted into groups by the most significant byte of their
// heads that is not the same for all of them, and each group in turn by its
// own next such byte, until a group is small enough to insert its keys one
// by one, or its heads all tie and whole keys decide.
#include "ordering/key_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace {

/// A group of at most this many keys is put in order by insertion.
constexpr std::uint32_t inserted_keys = 32;
constexpr int byte_bits = 8;
constexpr std::size_t byte_values = std::size_t{1} << byte_bits;

void insert_in_order(const keyed_entry *keys, std::uint32_t *order, std::uint32_t count) {
    for (std::uint32_t i = 1; i < count; ++i) {
        std::uint32_t taken = order[i];
        std::uint32_t j = i;
        for (; j > 0 && key_less(keys[taken], keys[order[j - 1]]); --j)
            order[j] = order[j - 1];
        order[j] = taken;
    }
}

/// The bits in which the heads of the keys numbered in order differ.
std::uint64_t differing_bits(const keyed_entry *keys, const std::uint32_t *order,
                             std::uint32_t count) {
    std::uint64_t first = keys[order[0]].head;
    std::uint64_t differ = 0;
    for (std::uint32_t i = 1; i < count; ++i)
        differ |= keys[order[i]].head ^ first;
    return differ;
}

/// Each call takes at least one byte of the heads off those that differ,
/// so the calls nest at most eight deep.
void order_group(const keyed_entry *keys, std::uint32_t *order, std::uint32_t *spare,
                 std::uint32_t count) {
    if (count <= inserted_keys) {
        insert_in_order(keys, order, count);
        return;
    }
    std::uint64_t differ = differing_bits(keys, order, count);
    if (differ == 0) {
        std::sort(order, order + count,
                  [keys](std::uint32_t a, std::uint32_t b) { return key_less(keys[a], keys[b]); });
        return;
    }
    // The keys share every bit of this byte above its highest that differs:
    // their values lie from lowest to lowest + span.
    const int top = 63 - std::countl_zero(differ);
    const int shift = top / byte_bits * byte_bits;
    const auto span = static_cast<std::uint32_t>((std::uint64_t{2} << (top - shift)) - 1);
    const auto lowest = static_cast<std::uint32_t>(keys[order[0]].head >> shift) & ~span &
                        static_cast<std::uint32_t>(byte_values - 1);
    auto value_of = [keys, shift, lowest](std::uint32_t k) {
        return (static_cast<std::uint32_t>(keys[k].head >> shift) & (byte_values - 1)) - lowest;
    };
    std::array<std::uint32_t, byte_values + 1> starts;
    std::fill_n(starts.begin(), span + 2, 0);
    for (std::uint32_t i = 0; i < count; ++i)
        ++starts[value_of(order[i]) + 1];
    for (std::uint32_t v = 1; v <= span + 1; ++v)
        starts[v] += starts[v - 1];
    std::array<std::uint32_t, byte_values> next;
    std::copy_n(starts.begin(), span + 1, next.begin());
    for (std::uint32_t i = 0; i < count; ++i)
        spare[next[value_of(order[i])]++] = order[i];
    std::copy_n(spare, count, order);
    // Each run of keys with the same value of the byte, in turn.
    for (std::uint32_t i = 0; i < count;) {
        std::uint32_t end = starts[value_of(order[i]) + 1];
        if (end - i > 1)
            order_group(keys, order + i, spare + i, end - i);
        i = end;
    }
}

} // namespace

void order_keys(const keyed_entry *keys, std::uint32_t count, std::uint32_t *order,
                std::uint32_t *spare) {
    for (std::uint32_t k = 0; k < count; ++k)
        order[k] = k;
    if (count > 1)
        order_group(keys, order, spare, count);
}
