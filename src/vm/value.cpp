// The identity-level hash of a VMValue, used by the heap's persistent maps and sets. It must agree
// with VMValue::operator==: values that compare equal hash alike (so +0.0 and -0.0 share a hash);
// values that never compare equal (NaN) may hash anyhow.
#include "vm/value.hpp"

namespace lv {
namespace {

// A 64-bit finalizer (the "moremur" constants): every input bit affects every output bit, which the
// CHAMP tries need because they consume the hash five bits at a time from the bottom.
constexpr uint64_t mix(uint64_t x) noexcept {
  x ^= x >> 27;
  x *= 0x3C79AC492BA7B653ULL;
  x ^= x >> 33;
  x *= 0x1C69B3F74AC4AE35ULL;
  x ^= x >> 27;
  return x;
}

constexpr uint64_t combine(VMTag tag, uint64_t payload) noexcept {
  return mix(payload ^ (uint64_t(tag) * 0x9E3779B97F4A7C15ULL));
}

}  // namespace

uint64_t identity_hash(const VMValue& v) noexcept {
  switch (v.tag()) {
    case VMTag::Nil:
      return combine(v.tag(), 0);
    case VMTag::Bool:
      return combine(v.tag(), v.as_bool() ? 1 : 0);
    case VMTag::Int:
      return combine(v.tag(), uint64_t(v.as_int()));
    case VMTag::Float: {
      // -0.0 == +0.0, so both take the bit pattern of +0.0.
      const double f = v.as_float() == 0.0 ? 0.0 : v.as_float();
      return combine(v.tag(), std::bit_cast<uint64_t>(f));
    }
    case VMTag::Ratio: {
      const VMRatio r = v.as_ratio();
      return mix(combine(v.tag(), uint64_t(r.numer)) ^ uint64_t(r.denom));
    }
    case VMTag::Symbol:
    case VMTag::Keyword:
      return combine(v.tag(), v.as_name());
    case VMTag::HeapRef: {
      const HeapKey k = v.as_key();
      return combine(v.tag(), uint64_t(k.version) << 32 | k.index);
    }
    case VMTag::NativeFn:
      return combine(v.tag(), v.as_native());
  }
  return 0;
}

}  // namespace lv
