// State and algorithms of the CHAMP trie behind the persistent map and set. Canonical layout: an
// entry sits in the shallowest node where its hash fragment is unique, and no node below the root
// holds a single entry and nothing else; so equal contents under one hash function have one shape
// whatever their history (collision nodes aside, whose order is insertion order). Traits say what
// an entry is (see champ.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "collections/detail/champ_nodes.hpp"
#include "collections/detail/refcount.hpp"

namespace lv::detail {

// A handle owning one reference to its root; copying shares it. Updates take an owner token:
// nodes carrying it are edited in place and every other changed node is copied, so with kNoOwner
// an update is a path copy and the handle it started from is untouched. Nothing is copied when
// an update changes nothing.
template <class Traits, unsigned Bits>
class ChampTrie {
  using Entry = typename Traits::Entry;
  using Key = typename Traits::Key;
  using Hash = typename Traits::Hash;
  using Eq = typename Traits::Eq;
  using Nodes = ChampNodes<Entry, Bits>;
  using Node = ChampNode<Entry, Bits>;
  using Splice = ChampSplice<Entry, Bits>;

  static constexpr unsigned kHashBits = 64;
  static constexpr std::uint64_t kFragmentMask = (std::uint64_t{1} << Bits) - 1;
  static constexpr std::uint32_t kFullMap =
      static_cast<std::uint32_t>((std::uint64_t{1} << (1u << Bits)) - 1);

 public:
  // Bitmap levels, then a collision level.
  static constexpr unsigned kMaxDepth = (kHashBits + Bits - 1) / Bits + 1;

