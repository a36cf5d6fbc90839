// The memory that a run gives the sort, and how the allocator keeps what
// it frees: the same for rarevad and for rarevad-check, which orders the
// entries again.
#include "stages/rarevad.h"

#include "platform/machine.h"

#include <algorithm>
#include <cstdint>

namespace {

/// A run may take at most four times the dictionary's size and 16 MB in
/// all: the text, the table's used slots, the sort, and the process itself
/// (its code, the threads' stacks, small tables), for which this much is
/// kept out of the sort's share.
constexpr std::uint64_t peak_beyond_size = 16u << 20;
constexpr std::uint64_t process_reserve = 4u << 20;

/// Below this size a dictionary's run is short enough that clearing fresh
/// pages weighs: the sort's arrays taken after the first ones are freed
/// then reuse their pages.
constexpr std::uint32_t reused_memory_text = std::uint32_t{16} << 20;

} // namespace

std::size_t allowance_for(std::uint32_t size, std::uint32_t entries) {
    std::uint64_t peak = std::uint64_t{size} * 4 + peak_beyond_size;
    std::uint64_t taken = std::uint64_t{size} + dict_padding +
                          (std::uint64_t{entries} + 1) * sizeof(std::uint32_t) + process_reserve;
    std::uint64_t allowance = peak > taken ? peak - taken : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(allowance, SIZE_MAX));
}

void choose_memory_reuse(std::uint32_t size) {
    if (size < reused_memory_text)
        keep_freed_memory();
}
