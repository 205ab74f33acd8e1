// Persistent hash map and set: CHAMP tries (compressed hash-array mapped prefix tries) with a
// canonical layout and collision nodes once all 64 hash bits are used. Every update returns a new
// collection sharing structure with the old one. Hash (returning uint64_t) and Eq are stateless
// functors; the data members are a size and a pointer, so the element types may be incomplete.
//
// Iteration order is the trie's own: deterministic, and the same for equal contents whatever the
// order of insertion, except among keys whose full hashes collide.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "collections/detail/champ_trie.hpp"
#include "collections/detail/refcount.hpp"

namespace lv {

// What a map stores and what its iterator yields (as const MapEntry&).
template <class K, class V>
struct MapEntry {
  K key;
  V value;
};

namespace detail {

template <class K, class V, class KeyHash, class KeyEq>
struct MapTraits {
  using Key = K;
  using Entry = MapEntry<K, V>;
  using Hash = KeyHash;
  using Eq = KeyEq;
  static constexpr bool kReplacesValue = true;

  static const K& key_of(const Entry& entry) noexcept { return entry.key; }
  static void take_value(Entry& stored, Entry&& added) { stored.value = std::move(added.value); }
  static Entry with_value_of(const Entry& stored, Entry&& added) {
    return Entry{stored.key, std::move(added.value)};
  }
  static bool same_entry(const Entry& a, const Entry& b) {
    return Eq{}(a.key, b.key) && a.value == b.value;
  }
};

template <class K, class KeyHash, class KeyEq>
struct SetTraits {
  using Key = K;
  using Entry = K;
  using Hash = KeyHash;
  using Eq = KeyEq;
  static constexpr bool kReplacesValue = false;  // an equal element already present stays

  static const K& key_of(const K& element) noexcept { return element; }
  static bool same_entry(const K& a, const K& b) { return Eq{}(a, b); }
};

// Forward iterator over a trie's entries, yielding const Entry&.
template <class Trie, class Entry>
class ChampIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  ChampIterator() noexcept = default;
  explicit ChampIterator(const Trie& trie) noexcept : cursor_(trie) {}

  reference operator*() const noexcept { return *cursor_.get(); }
  pointer operator->() const noexcept { return cursor_.get(); }
  ChampIterator& operator++() noexcept {
    cursor_.advance();
    return *this;
  }
  ChampIterator operator++(int) noexcept {
    ChampIterator before = *this;
    cursor_.advance();
    return before;
  }
  friend bool operator==(const ChampIterator& a, const ChampIterator& b) noexcept {
    return a.cursor_.get() == b.cursor_.get();
  }

 private:
  typename Trie::Cursor cursor_;
};

}  // namespace detail

template <class K, class V, class Hash, class Eq, unsigned Bits = 5>
class ChampMap {
  static_assert(Bits >= 1 && Bits <= 5, "bitmaps are 32 bits wide");
  using Entry = MapEntry<K, V>;
  using Trie = detail::ChampTrie<detail::MapTraits<K, V, Hash, Eq>, Bits>;

 public:
  // Yields const MapEntry<K, V>& (members `key` and `value`).
  using const_iterator = detail::ChampIterator<Trie, Entry>;

  // In-place builder: edits the nodes it made itself and copies any node it shares, so the map
  // it started from never changes. Not copyable; persistent() ends it in O(1).
  class Transient {
   public:
    void assoc(K key, V value) {
      state_.trie.insert(Entry{std::move(key), std::move(value)}, state_.owner);
    }
    void dissoc(const K& key) { state_.trie.erase(key, state_.owner); }
    const V* find(const K& key) const {
      const Entry* entry = state_.trie.find(key);
      return entry ? &entry->value : nullptr;
    }
    std::size_t size() const noexcept { return state_.trie.size(); }
    // The transient must not be used afterwards.
    ChampMap persistent() && noexcept { return ChampMap(state_.finish()); }

   private:
    friend class ChampMap;
    explicit Transient(const Trie& source) : state_(source) {}

    detail::TransientState<Trie> state_;
  };

  ChampMap() noexcept = default;

  std::size_t size() const noexcept { return trie_.size(); }
  bool empty() const noexcept { return trie_.size() == 0; }

