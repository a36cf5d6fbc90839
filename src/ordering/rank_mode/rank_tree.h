// A range in rank mode held as a balanced sequence tree: the tree's in-order
// sequence is the range's slots, and every node knows its subtree's size and
// its least and largest rank. A pass whose smaller side is small can then
// take that side out, and cut and join what stays, in time that grows with
// the smaller side and the log of the range, not with the range.
//
// The tree is weight-balanced: the two subtrees of every node hold at least
// about 29 % of the node's weight each (its size plus one), so its height
// stays within about 2 log2 of its size on every input. Trees are cut and
// joined by one operation, a join of two trees with a node between them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

/// An entry of a range in rank mode: its dense key rank in the high half and
/// its number within the range in the low half, so that a word is less than
/// rank_floor(r) exactly when its rank is less than r.
using rank_word = std::uint64_t;

inline std::uint32_t rank_of(rank_word word) {
    return static_cast<std::uint32_t>(word >> 32);
}
inline std::uint32_t entry_of(rank_word word) {
    return static_cast<std::uint32_t>(word);
}
inline rank_word make_rank_word(std::uint32_t rank, std::uint32_t entry) {
    return static_cast<rank_word>(rank) << 32 | entry;
}
/// The least word of rank r.
inline rank_word rank_floor(std::uint32_t rank) {
    return static_cast<rank_word>(rank) << 32;
}

/// Nodes for entries 0 to count - 1, one node per entry, each in at most one
/// tree at a time. A tree is named by its root; no_tree is the empty tree.
/// The operations that take trees consume them and return the trees made.
class sequence_tree {
  public:
    static constexpr std::uint32_t no_tree = UINT32_MAX;

    /// Throws std::bad_alloc when the nodes cannot be had.
    explicit sequence_tree(std::uint32_t count);

    /// A tree of the words' entries, in their order, in linear time.
    std::uint32_t build(const rank_word *words, std::uint32_t count);
    /// Writes the words of the tree's sequence, in order, to out.
    void flatten(std::uint32_t root, rank_word *out) const;
    /// The entry as a tree of one node.
    std::uint32_t single(std::uint32_t entry);

    std::uint32_t size(std::uint32_t root) const { return root == no_tree ? 0 : nodes_[root].size; }
    std::uint32_t rank(std::uint32_t entry) const { return nodes_[entry].rank; }
    /// The rank of the entry at index in the tree's sequence.
    std::uint32_t rank_at(std::uint32_t root, std::uint32_t index) const;

    /// Puts the tree of one node entry in place of the entry at index, in
    /// the tree's shape; the tree made, and the entry put out, on its own.
    std::pair<std::uint32_t, std::uint32_t> replace(std::uint32_t root, std::uint32_t index,
                                                    std::uint32_t entry);
    /// The first count entries, and the rest.
    std::pair<std::uint32_t, std::uint32_t> split(std::uint32_t root, std::uint32_t count);
    /// The sequence of a followed by that of b.
    std::uint32_t join(std::uint32_t a, std::uint32_t b);

    struct taken {
        std::uint32_t entry;
        std::uint32_t index; // in the sequence before anything was taken out
    };
    /// Takes out every entry whose rank is less than rank (less set) or at
    /// least rank (less clear), appending them to out in sequence order; the
    /// tree of what stays.
    std::uint32_t take_out(std::uint32_t root, std::uint32_t rank, bool less,
                           std::vector<taken> &out);

  private:
    struct node {
        std::uint32_t left;
        std::uint32_t right;
        std::uint32_t size;
        std::uint32_t rank;
        std::uint32_t least;
        std::uint32_t largest;
    };

    void update(std::uint32_t n);
    std::uint32_t weight(std::uint32_t root) const { return size(root) + 1; }
    std::uint32_t with_children(std::uint32_t n, std::uint32_t left, std::uint32_t right);
    std::uint32_t rotate_left(std::uint32_t n);
    std::uint32_t rotate_right(std::uint32_t n);
    std::uint32_t join_right(std::uint32_t left, std::uint32_t middle, std::uint32_t right);
    std::uint32_t join_left(std::uint32_t left, std::uint32_t middle, std::uint32_t right);
    std::uint32_t join_at(std::uint32_t left, std::uint32_t middle, std::uint32_t right);
    std::pair<std::uint32_t, std::uint32_t> split_last(std::uint32_t root);
    std::uint32_t build_from(const rank_word *words, std::uint32_t count);
    bool holds_taken(const node &n, std::uint32_t rank, bool less) const;
    std::uint32_t replace_in(std::uint32_t root, std::uint32_t index, std::uint32_t entry,
                             std::uint32_t &replaced);
    std::uint32_t take_out_from(std::uint32_t root, std::uint32_t rank, bool less,
                                std::uint32_t offset, std::vector<taken> &out);

    std::vector<node> nodes_;
};