  ChampTrie() noexcept = default;
  ChampTrie(const ChampTrie& other) noexcept : root_(other.root_), size_(other.size_) {
    if (root_) retain(root_);
  }
  ChampTrie(ChampTrie&& other) noexcept
      : root_(std::exchange(other.root_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ChampTrie& operator=(ChampTrie other) noexcept {
    std::swap(root_, other.root_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~ChampTrie() {
    if (root_) Nodes::release(root_);
  }

  std::size_t size() const noexcept { return size_; }

  LV_CHAMP_LOOKUP_CLONES const Entry* find(const Key& key) const {
    if (!root_) return nullptr;
    const std::uint64_t hash = Hash{}(key);
    const Node* node = root_;
    unsigned shift = 0;
    // Fast path: the upper levels of a large trie are full nodes, all children, indexed by the
    // fragment itself. A tight loop here lets the processor overlap more lookups.
    while (node->nodemap == kFullMap) {
      node = Nodes::children(node)[fragment(hash, shift)];
      shift += Bits;
    }
    for (; shift < kHashBits; shift += Bits) {
      const std::uint32_t bit = bit_of(hash, shift);
      if (node->datamap & bit) {
        const Entry& entry = Nodes::entries(node)[index_of(node->datamap, bit)];
        return Eq{}(Traits::key_of(entry), key) ? &entry : nullptr;
      }
      if (!(node->nodemap & bit)) return nullptr;
      node = Nodes::children(node)[index_of(node->nodemap, bit)];
    }
    return find_in_collision(node, key);
  }

  // Adds `entry`; for an equal key already present, Traits decide whether its value is replaced.
  void insert(Entry&& entry, OwnerToken owner) {
    const std::uint64_t hash = Hash{}(Traits::key_of(entry));
    if (!root_) {
      root_ = Nodes::make_single(bit_of(hash, 0), std::move(entry), owner);
      size_ = 1;
      return;
    }
    bool added = false;
    install_root(insert_into(root_, 0, std::move(entry), hash, owner, added));
    size_ += added;
  }

  void erase(const Key& key, OwnerToken owner) {
    if (!root_) return;
    bool removed = false;
    install_root(erase_from(root_, 0, key, Hash{}(key), owner, removed));
    size_ -= removed;
  }

  // f(const Entry&) for every entry, in the order of Cursor.
  template <class F>
  void for_each(F& f) const {
    if (root_) for_each_in(root_, f);
  }

  // Same size and pairwise equal entries (Traits::same_entry). Canonical layout lets nodes be
  // compared position by position; subtrees the two share are not looked into.
  static bool equal(const ChampTrie& a, const ChampTrie& b) {
    if (a.size_ != b.size_) return false;
    return a.root_ == b.root_ || equal_nodes(a.root_, b.root_, 0);
  }

  // Walks the entries: a node's own entries, then its children's subtrees in fragment order.
  class Cursor {
   public:
    Cursor() noexcept = default;  // past the end
    explicit Cursor(const ChampTrie& trie) noexcept {
      if (trie.root_ && !enter(trie.root_)) next_node();
    }

    const Entry* get() const noexcept { return entry_; }  // null past the end
    void advance() noexcept {
      if (++entry_ == last_) next_node();
    }

   private:
    struct Frame {
      const Node* node;
      unsigned next_child;
    };

    // Pushes `node`; true when it has entries, which become the current ones.
    bool enter(const Node* node) noexcept {
      stack_[depth_++] = Frame{node, 0};
      if (node->header.count == 0) return false;
      entry_ = Nodes::entries(node);
      last_ = entry_ + node->header.count;
      return true;
    }

    // Moves to the next node in walk order that has entries, or past the end.
    void next_node() noexcept {
      while (depth_ > 0) {
        Frame& top = stack_[depth_ - 1];
        if (top.next_child < Nodes::child_count(top.node)) {
          if (enter(Nodes::children(top.node)[top.next_child++])) return;
        } else {
          --depth_;
        }
      }
      entry_ = nullptr;
      last_ = nullptr;
    }

    Frame stack_[kMaxDepth]{};
    unsigned depth_ = 0;
    const Entry* entry_ = nullptr;
    const Entry* last_ = nullptr;
  };

 private:
  static unsigned fragment(std::uint64_t hash, unsigned shift) noexcept {
    return static_cast<unsigned>((hash >> shift) & kFragmentMask);
  }
  static std::uint32_t bit_of(std::uint64_t hash, unsigned shift) noexcept {
    return std::uint32_t{1} << fragment(hash, shift);
  }
  static std::uint32_t index_of(std::uint32_t map, std::uint32_t bit) noexcept {
    return popcount32(map & (bit - 1));
  }

  void install_root(Node* updated) noexcept {
    if (updated == root_) return;
    Nodes::release(root_);
    root_ = updated;
  }

  static const Entry* find_in_collision(const Node* node, const Key& key) {
    const Entry* slots = Nodes::entries(node);
    for (std::uint32_t i = 0; i < node->header.count; ++i) {
      if (Eq{}(Traits::key_of(slots[i]), key)) return slots + i;
    }
    return nullptr;
  }

  // ---- insertion ----
  //
  // The update functions return `node` itself when nothing changed or `node` was edited in place;
  // otherwise a new node (one reference) that the caller puts in its place, releasing `node` if
  // it holds it. Allocation happens only where the shape changes and in copies of non-editable
  // nodes; above an edited node every node is editable too, so an exception leaves the trie as
  // it was.

  static Node* insert_into(Node* node, unsigned shift, Entry&& entry, std::uint64_t hash,
                           OwnerToken owner, bool& added) {
    const bool editable = node->header.editable_by(owner);
    Entry* slots = Nodes::entries(node);
    if (shift >= kHashBits) {
      for (std::uint32_t i = 0; i < node->header.count; ++i) {
        if (Eq{}(Traits::key_of(slots[i]), Traits::key_of(entry))) {
          return replace_entry(node, i, std::move(entry), owner);
        }
      }
      added = true;
      return Nodes::build(
          node,
          Splice{.datamap = 0, .nodemap = 0, .entry_at = node->header.count, .add_entry = &entry},
          owner, editable);
    }
    const std::uint32_t bit = bit_of(hash, shift);
    if (node->datamap & bit) {
      const std::uint32_t at = index_of(node->datamap, bit);
      const Entry& stored = slots[at];
      if (Eq{}(Traits::key_of(stored), Traits::key_of(entry))) {
        return replace_entry(node, at, std::move(entry), owner);
      }
      // Two keys share this fragment: both move down into a new child.
      Node* child = make_pair(stored, Hash{}(Traits::key_of(stored)), std::move(entry), hash,
                              shift + Bits, owner);
      added = true;
      const std::uint32_t nodemap = node->nodemap | bit;
      return Nodes::build(node,
                          Splice{.datamap = node->datamap & ~bit,
                                 .nodemap = nodemap,
                                 .entry_at = at,
                                 .drop_entry = true,
                                 .child_at = index_of(nodemap, bit),
                                 .add_child = child},
                          owner, editable);
    }
    if (node->nodemap & bit) {
      const std::uint32_t at = index_of(node->nodemap, bit);
      Node* child = Nodes::children(node)[at];
      Node* updated = insert_into(child, shift + Bits, std::move(entry), hash, owner, added);
      return updated == child ? node : replace_child(node, at, updated, owner);
    }
    added = true;
    const std::uint32_t datamap = node->datamap | bit;
    return Nodes::build(node,
                        Splice{.datamap = datamap,
                               .nodemap = node->nodemap,
                               .entry_at = index_of(datamap, bit),
                               .add_entry = &entry},
                        owner, editable);
  }

  // An equal key is stored at `at`: replace its value (keeping the stored key) if Traits say so.
  static Node* replace_entry(Node* node, [[maybe_unused]] std::uint32_t at,
                             [[maybe_unused]] Entry&& entry, [[maybe_unused]] OwnerToken owner) {
    if constexpr (!Traits::kReplacesValue) {
      return node;
    } else {
      Entry& stored = Nodes::entries(node)[at];
      if (node->header.editable_by(owner)) {
        Traits::take_value(stored, std::move(entry));
        return node;
      }
      Entry replacement = Traits::with_value_of(stored, std::move(entry));
      return Nodes::build(node,
                          Splice{.datamap = node->datamap,
                                 .nodemap = node->nodemap,
                                 .entry_at = at,
                                 .drop_entry = true,
                                 .add_entry = &replacement},
                          owner, /*steal=*/false);
    }
  }

  // A new subtree at `shift` holding a copy of `kept` and `added`, whose keys differ.
  static Node* make_pair(const Entry& kept, std::uint64_t kept_hash, Entry&& added,
                         std::uint64_t hash, unsigned shift, OwnerToken owner) {
    if (shift >= kHashBits) return Nodes::make_pair(0, kept, std::move(added), true, owner);
    const std::uint32_t kept_bit = bit_of(kept_hash, shift);
    const std::uint32_t added_bit = bit_of(hash, shift);
    if (kept_bit != added_bit) {
      return Nodes::make_pair(kept_bit | added_bit, kept, std::move(added), kept_bit < added_bit,
                              owner);
    }
    Node* child = make_pair(kept, kept_hash, std::move(added), hash, shift + Bits, owner);
    return Nodes::make_parent(kept_bit, child, owner);
  }

  // `updated` (one reference, passed in) takes the place of child `at` of `node`.
  static Node* replace_child(Node* node, std::uint32_t at, Node* updated, OwnerToken owner) {
    if (node->header.editable_by(owner)) {
      Node*& slot = Nodes::children(node)[at];
      Nodes::release(slot);
      slot = updated;
      return node;
    }
    return Nodes::build(node,
                        Splice{.datamap = node->datamap,
                               .nodemap = node->nodemap,
                               .child_at = at,
                               .drop_child = true,
                               .add_child = updated},
                        owner, /*steal=*/false);
  }

  // ---- removal ----
  //
  // As insertion, but may also return null: `node` held only the key (possible only at the
  // root). A node left with a lone entry is built by copying, not stealing: its parent must take
  // the entry up, which allocates, and an exception there must find the trie unchanged.

  static Node* erase_from(Node* node, unsigned shift, const Key& key, std::uint64_t hash,
                          OwnerToken owner, bool& removed) {
    const Entry* slots = Nodes::entries(node);
    if (shift >= kHashBits) {
      for (std::uint32_t i = 0; i < node->header.count; ++i) {
        if (Eq{}(Traits::key_of(slots[i]), key)) {
          removed = true;
          return without_entry(
              node, Splice{.datamap = 0, .nodemap = 0, .entry_at = i, .drop_entry = true}, owner);
        }
      }
      return node;
    }
    const std::uint32_t bit = bit_of(hash, shift);
    if (node->datamap & bit) {
      const std::uint32_t at = index_of(node->datamap, bit);
      if (!Eq{}(Traits::key_of(slots[at]), key)) return node;
      removed = true;
      if (Nodes::holds_single_entry(node)) return nullptr;
      return without_entry(node,
                           Splice{.datamap = node->datamap & ~bit,
                                  .nodemap = node->nodemap,
                                  .entry_at = at,
                                  .drop_entry = true},
                           owner);
    }
    if (!(node->nodemap & bit)) return node;
    const std::uint32_t at = index_of(node->nodemap, bit);
    Node* child = Nodes::children(node)[at];
    Node* updated = erase_from(child, shift + Bits, key, hash, owner, removed);
    if (updated == child) return node;
    if (!Nodes::holds_single_entry(updated)) return replace_child(node, at, updated, owner);
    // The child is down to one entry, which belongs in the nearest ancestor holding anything
    // else, or in the root. `updated` is new, so its entry can be moved out. The node built here
    // holds more than that entry, so it may steal.
    if (shift != 0 && node->header.count == 0 && Nodes::child_count(node) == 1) return updated;
    struct ReleaseOnExit {
      Node* node;
      ~ReleaseOnExit() { Nodes::release(node); }
    } hold{updated};
    const std::uint32_t datamap = node->datamap | bit;
    return Nodes::build(node,
                        Splice{.datamap = datamap,
                               .nodemap = node->nodemap & ~bit,
                               .entry_at = index_of(datamap, bit),
                               .add_entry = Nodes::entries(updated),
                               .child_at = at,
                               .drop_child = true},
                        owner, node->header.editable_by(owner));
  }

  static Node* without_entry(Node* node, const Splice& splice, OwnerToken owner) {
    const bool lone_entry = node->header.count == 2 && splice.nodemap == 0;
    return Nodes::build(node, splice, owner, node->header.editable_by(owner) && !lone_entry);
  }

  // ---- visiting and comparing ----

  template <class F>
  static void for_each_in(const Node* node, F& f) {
    const Entry* slots = Nodes::entries(node);
    for (std::uint32_t i = 0; i < node->header.count; ++i) f(slots[i]);
    Node* const* kids = Nodes::children(node);
    for (unsigned i = 0, n = Nodes::child_count(node); i < n; ++i) for_each_in(kids[i], f);
  }

  static bool equal_nodes(const Node* a, const Node* b, unsigned shift) {
    if (a == b) return true;
    if (a->header.count != b->header.count) return false;
    const Entry* x = Nodes::entries(a);
    if (shift >= kHashBits) {
      // Collision nodes hold their entries in insertion order.
      for (std::uint32_t i = 0; i < a->header.count; ++i) {
        const Entry* match = find_in_collision(b, Traits::key_of(x[i]));
        if (!match || !Traits::same_entry(x[i], *match)) return false;
      }
      return true;
    }
    if (a->datamap != b->datamap || a->nodemap != b->nodemap) return false;
    const Entry* y = Nodes::entries(b);
    for (std::uint32_t i = 0; i < a->header.count; ++i) {
      if (!Traits::same_entry(x[i], y[i])) return false;
    }
    Node* const* a_kids = Nodes::children(a);
    Node* const* b_kids = Nodes::children(b);
    for (unsigned i = 0, n = Nodes::child_count(a); i < n; ++i) {
      if (!equal_nodes(a_kids[i], b_kids[i], shift + Bits)) return false;
    }
    return true;
  }

  Node* root_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lv::detail