  const V* find(const K& key) const {
    const Entry* entry = trie_.find(key);
    return entry ? &entry->value : nullptr;
  }
  bool contains(const K& key) const { return trie_.find(key) != nullptr; }

  // Inserts, or replaces the value of an equal key (the stored key stays).
  ChampMap assoc(K key, V value) const {
    Trie updated(trie_);
    updated.insert(Entry{std::move(key), std::move(value)}, detail::kNoOwner);
    return ChampMap(std::move(updated));
  }
  // In place, for the sole holder of this map (see collections/ownership.hpp): nodes carrying
  // `owner` are edited, the others copied first.
  void assoc_in_place(K key, V value, detail::OwnerToken owner) {
    trie_.insert(Entry{std::move(key), std::move(value)}, owner);
  }
  // Shares everything with *this when the key is absent.
  ChampMap dissoc(const K& key) const {
    Trie updated(trie_);
    updated.erase(key, detail::kNoOwner);
    return ChampMap(std::move(updated));
  }

  // f(const K&, const V&) for every entry, in iteration order.
  template <class F>
  void for_each(F&& f) const {
    auto visit = [&f](const Entry& entry) { f(entry.key, entry.value); };
    trie_.for_each(visit);
  }

  const_iterator begin() const noexcept { return const_iterator(trie_); }
  const_iterator end() const noexcept { return const_iterator(); }

  Transient transient() const { return Transient(trie_); }

  // Same size, and every key present in both with equal values.
  friend bool operator==(const ChampMap& a,
                         const ChampMap& b) requires std::equality_comparable<V> {
    return Trie::equal(a.trie_, b.trie_);
  }

 private:
  explicit ChampMap(Trie trie) noexcept : trie_(std::move(trie)) {}

  Trie trie_;
};

template <class K, class Hash, class Eq, unsigned Bits = 5>
class ChampSet {
  static_assert(Bits >= 1 && Bits <= 5, "bitmaps are 32 bits wide");
  using Trie = detail::ChampTrie<detail::SetTraits<K, Hash, Eq>, Bits>;

 public:
  // Yields const K&.
  using const_iterator = detail::ChampIterator<Trie, K>;

  // In-place builder; see ChampMap::Transient.
  class Transient {
   public:
    void insert(K key) { state_.trie.insert(std::move(key), state_.owner); }
    void erase(const K& key) { state_.trie.erase(key, state_.owner); }
    bool contains(const K& key) const { return state_.trie.find(key) != nullptr; }
    std::size_t size() const noexcept { return state_.trie.size(); }
    // The transient must not be used afterwards.
    ChampSet persistent() && noexcept { return ChampSet(state_.finish()); }

   private:
    friend class ChampSet;
    explicit Transient(const Trie& source) : state_(source) {}

    detail::TransientState<Trie> state_;
  };

  ChampSet() noexcept = default;

  std::size_t size() const noexcept { return trie_.size(); }
  bool empty() const noexcept { return trie_.size() == 0; }

  const K* find(const K& key) const { return trie_.find(key); }
  bool contains(const K& key) const { return trie_.find(key) != nullptr; }

  // Keeps the stored element when an equal one is present (and then shares everything).
  ChampSet insert(K key) const {
    Trie updated(trie_);
    updated.insert(std::move(key), detail::kNoOwner);
    return ChampSet(std::move(updated));
  }
  // In place, for the sole holder of this set; see ChampMap::assoc_in_place.
  void insert_in_place(K key, detail::OwnerToken owner) { trie_.insert(std::move(key), owner); }
  // Shares everything with *this when the key is absent.
  ChampSet erase(const K& key) const {
    Trie updated(trie_);
    updated.erase(key, detail::kNoOwner);
    return ChampSet(std::move(updated));
  }

  // f(const K&) for every element, in iteration order.
  template <class F>
  void for_each(F&& f) const {
    trie_.for_each(f);
  }

  const_iterator begin() const noexcept { return const_iterator(trie_); }
  const_iterator end() const noexcept { return const_iterator(); }

  Transient transient() const { return Transient(trie_); }

  friend bool operator==(const ChampSet& a, const ChampSet& b) {
    return Trie::equal(a.trie_, b.trie_);
  }

 private:
  explicit ChampSet(Trie trie) noexcept : trie_(std::move(trie)) {}

  Trie trie_;
};

}  // namespace lv
