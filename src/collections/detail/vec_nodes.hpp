// Node layouts of the persistent vector's trie. A branch holds up to 2^Bits child pointers
// (branches above the bottom level, leaves at it); a leaf holds up to its capacity of elements in
// place, right after its header. header.count is the number of children (branch) or of
// constructed elements (leaf), packed from slot 0. Leaves inside the trie are full, with capacity
// 2^Bits; only a tail leaf can be partly filled, and a small vector's tail may have less room (its
// capacity is kept by the vector, not the leaf).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "collections/detail/refcount.hpp"

namespace lv::detail {

template <unsigned Bits>
struct VecBranch {
  NodeHeader header;
  void* child[std::size_t{1} << Bits];  // VecBranch* above the bottom level, VecLeaf* at it
};

template <class T>
struct VecLeaf {
  NodeHeader header;

  static constexpr std::size_t kItemsOffset =
      (sizeof(NodeHeader) + alignof(T) - 1) / alignof(T) * alignof(T);

  T* items() noexcept { return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(this) + kItemsOffset); }
  const T* items() const noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(this) + kItemsOffset);
  }
};

// Allocation, copying and release of vector nodes. Every function returning a node returns it
// with one reference, owned by the caller.
template <class T, unsigned Bits>
struct VecNodes {
  using Branch = VecBranch<Bits>;
  using Leaf = VecLeaf<T>;
  static constexpr std::size_t kWidth = std::size_t{1} << Bits;
  static constexpr std::size_t kLeafAlign = std::max(alignof(Leaf), alignof(T));

  // An empty leaf with room for `capacity` (<= kWidth) elements.
  static Leaf* new_leaf(OwnerToken owner, std::size_t capacity = kWidth) {
    const std::size_t bytes = Leaf::kItemsOffset + capacity * sizeof(T);
    Leaf* leaf = ::new (allocate_node(bytes, kLeafAlign)) Leaf;
    leaf->header = NodeHeader{1, 0, owner};
    return leaf;
  }

  // A leaf with room for `capacity` (>= n) elements holding copies of the first `n` of `source`.
  static Leaf* copy_leaf(const Leaf* source, std::size_t n, OwnerToken owner,
                         std::size_t capacity = kWidth) {
    Leaf* leaf = new_leaf(owner, capacity);
    try {
      std::uninitialized_copy_n(source->items(), n, leaf->items());
    } catch (...) {
      free_node(leaf, kLeafAlign);
      throw;
    }
    leaf->header.count = static_cast<std::uint32_t>(n);
    return leaf;
  }

  static Branch* new_branch(OwnerToken owner) {
    Branch* branch = ::new (allocate_node(sizeof(Branch), alignof(Branch))) Branch;
    branch->header = NodeHeader{1, 0, owner};
    return branch;
  }

  // A branch sharing the children of `source` (each gains a reference).
  static Branch* copy_branch(const Branch* source, OwnerToken owner) {
    Branch* branch = new_branch(owner);
    branch->header.count = source->header.count;
    for (std::uint32_t i = 0; i < source->header.count; ++i) {
      branch->child[i] = source->child[i];
      retain(branch->child[i]);
    }
    return branch;
  }

  static void release_leaf(Leaf* leaf) noexcept {
    if (--leaf->header.refs != 0) return;
    std::destroy_n(leaf->items(), leaf->header.count);
    leaf->~Leaf();
    free_node(leaf, kLeafAlign);
  }

  // Drops one reference to the branch at `level` (its children sit at level - Bits; leaves at 0).
  // Recursion is bounded by the trie's height.
  static void release_branch(Branch* branch, unsigned level) noexcept {
    if (--branch->header.refs != 0) return;
    for (std::uint32_t i = 0; i < branch->header.count; ++i) {
      if (level == Bits) {
        release_leaf(static_cast<Leaf*>(branch->child[i]));
      } else {
        release_branch(static_cast<Branch*>(branch->child[i]), level - Bits);
      }
    }
    branch->~Branch();
    free_node(branch, alignof(Branch));
  }
};

}  // namespace lv::detail
