// The balanced sequence tree of rank mode: one node per entry, trees joined and
// split by weight so that every path stays within a constant times log2 of the size.
#include "ordering/rank_mode/rank_tree.h"

#include <algorithm>

namespace {

/// The least share of a node's weight, in percent, that each of its two
/// subtrees holds; joins keep it for any share up to 1 - 1/sqrt(2).
constexpr std::uint64_t least_share = 29;

/// Whether trees of these weights may be the two subtrees of one node.
bool balanced(std::uint64_t a, std::uint64_t b) {
    return least_share * (a + b) <= 100 * a && least_share * (a + b) <= 100 * b;
}

} // namespace

sequence_tree::sequence_tree(std::uint32_t count) : nodes_(count) {}

void sequence_tree::update(std::uint32_t n) {
    node &x = nodes_[n];
    x.size = 1;
    x.least = x.rank;
    x.largest = x.rank;
    for (std::uint32_t child : {x.left, x.right}) {
        if (child == no_tree)
            continue;
        const node &c = nodes_[child];
        x.size += c.size;
        x.least = std::min(x.least, c.least);
        x.largest = std::max(x.largest, c.largest);
    }
}

std::uint32_t sequence_tree::single(std::uint32_t entry) {
    node &x = nodes_[entry];
    x.left = no_tree;
    x.right = no_tree;
    update(entry);
    return entry;
}

std::uint32_t sequence_tree::build(const rank_word *words, std::uint32_t count) {
    return build_from(words, count);
}

/// The middle word as the root, the halves as its subtrees: every node's
/// subtrees then differ in size by one at most.
std::uint32_t sequence_tree::build_from(const rank_word *words, std::uint32_t count) {
    if (count == 0)
        return no_tree;
    std::uint32_t middle = count / 2;
    std::uint32_t n = entry_of(words[middle]);
    nodes_[n].rank = rank_of(words[middle]);
    std::uint32_t left = build_from(words, middle);
    std::uint32_t right = build_from(words + middle + 1, count - middle - 1);
    return with_children(n, left, right);
}

void sequence_tree::flatten(std::uint32_t root, rank_word *out) const {
    // In order without recursion: the path of nodes whose left side is done.
    std::vector<std::uint32_t> path;
    std::uint32_t n = root;
    while (n != no_tree || !path.empty()) {
        while (n != no_tree) {
            path.push_back(n);
            n = nodes_[n].left;
        }
        n = path.back();
        path.pop_back();
        *out++ = make_rank_word(nodes_[n].rank, n);
        n = nodes_[n].right;
    }
}

std::uint32_t sequence_tree::rank_at(std::uint32_t root, std::uint32_t index) const {
    std::uint32_t n = root;
    for (;;) {
        std::uint32_t left_size = size(nodes_[n].left);
        if (index == left_size)
            return nodes_[n].rank;
        if (index < left_size) {
            n = nodes_[n].left;
        } else {
            index -= left_size + 1;
            n = nodes_[n].right;
        }
    }
}

std::pair<std::uint32_t, std::uint32_t> sequence_tree::split(std::uint32_t root,
                                                             std::uint32_t count) {
    if (root == no_tree)
        return {no_tree, no_tree};
    const std::uint32_t left = nodes_[root].left;
    const std::uint32_t right = nodes_[root].right;
    if (count <= size(left)) {
        auto [first, rest] = split(left, count);
        return {first, join_at(rest, root, right)};
    }
    auto [first, rest] = split(right, count - size(left) - 1);
    return {join_at(left, root, first), rest};
}

std::uint32_t sequence_tree::join(std::uint32_t a, std::uint32_t b) {
    if (a == no_tree)
        return b;
    if (b == no_tree)
        return a;
    auto [rest, last] = split_last(a);
    return join_at(rest, last, b);
}

/// The tree without its last entry, and that entry on its own.
std::pair<std::uint32_t, std::uint32_t> sequence_tree::split_last(std::uint32_t root) {
    const std::uint32_t left = nodes_[root].left;
    const std::uint32_t right = nodes_[root].right;
    if (right == no_tree)
        return {left, single(root)};
    auto [rest, last] = split_last(right);
    return {join_at(left, root, rest), last};
}

std::uint32_t sequence_tree::with_children(std::uint32_t n, std::uint32_t left,
                                           std::uint32_t right) {
    nodes_[n].left = left;
    nodes_[n].right = right;
    update(n);
    return n;
}

