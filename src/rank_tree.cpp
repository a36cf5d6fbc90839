/*
 * Keeps sequences of entries as binary trees in one shared node array, where an entry's number is
 * also its node's index, so an entry can stand in only one tree at a time. In-order position gives
 * the sequence order, while priorities, highest at the root, give the shape; ranks play no part in
 * either. Splitting, joining, replacing and taking out relink nodes in place, so a caller must go
 * on with the returned roots. Changed nodes are summed again from the bottom up, because position
 * lookups and the search for ranks to take trust those sums.
 */
#include "rank_tree.h"

#include <algorithm>

sequence_tree::sequence_tree(std::uint32_t count, std::uint64_t seed)
    : nodes_(count), seed_(seed) {}

std::uint32_t sequence_tree::hash_priority(std::uint32_t entry) const {
    // A 64-bit finalizer: every bit of the entry and the seed moves every
    // bit of the priority.
    std::uint64_t x = entry ^ seed_;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((x ^ x >> 31) >> 32);
}

// Reads only the direct children, so their sums must be right before the parent's are made.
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

// The entry's rank must be set beforehand, since update copies it into the sums. Old links are
// dropped, not followed.
std::uint32_t sequence_tree::single(std::uint32_t entry) {
    node &x = nodes_[entry];
    x.left = no_tree;
    x.right = no_tree;
    x.priority = hash_priority(entry);
    update(entry);
    return entry;
}

// Each entry joins and leaves the spine at most once, so the time is linear. With priorities 5, 2,
// 7, the second node hangs right of the first; the third pops both and takes the first, with its
// subtree, as its left side.
std::uint32_t sequence_tree::build(const rank_word *words, std::uint32_t count) {
    // The right spine of the tree built so far, root first. A new node takes
    // as its left subtree every spine node of lower priority; a node leaves
    // the spine only when its subtree is complete, so that is when its size
    // and ranks are summed.
    std::vector<std::uint32_t> spine;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t n = entry_of(words[i]);
        nodes_[n].rank = rank_of(words[i]);
        single(n);
        std::uint32_t last = no_tree;
        while (!spine.empty() && nodes_[spine.back()].priority < nodes_[n].priority) {
            last = spine.back();
            spine.pop_back();
            update(last);
        }
        nodes_[n].left = last;
        if (!spine.empty())
            nodes_[spine.back()].right = n;
        spine.push_back(n);
    }
    // From the bottom of the spine up, so that each right child is summed before its parent.
    for (auto at = spine.rbegin(); at != spine.rend(); ++at)
        update(*at);
    return spine.empty() ? no_tree : spine.front();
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

// The index counts from 0 and must be below the tree's size, as nothing here stops at an empty
// tree. With 3 entries on the left, index 5 becomes index 1 on the right.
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

// The first tree gets the first count entries, or all of them when count exceeds the size.
std::pair<std::uint32_t, std::uint32_t> sequence_tree::split(std::uint32_t root,
                                                             std::uint32_t count) {
    if (root == no_tree)
        return {no_tree, no_tree};
    node &x = nodes_[root];
    std::uint32_t left_size = size(x.left);
    // With 3 entries on the left, a count of 3 puts the root in the second tree; a count of 4
    // makes it the last of the first.
    if (count <= left_size) {
        auto [first, rest] = split(x.left, count);
        x.left = rest;
        update(root);
        return {first, root};
    }
    auto [first, rest] = split(x.right, count - left_size - 1);
    x.right = first;
    update(root);
    return {root, rest};
}

// The new entry must already have its rank and the index must lie within the tree. The entry it
// displaces comes back as a tree of its own.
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
        // Taking over the old priority keeps parents above children in priority without any
        // reshaping.
        e.priority = x.priority;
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

// All of a comes before all of b. The root of higher priority stays on top, and b's wins a tie.
std::uint32_t sequence_tree::join(std::uint32_t a, std::uint32_t b) {
    if (a == no_tree)
        return b;
    if (b == no_tree)
        return a;
    if (nodes_[a].priority > nodes_[b].priority) {
        nodes_[a].right = join(nodes_[a].right, b);
        update(a);
        return a;
    }
    nodes_[b].left = join(a, nodes_[b].left);
    update(b);
    return b;
}

bool sequence_tree::holds_taken(const node &n, std::uint32_t rank, bool less) const {
    return less ? n.least < rank : n.largest >= rank;
}

// Appends to out in sequence order; the indexes are positions before anything was removed. Taken
// nodes keep their old links and sums.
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
    // Computed before the left side is thinned, which would shrink its size. With offset 4 and 2
    // entries on the left, this node is at 6 and the right side starts at 7.
    std::uint32_t index = offset + size(x.left);
    std::uint32_t left = take_out_from(x.left, rank, less, offset, out);
    bool taken_here = less ? x.rank < rank : x.rank >= rank;
    if (taken_here)
        out.push_back({root, index});
    std::uint32_t right = take_out_from(x.right, rank, less, index + 1, out);
    if (taken_here)
        return join(left, right);
    x.left = left;
    x.right = right;
    update(root);
    return root;
}
