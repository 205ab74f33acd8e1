// Lists and vectors: a persistent vector and a kind. A vector stores its elements in order; a list
// stores them last to first, so that first, rest and cons work at the persistent vector's tail in
// O(1) amortised time. The storage is private: every reader goes through the accessors below, in
// the elements' logical order; only order-free walks (tracing, key rewriting) visit the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <utility>

#include "collections/ownership.hpp"
#include "collections/pvec.hpp"
#include "vm/value.hpp"

namespace lv {

using VMVec = PVec<VMValue>;

enum class SeqKind : uint8_t { List = 0, Vector = 1 };

class SeqData {
 public:
  // Forward iterator over the elements in their logical order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = VMValue;
    using difference_type = std::ptrdiff_t;
    using pointer = const VMValue*;
    using reference = const VMValue&;

    const_iterator() noexcept = default;

    reference operator*() const noexcept { return backward_order_ ? *backward_ : *forward_; }
    pointer operator->() const noexcept { return &**this; }
    const_iterator& operator++() noexcept {
      if (backward_order_) {
        ++backward_;
      } else {
        ++forward_;
      }
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    // The unused one of the two is default-constructed in both, so comparing both is exact.
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.forward_ == b.forward_ && a.backward_ == b.backward_;
    }

   private:
    friend class SeqData;
    explicit const_iterator(VMVec::const_iterator it) noexcept : forward_(it) {}
    explicit const_iterator(VMVec::const_reverse_iterator it) noexcept
        : backward_(it), backward_order_(true) {}

    VMVec::const_iterator forward_;
    VMVec::const_reverse_iterator backward_;
    bool backward_order_ = false;
  };

  // An empty sequence of `kind`.
  explicit SeqData(SeqKind kind) noexcept : kind_(kind) {}

  // A sequence of `kind` holding `items` in order: a vector shares their trie, a list copies it.
  static SeqData of(SeqKind kind, VMVec items);

  // A sequence of `kind` holding the elements of `items` in order. A list is built straight into
  // its storage when the range can be walked backwards, and reversed afterwards otherwise.
  template <std::ranges::input_range Range>
  static SeqData from_range(SeqKind kind, Range&& items) {
    if constexpr (std::ranges::bidirectional_range<Range>) {
      if (kind == SeqKind::List) {
        return SeqData(VMVec::from_range(std::views::reverse(items)), kind);
      }
    }
    return of(kind, VMVec::from_range(items));
  }

  SeqKind kind() const noexcept { return kind_; }
  bool is_list() const noexcept { return kind_ == SeqKind::List; }
  std::size_t size() const noexcept { return storage_.size(); }
  bool empty() const noexcept { return storage_.empty(); }

  // Element i in logical order; precondition: i < size().
  const VMValue& operator[](std::size_t i) const noexcept {
    return storage_[is_list() ? storage_.size() - 1 - i : i];
  }
  // Precondition for both: !empty().
  const VMValue& front() const noexcept { return is_list() ? storage_.back() : storage_[0]; }
  const VMValue& back() const noexcept { return is_list() ? storage_[0] : storage_.back(); }

  const_iterator begin() const noexcept {
    return is_list() ? const_iterator(storage_.rbegin()) : const_iterator(storage_.begin());
  }
  const_iterator end() const noexcept {
    return is_list() ? const_iterator(storage_.rend()) : const_iterator(storage_.end());
  }

  // The elements in order as a persistent vector: a vector's own trie, a copy of a list's.
  VMVec elements() const;

  // ---- persistent updates: each returns a new sequence and leaves this one as it was ----------

  // These elements as `kind`: this sequence when it is one already, otherwise a copy.
  SeqData as_kind(SeqKind kind) const;

  // Elements [start, end) in logical order, as the same kind (empty when start >= end);
  // end <= size(). A list's suffix or a vector's prefix keeping at least half the elements shares
  // the storage.
  SeqData slice(std::size_t start, std::size_t end) const;

