// Ranges whose passes stay unbalanced. When all keys of a range differ, the
// steps can only leave it in plain ascending key order, however they get
// there: such a range is sorted by any method.
#include "rank_order.h"

#include "folded_key.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

namespace {

struct keyed_position {
    folded_key key;
    std::uint32_t position;
};

} // namespace

bool leaves_for_ranks(int unbalanced, std::size_t count) {
    return unbalanced > 2 * static_cast<int>(std::bit_width(count));
}

bool order_by_ranks(std::uint32_t *slots, std::size_t count) {
    std::vector<keyed_position> copy;
    try {
        copy.resize(count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i)
        copy[i] = {key_at(slots[i]), slots[i]};
    auto by_key = [](const keyed_position &a, const keyed_position &b) {
        return key_less(a.key, b.key);
    };
    std::sort(copy.begin(), copy.end(), by_key);
    auto same_key = [](const keyed_position &a, const keyed_position &b) { return a.key == b.key; };
    if (std::adjacent_find(copy.begin(), copy.end(), same_key) != copy.end())
        return false;
    for (std::size_t i = 0; i < count; ++i)
        slots[i] = copy[i].position;
    return true;
}
