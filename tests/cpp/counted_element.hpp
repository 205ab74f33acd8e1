// An element type for the collection tests: equal by number, but each construction has its own
// identity (so a test can tell which of two equal keys a collection kept); its copies are not
// trivial (a reference count) and throw std::bad_alloc once an armed budget runs out; live
// payloads are counted, so a node leaked or freed twice shows up even without ASan.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace lv::test {

struct Payload {
  explicit Payload(std::int64_t v) : value(v) { ++live; }
  ~Payload() { --live; }
  std::int64_t value;
  static inline long live = 0;
};

class CountedElement {
 public:
  explicit CountedElement(std::int64_t v) : payload_(std::make_shared<const Payload>(v)) {}
  CountedElement(const CountedElement& other) : payload_(other.payload_) { charge_copy(); }
  CountedElement(CountedElement&&) noexcept = default;
  CountedElement& operator=(const CountedElement& other) {
    charge_copy();
    payload_ = other.payload_;
    return *this;
  }
  CountedElement& operator=(CountedElement&&) noexcept = default;
  ~CountedElement() = default;

  std::int64_t value() const { return payload_->value; }
  const void* identity() const { return payload_.get(); }
  friend bool operator==(const CountedElement& a, const CountedElement& b) {
    return a.value() == b.value();
  }

  static inline long copy_budget = -1;  // copies allowed before one throws; negative: no limit

 private:
  static void charge_copy() {
    if (copy_budget == 0) throw std::bad_alloc();
    if (copy_budget > 0) --copy_budget;
  }

  std::shared_ptr<const Payload> payload_;
};

}  // namespace lv::test