std::uint32_t sequence_tree::rotate_left(std::uint32_t n) {
    std::uint32_t up = nodes_[n].right;
    with_children(n, nodes_[n].left, nodes_[up].left);
    return with_children(up, n, nodes_[up].right);
}

std::uint32_t sequence_tree::rotate_right(std::uint32_t n) {
    std::uint32_t up = nodes_[n].left;
    with_children(n, nodes_[up].right, nodes_[n].right);
    return with_children(up, nodes_[up].left, n);
}

/// The sequence of left, the node middle, then that of right.
std::uint32_t sequence_tree::join_at(std::uint32_t left, std::uint32_t middle,
                                     std::uint32_t right) {
    if (balanced(weight(left), weight(right)))
        return with_children(middle, left, right);
    if (weight(left) > weight(right))
        return join_right(left, middle, right);
    return join_left(left, middle, right);
}

/// Left is the heavier: middle and right go down its right spine to the
/// first subtree they balance with, and rotations on the way back up
/// restore the balance of each node they pass.
std::uint32_t sequence_tree::join_right(std::uint32_t left, std::uint32_t middle,
                                        std::uint32_t right) {
    if (balanced(weight(left), weight(right)))
        return with_children(middle, left, right);
    const std::uint32_t outer = nodes_[left].left;
    std::uint32_t joined = join_right(nodes_[left].right, middle, right);
    const std::uint64_t w = weight(outer);
    if (balanced(w, weight(joined)))
        return with_children(left, outer, joined);
    const std::uint64_t inner = weight(nodes_[joined].left);
    if (!balanced(w, inner) || !balanced(w + inner, weight(nodes_[joined].right)))
        joined = rotate_right(joined);
    return rotate_left(with_children(left, outer, joined));
}

/// The mirror of join_right, for a heavier right.
std::uint32_t sequence_tree::join_left(std::uint32_t left, std::uint32_t middle,
                                       std::uint32_t right) {
    if (balanced(weight(left), weight(right)))
        return with_children(middle, left, right);
    const std::uint32_t outer = nodes_[right].right;
    std::uint32_t joined = join_left(left, middle, nodes_[right].left);
    const std::uint64_t w = weight(outer);
    if (balanced(weight(joined), w))
        return with_children(right, joined, outer);
    const std::uint64_t inner = weight(nodes_[joined].right);
    if (!balanced(w, inner) || !balanced(w + inner, weight(nodes_[joined].left)))
        joined = rotate_left(joined);
    return rotate_right(with_children(right, joined, outer));
}

std::pair<std::uint32_t, std::uint32_t>
sequence_tree::replace(std::uint32_t root, std::uint32_t index, std::uint32_t entry) {
    std::uint32_t replaced = no_tree;
    root = replace_in(root, index, entry, replaced);
    return {root, single(replaced)};
}

std::uint32_t sequence_tree::replace_in(std::uint32_t root, std::uint32_t index,
                                        std::uint32_t entry, std::uint32_t &replaced) {
    node &x = nodes_[root];
    std::uint32_t left_size = size(x.left);
    if (index == left_size) {
        node &e = nodes_[entry];
        e.left = x.left;
        e.right = x.right;
        update(entry);
        replaced = root;
        return entry;
    }
    if (index < left_size)
        x.left = replace_in(x.left, index, entry, replaced);
    else
        x.right = replace_in(x.right, index - left_size - 1, entry, replaced);
    update(root);
    return root;
}

bool sequence_tree::holds_taken(const node &n, std::uint32_t rank, bool less) const {
    return less ? n.least < rank : n.largest >= rank;
}

std::uint32_t sequence_tree::take_out(std::uint32_t root, std::uint32_t rank, bool less,
                                      std::vector<taken> &out) {
    return take_out_from(root, rank, less, 0, out);
}

/// Visits only the subtrees whose least or largest rank shows that they hold
/// an entry to take: the paths to those entries.
std::uint32_t sequence_tree::take_out_from(std::uint32_t root, std::uint32_t rank, bool less,
                                           std::uint32_t offset, std::vector<taken> &out) {
    if (root == no_tree || !holds_taken(nodes_[root], rank, less))
        return root;
    node &x = nodes_[root];
    std::uint32_t index = offset + size(x.left);
    std::uint32_t left = take_out_from(x.left, rank, less, offset, out);
    bool taken_here = less ? x.rank < rank : x.rank >= rank;
    if (taken_here)
        out.push_back({root, index});
    std::uint32_t right = take_out_from(x.right, rank, less, index + 1, out);
    return taken_here ? join(left, right) : join_at(left, root, right);
}
