// Node layout of the CHAMP trie. A bitmap node splits the 2^Bits values of its hash fragment
// between inline entries (datamap) and child nodes (nodemap); one allocation holds the header,
// popcount(nodemap) child pointers, then header.count entries, each array in fragment order.
// Below the last hash bit a collision node holds header.count >= 2 entries whose keys share the
// full hash, in no particular order, with both maps zero.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "collections/detail/refcount.hpp"

namespace lv::detail {

// Bitmap population count. Without the POPCNT instruction in the target (the x86-64 baseline),
// std::popcount becomes a library call, far slower than this inline bit-slicing, which GCC in
// turn compiles to POPCNT where the instruction is available.
inline unsigned popcount32(std::uint32_t x) noexcept {
#if defined(__POPCNT__)
  return static_cast<unsigned>(std::popcount(x));
#else
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0fu;
  return (x * 0x01010101u) >> 24;
#endif
}

// Lookups are a map's hot path. On x86-64 builds without POPCNT, GCC compiles them twice, with
// and without the instruction, and picks one when the program loads, by the processor's features.
#if defined(__x86_64__) && !defined(__POPCNT__) && defined(__GNUC__) && !defined(__clang__)
#define LV_CHAMP_LOOKUP_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define LV_CHAMP_LOOKUP_CLONES
#endif

template <class Entry, unsigned Bits>
struct ChampNode {
  NodeHeader header;  // count: number of entries
  std::uint32_t datamap;
  std::uint32_t nodemap;
};

// How a node built from a source differs from it: at most one entry and one child leave (drop_*)
// and/or arrive (add_*) at the given positions of the source's arrays.
template <class Entry, unsigned Bits>
struct ChampSplice {
  std::uint32_t datamap;
  std::uint32_t nodemap;
  std::uint32_t entry_at = 0;
  bool drop_entry = false;
  Entry* add_entry = nullptr;  // moved into the new node
  std::uint32_t child_at = 0;
  bool drop_child = false;
  ChampNode<Entry, Bits>* add_child = nullptr;  // its reference passes to the new node
};

// Allocation, building and release of CHAMP nodes. Every function returning a node returns it
// with one reference, owned by the caller.
template <class Entry, unsigned Bits>
struct ChampNodes {
  using Node = ChampNode<Entry, Bits>;
  using Splice = ChampSplice<Entry, Bits>;

  static constexpr std::size_t kAlign = std::max(alignof(Node), alignof(Entry));

