// Persistent vector: a 2^Bits-way trie with a tail (O(1) amortised append and removal of the last
// element, O(log n) lookup and update), every update returning a new vector that shares
// structure with the old one. The data members are a size, pointers and two bytes only, so PVec<T>
// can be a member of an incomplete T.
#pragma once

#include <concepts>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <utility>

#include "collections/detail/refcount.hpp"
#include "collections/detail/vec_trie.hpp"

namespace lv {

template <class T, unsigned Bits = 5>
class PVec {
  static_assert(Bits >= 1 && Bits <= 6, "branching factor between 2 and 64");
  using Trie = detail::VecTrie<T, Bits>;

 public:
  // Forward iterator over const T&, in index order or (Backward) from the last element to the
  // first; it walks a leaf's array and looks up the next leaf only at a leaf boundary.
  template <bool Backward>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    Iterator() noexcept = default;

    reference operator*() const noexcept { return items_[element() & Trie::kMask]; }
    pointer operator->() const noexcept { return items_ + (element() & Trie::kMask); }
    Iterator& operator++() noexcept {
      if constexpr (Backward) {
        --index_;
        if ((index_ & Trie::kMask) == 0 && index_ > 0) items_ = trie_->leaf_items(index_ - 1);
      } else {
        ++index_;
        if ((index_ & Trie::kMask) == 0 && index_ < trie_->size()) {
          items_ = trie_->leaf_items(index_);
        }
      }
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.index_ == b.index_;
    }

   private:
    friend class PVec;
    Iterator(const Trie* trie, std::size_t index) noexcept : trie_(trie), index_(index) {
      if (Backward ? index > 0 : index < trie->size()) items_ = trie->leaf_items(element());
    }

    // A backward iterator's index_ is one past its element, so that its end is 0.
    std::size_t element() const noexcept { return Backward ? index_ - 1 : index_; }

    const Trie* trie_ = nullptr;
    const T* items_ = nullptr;  // the leaf holding the element
    std::size_t index_ = 0;
  };
  using const_iterator = Iterator<false>;
  using const_reverse_iterator = Iterator<true>;

  // In-place builder: edits the nodes it made itself and copies any node it shares, so the vector
  // it started from never changes. Not copyable; persistent() ends it in O(1).
  class Transient {
   public:
    // Preconditions as for the vector: i < size() for set and [], size() > 0 for pop_back.
    void push_back(T value) { state_.trie.push_back(std::move(value), state_.owner, expected_); }
    // Announces that the vector will reach `n` elements, so that a small one is given its room
    // at once rather than grown to it.
    void reserve(std::size_t n) noexcept { expected_ = n; }
    void set(std::size_t i, T value) { state_.trie.set(i, std::move(value), state_.owner); }
    void pop_back() { state_.trie.pop_back(state_.owner); }
    std::size_t size() const noexcept { return state_.trie.size(); }
    const T& operator[](std::size_t i) const noexcept { return state_.trie[i]; }
    // The transient must not be used afterwards.
    PVec persistent() && noexcept { return PVec(state_.finish()); }

   private:
    friend class PVec;
    explicit Transient(const Trie& source) : state_(source) {}

    detail::TransientState<Trie> state_;
    std::size_t expected_ = 0;
  };

  PVec() noexcept = default;

  std::size_t size() const noexcept { return trie_.size(); }
  bool empty() const noexcept { return trie_.size() == 0; }
  const T& operator[](std::size_t i) const noexcept { return trie_[i]; }  // i < size()
  const T* get(std::size_t i) const noexcept { return i < size() ? &trie_[i] : nullptr; }
  const T& back() const noexcept { return trie_[size() - 1]; }  // precondition: !empty()

  PVec push_back(T value) const {
    Trie updated(trie_);
    updated.push_back(std::move(value), detail::kNoOwner);
    return PVec(std::move(updated));
  }
  PVec assoc(std::size_t i, T value) const {  // precondition: i < size()
    Trie updated(trie_);
    updated.set(i, std::move(value), detail::kNoOwner);
    return PVec(std::move(updated));
  }
  // Precondition: !empty(). Copies no element: O(1) while the tail keeps one, else the path to
  // the last leaf (O(log n)), which then serves as the tail for the next 2^Bits pops.
  PVec pop_back() const {
    Trie updated(trie_);
    updated.pop_back(detail::kNoOwner);
    return PVec(std::move(updated));
  }

  // ---- in place, for the sole holder of this vector (see collections/ownership.hpp) ----
  // Nodes carrying `owner` are edited, the others copied first; `owner` is never kNoOwner.
  void push_back_in_place(T value, detail::OwnerToken owner) {
    trie_.push_back(std::move(value), owner);
  }
  void set_in_place(std::size_t i, T value, detail::OwnerToken owner) {  // i < size()
    trie_.set(i, std::move(value), owner);
  }

  // f(const T&) for every element in index order.
  template <class F>
  void for_each(F&& f) const {
    trie_.for_each(f);
  }

  const_iterator begin() const noexcept { return const_iterator(&trie_, 0); }
  const_iterator end() const noexcept { return const_iterator(&trie_, size()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(&trie_, size()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(&trie_, 0); }

  Transient transient() const { return Transient(trie_); }

  static PVec from_range(auto&& range) {
    Transient builder = PVec().transient();
    if constexpr (std::ranges::sized_range<decltype(range)>) builder.reserve(std::ranges::size(range));
    for (auto&& element : range) builder.push_back(T(std::forward<decltype(element)>(element)));
    return std::move(builder).persistent();
  }

  friend bool operator==(const PVec& a, const PVec& b) requires std::equality_comparable<T> {
    return Trie::equal(a.trie_, b.trie_);
  }

 private:
  explicit PVec(Trie trie) noexcept : trie_(std::move(trie)) {}

  [[no_unique_address]] Trie trie_;  // lets an owner use the trie's tail padding
};

}  // namespace lv
