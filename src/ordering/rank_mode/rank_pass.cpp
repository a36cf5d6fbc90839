// The shape of a pass. After the first exchange the pivot is in the first
// slot and the rest of the range holds b_1 .. b_n; call L the entries that
// rank below the pivot and G the others. Step i writes only slot i and the
// slot after the L entries placed so far, which is at most i, so the entry
// it compares is b_i, whatever the earlier steps did. Before step i, the
// slots after the pivot hold the L entries met so far in the order met, then
// the G entries met so far as a queue whose front comes first. A G entry
// moves nothing: it joins the back of the queue. An L entry is exchanged
// with the slot after the last L entry, which is the queue's front: when the
// queue is empty that is its own slot; otherwise the front moves to the L
// entry's slot, the back. So a pass ends with the L entries in order, the
// queue front to back, and the final exchange moves the last L entry to the
// first slot and the pivot behind the other L entries.
//
// What a pass takes out of the tree is its smaller side:
// - L: the j-th L entry meets a queue of g_j entries (the G entries before
//   it) and turns it once when g_j > 0. Counting every entry that joins the
//   back, first joins and turns alike, the r-th turn moves the entry that
//   joined r-th, since the queue is first in, first out. So the r-th turn is
//   join number g_j + r and carries what join number r carried; the queue's
//   final order is that of the joins after the last one a turn undid.
// - G: a block of c L entries after the i-th G entry turns a queue of i
//   entries c times: it is kept as a small ring of its own whose front moves.
#include "ordering/rank_mode/rank_pass.h"

#include "ordering/middle_pivot.h"

#include <cassert>
#include <vector>

namespace {

using taken_list = std::vector<sequence_tree::taken>;

/// The range after its first exchange: the pivot, and the rest in order.
/// The first entry takes the middle one's place, in the tree's shape.
std::pair<std::uint32_t, std::uint32_t> exchange_first(sequence_tree &tree, std::uint32_t root) {
    std::uint32_t middle = middle_offset(tree.size(root));
    auto [first, rest] = tree.split(root, 1);
    if (middle == 0)
        return {first, rest};
    auto [exchanged, pivot] = tree.replace(rest, middle - 1, first);
    return {pivot, exchanged};
}

/// The L entries taken out, the last one first.
std::uint32_t lower_side_of(sequence_tree &tree, const taken_list &lower) {
    std::uint32_t root = sequence_tree::no_tree;
    if (lower.empty())
        return root;
    root = tree.single(lower.back().entry);
    for (std::size_t j = 0; j + 1 < lower.size(); ++j)
        root = tree.join(root, tree.single(lower[j].entry));
    return root;
}

/// The queue that the G entries in greater (their own order) end as, when
/// the L entries in lower were met at the indices they record.
std::uint32_t queue_after_few_turns(sequence_tree &tree, std::uint32_t greater,
                                    const taken_list &lower) {
    // Join number of each turn, counted from 1 over all joins.
    std::vector<std::uint32_t> turn_join;
    for (std::uint32_t j = 0; j < lower.size(); ++j) {
        std::uint32_t g_before = lower[j].index - j;
        if (g_before > 0)
            turn_join.push_back(g_before + static_cast<std::uint32_t>(turn_join.size()) + 1);
    }
    const auto turns = static_cast<std::uint32_t>(turn_join.size());
    // carried[i]: the G entry, counted from 1, that join i brought, for the
    // joins that the turns undid.
    std::vector<std::uint32_t> carried(turns + 1);
    std::uint32_t turns_before = 0;
    for (std::uint32_t i = 1; i <= turns; ++i) {
        while (turns_before < turns && turn_join[turns_before] < i)
            ++turns_before;
        bool is_turn = turns_before < turns && turn_join[turns_before] == i;
        carried[i] = is_turn ? carried[turns_before + 1] : i - turns_before;
    }
    // The first joins of G entries 1 .. moved were undone; those entries
    // come back at the turns joined after the last undone join.
    std::uint32_t moved = turns;
    for (std::uint32_t join_number : turn_join)
        moved -= join_number <= turns;
    auto [front, stay] = tree.split(greater, moved);
    std::vector<rank_word> moved_words(moved);
    tree.flatten(front, moved_words.data());

    std::uint32_t queue = sequence_tree::no_tree;
    std::uint32_t placed = 0;
    for (std::uint32_t r = 1; r <= turns; ++r) {
        std::uint32_t join_number = turn_join[r - 1];
        if (join_number <= turns)
            continue;
        std::uint32_t slot = join_number - turns; // from 1, in the final queue
        auto [block, rest] = tree.split(stay, slot - 1 - placed);
        stay = rest;
        queue = tree.join(queue, block);
        queue = tree.join(queue, tree.single(entry_of(moved_words[carried[r] - 1])));
        placed = slot;
    }
    return tree.join(queue, stay);
}

/// The queue that the G entries in greater end as, out of count entries
/// after the pivot: a ring whose front moves one step for each L entry met.
std::uint32_t queue_of_few_entries(sequence_tree &tree, const taken_list &greater,
                                   std::uint32_t count) {
    std::uint32_t ring = sequence_tree::no_tree;
    std::uint32_t front = 0;
    for (std::uint32_t i = 0; i < greater.size(); ++i) {
        // Joining the back of a ring is standing just before its front.
        auto [before, after] = tree.split(ring, front);
        ring = tree.join(tree.join(before, tree.single(greater[i].entry)), after);
        std::uint32_t next = i + 1 < greater.size() ? greater[i + 1].index : count;
        std::uint32_t turns = next - greater[i].index - 1;
        front = (front + 1 + turns) % (i + 1);
    }
    auto [before, from_front] = tree.split(ring, front);
    return tree.join(from_front, before);
}

} // namespace

tree_partition partition_tree(sequence_tree &tree, std::uint32_t root, std::uint32_t less_count) {
    auto [pivot, rest] = exchange_first(tree, root);
    const std::uint32_t pivot_rank = tree.rank(pivot);
    const std::uint32_t count = tree.size(rest);
    taken_list side;
    if (less_count <= count - less_count) {
        std::uint32_t greater = tree.take_out(rest, pivot_rank, true, side);
        assert(side.size() == less_count);
        return {lower_side_of(tree, side), pivot, queue_after_few_turns(tree, greater, side)};
    }
    std::uint32_t lower = tree.take_out(rest, pivot_rank, false, side);
    assert(side.size() == count - less_count);
    auto [before_last, last] = tree.split(lower, less_count - 1);
    return {tree.join(last, before_last), pivot, queue_of_few_entries(tree, side, count)};
}