  static std::size_t entries_offset(unsigned children) noexcept {
    const std::size_t end_of_children = sizeof(Node) + children * sizeof(Node*);
    return (end_of_children + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
  }

  static unsigned child_count(const Node* node) noexcept { return popcount32(node->nodemap); }

  static Node** children(Node* node) noexcept {
    return reinterpret_cast<Node**>(reinterpret_cast<std::byte*>(node) + sizeof(Node));
  }
  static Node* const* children(const Node* node) noexcept {
    return reinterpret_cast<Node* const*>(reinterpret_cast<const std::byte*>(node) + sizeof(Node));
  }
  static Entry* entries(Node* node) noexcept {
    return reinterpret_cast<Entry*>(reinterpret_cast<std::byte*>(node) +
                                    entries_offset(child_count(node)));
  }
  static const Entry* entries(const Node* node) noexcept {
    return reinterpret_cast<const Entry*>(reinterpret_cast<const std::byte*>(node) +
                                          entries_offset(child_count(node)));
  }

  // One entry and no children: what erasing leaves behind when the entry must move up a level.
  static bool holds_single_entry(const Node* node) noexcept {
    return node->header.count == 1 && node->nodemap == 0;
  }

  static void release(Node* node) noexcept {
    if (--node->header.refs != 0) return;
    std::destroy_n(entries(node), node->header.count);
    Node** kids = children(node);
    for (unsigned i = 0, n = child_count(node); i < n; ++i)
      release(kids[i]);  // depth <= trie height
    node->~Node();
    free_node(node, kAlign);
  }

  // Storage for a node with the given maps and `count` entries, none of them constructed yet.
  static Node* allocate(std::uint32_t datamap, std::uint32_t nodemap, std::uint32_t count,
                        OwnerToken owner) {
    const std::size_t bytes = entries_offset(popcount32(nodemap)) + count * sizeof(Entry);
    Node* node = ::new (allocate_node(bytes, kAlign)) Node;
    node->header = NodeHeader{1, count, owner};
    node->datamap = datamap;
    node->nodemap = nodemap;
    return node;
  }

  // Frees a node from allocate() whose entries are not (or no longer) constructed.
  static void discard(Node* node) noexcept {
    node->~Node();
    free_node(node, kAlign);
  }

  // A new node made from `source` as `splice` says. Copying leaves `source` as it was: kept
  // entries are copied and kept children gain a reference. Stealing, for a `source` the caller
  // holds alone, moves the entries and the children's references over (releasing a dropped
  // child's) without touching any child, and leaves `source` an empty shell for the caller to
  // release. On an exception `source` is unchanged and add_child is released.
  static Node* build(Node* source, const Splice& splice, OwnerToken owner, bool steal) {
    if constexpr (!std::is_nothrow_move_constructible_v<Entry>) steal = false;
    const std::uint32_t source_count = source->header.count;
    const std::uint32_t count =
        source_count - splice.drop_entry + static_cast<std::uint32_t>(splice.add_entry != nullptr);
    Node* node = nullptr;
    try {
      node = allocate(splice.datamap, splice.nodemap, count, owner);
    } catch (...) {
      if (splice.add_child) release(splice.add_child);
      throw;
    }
    Entry* from = entries(source);
    Entry* to = entries(node);
    const std::uint32_t after = splice.entry_at + splice.drop_entry;
    std::uint32_t built = 0;
    try {
      transfer(from, splice.entry_at, to, steal);
      built = splice.entry_at;
      if (splice.add_entry) {
        ::new (to + built) Entry(std::move(*splice.add_entry));
        ++built;
      }
      transfer(from + after, source_count - after, to + built, steal);
    } catch (...) {  // only copies throw
      std::destroy_n(to, built);
      discard(node);
      if (splice.add_child) release(splice.add_child);
      throw;
    }
    Node** from_kids = children(source);
    Node** kids = children(node);
    const unsigned source_children = child_count(source);
    for (unsigned i = 0; i < source_children; ++i) {
      if (i == splice.child_at && splice.add_child) *kids++ = splice.add_child;
      if (i == splice.child_at && splice.drop_child) {
        if (steal) release(from_kids[i]);
        continue;
      }
      if (!steal) retain(from_kids[i]);
      *kids++ = from_kids[i];
    }
    if (splice.child_at == source_children && splice.add_child) *kids = splice.add_child;
    if (steal) {
      std::destroy_n(from, source_count);
      source->header.count = 0;
      source->datamap = 0;
      source->nodemap = 0;
    }
    return node;
  }

  // A node holding a copy of `kept` and `added`, in that order when `kept_first`.
  static Node* make_pair(std::uint32_t datamap, const Entry& kept, Entry&& added, bool kept_first,
                         OwnerToken owner) {
    Node* node = allocate(datamap, 0, 2, owner);
    Entry* slots = entries(node);
    Entry* kept_slot = slots + (kept_first ? 0 : 1);
    try {
      ::new (kept_slot) Entry(kept);
    } catch (...) {
      discard(node);
      throw;
    }
    try {
      ::new (slots + (kept_first ? 1 : 0)) Entry(std::move(added));
    } catch (...) {
      std::destroy_at(kept_slot);
      discard(node);
      throw;
    }
    return node;
  }

  // A node whose only content is `child` (its reference passes in, or is released on failure).
  static Node* make_parent(std::uint32_t nodemap, Node* child, OwnerToken owner) {
    Node* node = nullptr;
    try {
      node = allocate(0, nodemap, 0, owner);
    } catch (...) {
      release(child);
      throw;
    }
    children(node)[0] = child;
    return node;
  }

  // A root holding one entry.
  static Node* make_single(std::uint32_t datamap, Entry&& entry, OwnerToken owner) {
    Node* node = allocate(datamap, 0, 1, owner);
    try {
      ::new (entries(node)) Entry(std::move(entry));
    } catch (...) {
      discard(node);
      throw;
    }
    return node;
  }

 private:
  static void transfer(Entry* from, std::uint32_t n, Entry* to, bool steal) {
    if (steal) {
      std::uninitialized_move_n(from, n, to);
    } else {
      std::uninitialized_copy_n(from, n, to);
    }
  }
};

}  // namespace lv::detail
