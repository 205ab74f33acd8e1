// VMValue: the run-time value. A trivially copyable tagged record (one tag byte plus at most 16
// bytes of payload): immediates inline, everything compound behind a generational HeapKey.
// Equality here is the identity-level one the heap's maps and sets use; structural equality
// lives with the heap.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <emmintrin.h>

#include "common/assert.hpp"

namespace lv {

// A generational key: it designates an object only while the slot's version equals `version`,
// so a stale key never reaches a newer object in a reused slot. Index 0 is never a valid slot.
struct HeapKey {
  uint32_t index = 0;
  uint32_t version = 0;
  friend bool operator==(const HeapKey&, const HeapKey&) = default;
};

using InternKey = uint32_t;  // a non-zero key of the VM's string interner

enum class VMTag : uint8_t { Nil, Bool, Int, Float, Ratio, Symbol, Keyword, HeapRef, NativeFn };

struct VMRatio {
  int64_t numer;
  int64_t denom;
  friend bool operator==(const VMRatio&, const VMRatio&) = default;
};

class VMValue {
 public:
  constexpr VMValue() noexcept : tag_(VMTag::Nil), i_(0) {}
  static constexpr VMValue nil() noexcept { return VMValue(); }
  // At run time every factory writes the value whole (see `store`): values are built in natives'
  // locals and copied at once with wide loads, which narrow stores would stall.
  static constexpr VMValue boolean(bool b) noexcept {
    if consteval { return make(VMTag::Bool, [&](VMValue& v) { v.b_ = b; }); }
    return whole(VMTag::Bool, b ? 1 : 0);
  }
  static constexpr VMValue integer(int64_t i) noexcept {
    if consteval { return make(VMTag::Int, [&](VMValue& v) { v.i_ = i; }); }
    return whole(VMTag::Int, std::bit_cast<uint64_t>(i));
  }
  static constexpr VMValue floating(double f) noexcept {
    if consteval { return make(VMTag::Float, [&](VMValue& v) { v.f_ = f; }); }
    return whole(VMTag::Float, std::bit_cast<uint64_t>(f));
  }
  static constexpr VMValue ratio(int64_t n, int64_t d) noexcept {
    return make(VMTag::Ratio, [&](VMValue& v) { v.ratio_ = {n, d}; });
  }
  static constexpr VMValue symbol(InternKey k) noexcept {
    if consteval { return make(VMTag::Symbol, [&](VMValue& v) { v.name_ = k; }); }
    return whole(VMTag::Symbol, k);
  }
  static constexpr VMValue keyword(InternKey k) noexcept {
    if consteval { return make(VMTag::Keyword, [&](VMValue& v) { v.name_ = k; }); }
    return whole(VMTag::Keyword, k);
  }
  static constexpr VMValue heap_ref(HeapKey k) noexcept {
    if consteval { return make(VMTag::HeapRef, [&](VMValue& v) { v.key_ = k; }); }
    return whole(VMTag::HeapRef, std::bit_cast<uint64_t>(k));
  }
  static constexpr VMValue native_fn(uint16_t index) noexcept {
    if consteval { return make(VMTag::NativeFn, [&](VMValue& v) { v.native_ = index; }); }
    return whole(VMTag::NativeFn, index);
  }

  constexpr VMTag tag() const noexcept { return tag_; }
  constexpr bool is(VMTag t) const noexcept { return tag_ == t; }
  constexpr bool is_nil() const noexcept { return tag_ == VMTag::Nil; }
  // nil and false are the only false values.
  constexpr bool truthy() const noexcept { return !(tag_ == VMTag::Nil || (tag_ == VMTag::Bool && !b_)); }

  // Accessors: the caller has checked the tag (checked builds verify it).
  constexpr bool as_bool() const noexcept { return expect(VMTag::Bool), b_; }
  constexpr int64_t as_int() const noexcept { return expect(VMTag::Int), i_; }
  constexpr double as_float() const noexcept { return expect(VMTag::Float), f_; }
  constexpr VMRatio as_ratio() const noexcept { return expect(VMTag::Ratio), ratio_; }
  constexpr InternKey as_name() const noexcept {  // Symbol or Keyword
    LV_CHECK(is(VMTag::Symbol) || is(VMTag::Keyword), "as_name of a value without a name");
    return name_;
  }
  constexpr HeapKey as_key() const noexcept { return expect(VMTag::HeapRef), key_; }
  constexpr uint16_t as_native() const noexcept { return expect(VMTag::NativeFn), native_; }

  // In-place writers for the interpreter's hot paths. A value built in a temporary and then
  // copied is written with narrow stores and read back with a wide load, which the processor
  // cannot forward (a stall of a dozen cycles per instruction); these write the first 16 bytes
  // with one store, the same width as the copies that read them.
  static void store_int(VMValue* dst, int64_t i) noexcept { store(dst, VMTag::Int, std::bit_cast<uint64_t>(i)); }
  static void store_float(VMValue* dst, double f) noexcept { store(dst, VMTag::Float, std::bit_cast<uint64_t>(f)); }
  static void store_bool(VMValue* dst, bool b) noexcept { store(dst, VMTag::Bool, b ? 1 : 0); }

  // Identity-level equality: payloads compared directly, floats by IEEE (NaN != NaN), heap
  // references by key.
  friend constexpr bool operator==(const VMValue& a, const VMValue& b) noexcept {
    if (a.tag_ != b.tag_) return false;
    switch (a.tag_) {
      case VMTag::Nil: return true;
      case VMTag::Bool: return a.b_ == b.b_;
      case VMTag::Int: return a.i_ == b.i_;
      case VMTag::Float: return a.f_ == b.f_;
      case VMTag::Ratio: return a.ratio_ == b.ratio_;
      case VMTag::Symbol:
      case VMTag::Keyword: return a.name_ == b.name_;
      case VMTag::HeapRef: return a.key_ == b.key_;
      case VMTag::NativeFn: return a.native_ == b.native_;
    }
    return false;
  }

 private:
  constexpr void expect([[maybe_unused]] VMTag tag) const noexcept {
    LV_CHECK(tag_ == tag, "value accessor used on a value of another kind");
  }

  static void store(VMValue* dst, VMTag tag, uint64_t payload) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(dst);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes),
                     _mm_set_epi64x(static_cast<long long>(payload), static_cast<long long>(tag)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm_setzero_si128());
  }

  static VMValue whole(VMTag tag, uint64_t payload) noexcept {
    VMValue v;
    store(&v, tag, payload);
    return v;
  }

  template <class Fill>
  static constexpr VMValue make(VMTag tag, Fill&& fill) noexcept {
    VMValue v;
    v.tag_ = tag;
    fill(v);
    return v;
  }

  VMTag tag_;
  union {
    bool b_;
    int64_t i_;
    double f_;
    VMRatio ratio_;
    InternKey name_;
    HeapKey key_;
    uint16_t native_;
  };
};
static_assert(std::is_trivially_copyable_v<VMValue>);
static_assert(sizeof(VMValue) == 24, "tag plus a 16-byte payload");
static_assert(std::is_standard_layout_v<VMValue>, "store() writes the tag at offset 0, the payload at 8");

// The identity-level hash the heap's persistent maps and sets use, consistent with ==: the tag
// then the payload (floats by bit pattern; +0.0 and -0.0 are equal, so they hash alike).
uint64_t identity_hash(const VMValue& v) noexcept;

struct VMValueHash {
  uint64_t operator()(const VMValue& v) const noexcept { return identity_hash(v); }
};
struct VMValueEq {
  bool operator()(const VMValue& a, const VMValue& b) const noexcept { return a == b; }
};

}  // namespace lv
