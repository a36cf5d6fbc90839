// The sorted sample of a range's keys, read on one thread or in parts on
// all of them.
#include "ordering/key_sample.h"

#include <algorithm>
#include <utility>

namespace {

/// A sample's parts hold at least this many keys each.
constexpr std::size_t least_sample_part = 1 << 12;

/// The keys of sampled slots spread evenly over left to right: those of
/// samples first to last - 1, sorted.
struct key_sample {
    std::int32_t left;
    std::size_t count;
    std::vector<keyed_entry> keys;

    std::uint32_t slot(std::size_t k) const {
        return static_cast<std::uint32_t>(left) +
               static_cast<std::uint32_t>((k * count + count / 2) / keys.size());
    }
    void sort_part(std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            if (k + prefetch_distance < last)
                prefetch_key(index_table[slot(k + prefetch_distance)]);
            keys[k] = keyed_slot(slot(k));
        }
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(first),
                  keys.begin() + static_cast<std::ptrdiff_t>(last), keyed_less);
    }
};

key_sample sample_of(std::int32_t left, std::int32_t right, std::size_t sampled) {
    auto count = static_cast<std::size_t>(right - left) + 1;
    return {left, count, std::vector<keyed_entry>(std::min(count, sampled))};
}

} // namespace

std::vector<keyed_entry> sorted_sample(std::int32_t left, std::int32_t right, std::size_t sampled) {
    key_sample sample = sample_of(left, right, sampled);
    sample.sort_part(0, sample.keys.size());
    return std::move(sample.keys);
}

std::vector<keyed_entry> sorted_sample(std::int32_t left, std::int32_t right, std::size_t sampled,
                                       work_queue &queue) {
    key_sample sample = sample_of(left, right, sampled);
    const std::size_t size = sample.keys.size();
    const std::size_t parts =
        std::clamp<std::size_t>(size / least_sample_part, 1, std::size_t{queue.threads()});
    auto first = [&](std::size_t part) { return size * std::min(part, parts) / parts; };
    queue.for_each(
        parts, [&](std::size_t part, unsigned) { sample.sort_part(first(part), first(part + 1)); });
    auto at = [&](std::size_t part) {
        return sample.keys.begin() + static_cast<std::ptrdiff_t>(first(part));
    };
    for (std::size_t width = 1; width < parts; width *= 2) {
        queue.for_each((parts - 1) / (2 * width) + 1, [&](std::size_t pair, unsigned) {
            std::size_t p = 2 * width * pair;
            if (p + width < parts)
                std::inplace_merge(at(p), at(p + width), at(p + 2 * width), keyed_less);
        });
    }
    return std::move(sample.keys);
}
