// State and algorithms of the persistent vector: a trie of full leaves plus a tail leaf holding the
// last 1..2^Bits elements. Invariants: root_ is null iff size_ <= 2^Bits; shift_ is the root's
// level (Bits while root_ is null); the trie holds exactly the first tail_offset() elements, its
// leaves packed to the left, and a root has two or more children unless it is at the bottom level;
// tail_capacity_ is the room of the tail leaf (2^Bits once root_ is set; a small vector's tail has
// about its own size, so that a vector of three elements costs three elements and a header).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "collections/detail/refcount.hpp"
#include "collections/detail/vec_nodes.hpp"

namespace lv::detail {

// A handle owning one reference to its root and tail; copying shares them. Updates take an owner
// token: nodes carrying it are edited in place, every other node on the way is copied first, so
// with kNoOwner an update is an ordinary path copy and the handle it started from is untouched.
//
// Shared tail slots: a leaf's elements at or past a vector's size are invisible to that vector,
// so appending into the first unconstructed slot of a shared tail is safe without a copy. The
// first vector to claim the slot takes it (header.count moves past it); later ones copy. The
// unseen elements live as long as the leaf.
template <class T, unsigned Bits>
class VecTrie {
  using Nodes = VecNodes<T, Bits>;
  using Branch = VecBranch<Bits>;
  using Leaf = VecLeaf<T>;

 public:
  static constexpr std::size_t kWidth = std::size_t{1} << Bits;
  static constexpr std::size_t kMask = kWidth - 1;