  // All but the first element; empty stays empty. O(1) amortised for a list.
  SeqData rest() const { return empty() ? *this : slice(1, size()); }

  // A list of `value` followed by these elements. O(1) amortised for a list.
  SeqData cons(VMValue value) const {
    return SeqData(as_kind(SeqKind::List).storage_.push_back(value), SeqKind::List);
  }

  // A list of these elements with each of `values` put in front in turn, so that the last of
  // them comes first. Precondition: is_list(). O(1) amortised per value.
  template <class Range>
  SeqData with_each_in_front(const Range& values) const {
    auto stored = storage_.transient();
    for (const VMValue& v : values) stored.push_back(v);
    return SeqData(std::move(stored).persistent(), SeqKind::List);
  }

  // The same kind with, for each (position, value) of `changes` (positions ascending, each
  // < size()), the element at that logical position replaced. Few changes copy only the paths
  // to them and share the rest of the storage; changes to a good part of the elements rebuild it
  // in one pass, which is cheaper than copying a path per change.
  template <class Changes>
  SeqData with_replaced(const Changes& changes) const {
    const std::size_t count = changes.size(), n = storage_.size();
    const auto stored_at = [&](std::size_t k) -> const auto& {
      return changes[is_list() ? count - 1 - k : k];  // storage order: reversed for a list
    };
    const auto storage_index = [&](std::size_t position) {
      return is_list() ? n - 1 - position : position;
    };
    if (count * 8 < n) {
      auto stored = storage_.transient();
      for (std::size_t k = 0; k < count; ++k) {
        stored.set(storage_index(stored_at(k).first), stored_at(k).second);
      }
      return SeqData(std::move(stored).persistent(), kind_);
    }
    auto rebuilt = VMVec().transient();
    std::size_t k = 0, j = 0;
    for (const VMValue& v : storage_) {
      const bool changed = k < count && storage_index(stored_at(k).first) == j;
      rebuilt.push_back(changed ? stored_at(k++).second : v);
      ++j;
    }
    return SeqData(std::move(rebuilt).persistent(), kind_);
  }

  // An equal sequence of the same kind sharing no storage node with this one, which is only
  // read: a copy another thread may own (node reference counts are not atomic).
  SeqData copy_unshared() const { return SeqData(VMVec::from_range(storage_), kind_); }

  // The elements last to first, as a list: a vector's storage is shared, a list's copied.
  SeqData reversed_list() const { return SeqData(elements(), SeqKind::List); }

  // ---- in place, for the sole holder of this sequence (see collections/ownership.hpp) ----

  // What conj of one value makes: the value in front of a list, at the end of a vector.
  void conj_in_place(VMValue value, OwnerToken owner) { storage_.push_back_in_place(value, owner); }
  // Element `position` of a vector replaced; position < size().
  void assoc_in_place(std::size_t position, VMValue value, OwnerToken owner) {
    storage_.set_in_place(position, value, owner);
  }

  // ---- storage order, for walks whose result does not depend on the elements' positions ----

  template <class F>
  void for_each_stored(F&& f) const {
    storage_.for_each(f);
  }
  // Replaces every element v by f(v).
  template <class F>
  void rewrite_stored(F&& f) {
    auto stored = storage_.transient();
    for (std::size_t i = 0; i < stored.size(); ++i) stored.set(i, f(stored[i]));
    storage_ = std::move(stored).persistent();
  }

 private:
  SeqData(VMVec storage, SeqKind kind) noexcept : storage_(std::move(storage)), kind_(kind) {}

  // The kind sits in the vector's tail padding, so that a sequence, and with it every heap cell,
  // stays a word smaller.
  [[no_unique_address]] VMVec storage_;  // last to first for a list
  SeqKind kind_;
};
static_assert(sizeof(SeqData) == sizeof(VMVec), "the kind fits in the vector's tail padding");

}  // namespace lv
