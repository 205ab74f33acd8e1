// The VM's value stack: a growable array of VMValues whose capacity the interpreter reserves per
// frame (locals plus the prototype's verified maximum depth), so that the instruction loop can
// push and pop through a raw pointer without a bounds check per instruction. Growing moves the
// array: pointers into it are void after `reserve_more`, `push` and `resize`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "common/assert.hpp"
#include "vm/value.hpp"

namespace lv {

class ValueStack {
 public:
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  VMValue* data() noexcept { return data_.get(); }
  const VMValue* data() const noexcept { return data_.get(); }
  // Indexing reads values below the size only (checked builds verify it).
  VMValue& operator[](size_t i) noexcept {
    LV_CHECK(i < size_, "value stack index out of range");
    return data_[i];
  }
  const VMValue& operator[](size_t i) const noexcept {
    LV_CHECK(i < size_, "value stack index out of range");
    return data_[i];
  }
  VMValue& back() noexcept { return (*this)[size_ - 1]; }
  std::span<const VMValue> view() const noexcept { return {data_.get(), size_}; }
  std::span<const VMValue> top(size_t n) const noexcept {
    LV_CHECK(n <= size_, "value stack has fewer values than taken");
    return {data_.get() + size_ - n, n};
  }

  // Makes room for `extra` more values beyond the current size.
  void reserve_more(size_t extra) {
    if (capacity_ - size_ < extra) grow(size_ + extra);
  }
  void push(VMValue v) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = v;
  }
  VMValue pop() noexcept {
    LV_CHECK(size_ > 0, "pop from an empty value stack");
    return data_[--size_];
  }
  // Shrinks, or grows filling with nil.
  void resize(size_t n) {
    if (n > size_) {
      reserve_more(n - size_);
      std::fill(data_.get() + size_, data_.get() + n, VMValue());
    }
    size_ = n;
  }
  // Only for the interpreter, which wrote the values below `n` through data() after reserving.
  void set_size(size_t n) noexcept { size_ = n; }
  void append(std::span<const VMValue> values) {
    reserve_more(values.size());
    std::copy(values.begin(), values.end(), data_.get() + size_);
    size_ += values.size();
  }

 private:
  void grow(size_t needed) {
    const size_t capacity = std::max({needed, capacity_ * 2, size_t{256}});
    auto fresh = std::make_unique_for_overwrite<VMValue[]>(capacity);
    if (size_ > 0) std::memcpy(static_cast<void*>(fresh.get()), data_.get(), size_ * sizeof(VMValue));
    data_ = std::move(fresh);
    capacity_ = capacity;
  }

  std::unique_ptr<VMValue[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace lv