  VecTrie() noexcept = default;
  VecTrie(const VecTrie& other) noexcept
      : root_(other.root_),
        tail_(other.tail_),
        size_(other.size_),
        shift_(other.shift_),
        tail_capacity_(other.tail_capacity_) {
    if (root_) retain(root_);
    if (tail_) retain(tail_);
  }
  VecTrie(VecTrie&& other) noexcept
      : root_(std::exchange(other.root_, nullptr)),
        tail_(std::exchange(other.tail_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        shift_(std::exchange(other.shift_, static_cast<std::uint8_t>(Bits))),
        tail_capacity_(std::exchange(other.tail_capacity_, 0)) {}
  VecTrie& operator=(VecTrie other) noexcept {
    std::swap(size_, other.size_);
    std::swap(shift_, other.shift_);
    std::swap(tail_capacity_, other.tail_capacity_);
    std::swap(root_, other.root_);
    std::swap(tail_, other.tail_);
    return *this;
  }
  ~VecTrie() { clear(); }

  std::size_t size() const noexcept { return size_; }

  // The elements of the leaf holding index i (< size()); element i is at [i & kMask].
  const T* leaf_items(std::size_t i) const noexcept {
    if (i >= tail_offset()) return tail_->items();
    const Branch* node = root_;
    for (unsigned level = shift_; level > Bits; level -= Bits) {
      node = static_cast<const Branch*>(node->child[(i >> level) & kMask]);
    }
    return static_cast<const Leaf*>(node->child[(i >> Bits) & kMask])->items();
  }

  const T& operator[](std::size_t i) const noexcept { return leaf_items(i)[i & kMask]; }

  // `expected` is how many elements the vector is expected to reach, a hint for the room of a
  // small vector's tail.
  void push_back(T&& value, OwnerToken owner, std::size_t expected = 0) {
    const std::size_t in_tail = size_ - tail_offset();
    if (tail_ && in_tail < kWidth) {
      // Fast path: room in the tail, and the slot is ours unless a longer vector claimed it.
      if (in_tail == tail_capacity_ || tail_->header.count != in_tail) {
        const std::size_t room = tail_room(in_tail + 1, expected);
        replace_tail(Nodes::copy_leaf(tail_, in_tail, owner, room));
        tail_capacity_ = static_cast<std::uint8_t>(room);
      }
      ::new (tail_->items() + in_tail) T(std::move(value));
      ++tail_->header.count;
      ++size_;
      return;
    }
    // A full tail goes into the trie, so from here on every tail is a whole leaf.
    const std::size_t room = tail_ ? kWidth : tail_room(1, expected);
    Leaf* fresh = Nodes::new_leaf(owner, room);
    try {
      ::new (fresh->items()) T(std::move(value));
      fresh->header.count = 1;
      if (tail_) push_tail(owner);
    } catch (...) {
      Nodes::release_leaf(fresh);
      throw;
    }
    if (tail_) Nodes::release_leaf(tail_);  // the trie holds its own reference now
    tail_ = fresh;
    tail_capacity_ = static_cast<std::uint8_t>(room);
    ++size_;
  }

  // Precondition: i < size().
  void set(std::size_t i, T&& value, OwnerToken owner) {
    Leaf* leaf = tail_;
    if (i >= tail_offset()) {
      if (!leaf->header.editable_by(owner)) {
        replace_tail(Nodes::copy_leaf(tail_, size_ - tail_offset(), owner, tail_capacity_));
        leaf = tail_;
      }
    } else {
      Branch* node = editable_root(owner);
      for (unsigned level = shift_; level > Bits; level -= Bits) {
        node = editable_child(node, (i >> level) & kMask, level - Bits, owner);
      }
      leaf = editable_leaf(node, (i >> Bits) & kMask, owner);
    }
    leaf->items()[i & kMask] = std::move(value);
  }

  // Precondition: size() > 0.
  void pop_back(OwnerToken owner) {
    if (size_ == 1) {
      clear();
      return;
    }
    const std::size_t in_tail = size_ - tail_offset();
    if (in_tail > 1) {
      // An owned tail drops the element now; a shared one keeps it, no longer seen by us.
      if (tail_->header.editable_by(owner)) {
        std::destroy_at(tail_->items() + in_tail - 1);
        --tail_->header.count;
      }
    } else {
      take_last_leaf_as_tail(owner);
    }
    --size_;
  }

  // f(const T&) for every element in index order.
  template <class F>
  void for_each(F& f) const {
    if (root_) for_each_in(root_, shift_, f);
    if (!tail_) return;
    const T* items = tail_->items();
    for (std::size_t i = 0, n = size_ - tail_offset(); i < n; ++i) f(items[i]);
  }

  // Same size and equal elements; subtrees and tails the two share are not looked into.
  static bool equal(const VecTrie& a, const VecTrie& b) {
    if (a.size_ != b.size_) return false;
    // Equal sizes mean equal shapes: both roots null or both at the same level.
    if (a.root_ != b.root_ && !equal_subtrees(a.root_, b.root_, a.shift_)) return false;
    if (a.tail_ == b.tail_) return true;
    const T* x = a.tail_->items();
    return std::equal(x, x + (a.size_ - a.tail_offset()), b.tail_->items());
  }

 private:
  static constexpr unsigned kMaxLevels = (64 + Bits - 1) / Bits;

  std::size_t tail_offset() const noexcept {
    return size_ == 0 ? 0 : ((size_ - 1) >> Bits) << Bits;
  }

  // The room of a new tail leaf that must hold `needed` elements. A vector with a trie fills
  // whole leaves. A small one doubles (or takes the room `expected` asks for), so a short vector
  // costs about its own size while one grown an element at a time copies each element about
  // twice.
  std::size_t tail_room(std::size_t needed, std::size_t expected) const noexcept {
    if (root_) return kWidth;
    return std::min(kWidth, std::max({needed, 2 * (needed - 1), expected}));
  }

  void clear() noexcept {
    if (root_) Nodes::release_branch(root_, shift_);
    if (tail_) Nodes::release_leaf(tail_);
    size_ = 0;
    shift_ = Bits;
    tail_capacity_ = 0;
    root_ = nullptr;
    tail_ = nullptr;
  }

  void replace_tail(Leaf* leaf) noexcept {
    Nodes::release_leaf(tail_);
    tail_ = leaf;
  }

  Branch* editable_root(OwnerToken owner) {
    if (!root_->header.editable_by(owner)) {
      Branch* copy = Nodes::copy_branch(root_, owner);
      Nodes::release_branch(root_, shift_);
      root_ = copy;
    }
    return root_;
  }

  // The branch at `slot` of the editable `parent`, first copied into place unless editable.
  static Branch* editable_child(Branch* parent, std::size_t slot, unsigned child_level,
                                OwnerToken owner) {
    auto* child = static_cast<Branch*>(parent->child[slot]);
    if (child->header.editable_by(owner)) return child;
    Branch* copy = Nodes::copy_branch(child, owner);
    parent->child[slot] = copy;
    Nodes::release_branch(child, child_level);
    return copy;
  }

  static Leaf* editable_leaf(Branch* parent, std::size_t slot, OwnerToken owner) {
    auto* leaf = static_cast<Leaf*>(parent->child[slot]);
    if (leaf->header.editable_by(owner)) return leaf;
    Leaf* copy = Nodes::copy_leaf(leaf, kWidth, owner);
    parent->child[slot] = copy;
    Nodes::release_leaf(leaf);
    return copy;
  }

  // Adds the full tail to the trie as its last leaf (the trie takes its own reference), adding a
  // level when the root is full. On an exception the trie is unchanged.
  void push_tail(OwnerToken owner) {
    if ((size_ >> Bits) > (std::size_t{1} << shift_)) {
      Branch* top = Nodes::new_branch(owner);
      try {
        top->child[1] = new_path(shift_, owner);
      } catch (...) {
        Nodes::release_branch(top, shift_ + Bits);
        throw;
      }
      top->child[0] = root_;  // root_'s reference moves into top
      top->header.count = 2;
      root_ = top;
      shift_ += Bits;
      return;
    }
    Branch* updated = root_ ? push_tail_into(root_, shift_, owner) : new_path(shift_, owner);
    if (updated == root_) return;
    if (root_) Nodes::release_branch(root_, shift_);
    root_ = updated;
  }

  // The subtree `node` at `level` with the tail appended as its last leaf: `node` itself when
  // editable, else a copy. On an exception nothing is changed.
  Branch* push_tail_into(Branch* node, unsigned level, OwnerToken owner) {
    const std::size_t slot = ((size_ - 1) >> level) & kMask;
    Branch* target = node->header.editable_by(owner) ? node : Nodes::copy_branch(node, owner);
    if (level == Bits) {
      retain(tail_);
      target->child[slot] = tail_;
    } else {
      Branch* child =
          slot < target->header.count ? static_cast<Branch*>(target->child[slot]) : nullptr;
      Branch* updated = nullptr;
      try {
        updated =
            child ? push_tail_into(child, level - Bits, owner) : new_path(level - Bits, owner);
      } catch (...) {
        if (target != node) Nodes::release_branch(target, level);
        throw;
      }
      if (updated != child) {
        if (child) Nodes::release_branch(child, level - Bits);
        target->child[slot] = updated;
      }
    }
    target->header.count = static_cast<std::uint32_t>(slot + 1);
    return target;
  }

  // New branches from `level` down to the bottom, holding the tail as their only leaf.
  Branch* new_path(unsigned level, OwnerToken owner) {
    Branch* node = Nodes::new_branch(owner);
    retain(tail_);
    node->child[0] = tail_;
    node->header.count = 1;
    for (unsigned below = Bits; below < level; below += Bits) {
      Branch* parent = nullptr;
      try {
        parent = Nodes::new_branch(owner);
      } catch (...) {
        Nodes::release_branch(node, below);
        throw;
      }
      parent->child[0] = node;
      parent->header.count = 1;
      node = parent;
    }
    return node;
  }

  // Moves the trie's last leaf out to be the tail (replacing a one-element tail), copying the path
  // to it where not editable, then prunes branches left empty and a root left with one child.
  void take_last_leaf_as_tail(OwnerToken owner) {
    Branch* path[kMaxLevels];
    unsigned depth = 0;
    path[0] = editable_root(owner);
    for (unsigned level = shift_; level > Bits; level -= Bits) {
      Branch* node = path[depth];
      path[++depth] = editable_child(node, node->header.count - 1, level - Bits, owner);
    }
    // Nothing below can throw.
    Branch* bottom = path[depth];
    Leaf* last = static_cast<Leaf*>(bottom->child[--bottom->header.count]);
    Nodes::release_leaf(tail_);
    tail_ = last;  // the bottom branch's reference moves here
    tail_capacity_ = kWidth;
    for (; depth > 0 && path[depth]->header.count == 0; --depth) {
      Nodes::release_branch(path[depth], shift_ - depth * Bits);
      --path[depth - 1]->header.count;
    }
    if (root_->header.count == 0) {
      Nodes::release_branch(root_, shift_);
      root_ = nullptr;
      shift_ = Bits;
    } else if (shift_ > Bits && root_->header.count == 1) {
      auto* only = static_cast<Branch*>(root_->child[0]);
      retain(only);
      Nodes::release_branch(root_, shift_);
      root_ = only;
      shift_ -= Bits;
    }
  }

  template <class F>
  static void for_each_in(const Branch* node, unsigned level, F& f) {
    for (std::uint32_t i = 0; i < node->header.count; ++i) {
      if (level == Bits) {
        const T* items = static_cast<const Leaf*>(node->child[i])->items();
        for (std::size_t j = 0; j < kWidth; ++j) f(items[j]);
      } else {
        for_each_in(static_cast<const Branch*>(node->child[i]), level - Bits, f);
      }
    }
  }

  static bool equal_subtrees(const Branch* a, const Branch* b, unsigned level) {
    if (a == b) return true;
    for (std::uint32_t i = 0; i < a->header.count; ++i) {
      if (level == Bits) {
        const T* x = static_cast<const Leaf*>(a->child[i])->items();
        const T* y = static_cast<const Leaf*>(b->child[i])->items();
        if (x != y && !std::equal(x, x + kWidth, y)) return false;
      } else if (!equal_subtrees(static_cast<const Branch*>(a->child[i]),
                                 static_cast<const Branch*>(b->child[i]), level - Bits)) {
        return false;
      }
    }
    return true;
  }

  // The two small fields come last: the bytes after them are tail padding, which a sequence
  // kind stored beside a vector can occupy (see SeqData).
  Branch* root_ = nullptr;
  Leaf* tail_ = nullptr;
  std::size_t size_ = 0;
  std::uint8_t shift_ = Bits;          // at most 64 + Bits
  std::uint8_t tail_capacity_ = 0;     // at most 2^Bits
};

}  // namespace lv::detail
