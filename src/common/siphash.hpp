// SipHash-c-d as a streaming hasher: the system's content hash (ContentHasher, zero keys) and any
// keyed variant a caller needs. Bytes are absorbed exactly as written, with no length prefixes or
// separators, so callers that need framing (a terminator after text) write it themselves. Integers
// go in little-endian, so a hash is the same on every platform and across runs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace lv {

template <int C, int D>
class SipHasher {
  static_assert(C > 0 && D > 0,
                "SipHash needs at least one compression and one finalization round");

 public:
  explicit SipHasher(uint64_t k0 = 0, uint64_t k1 = 0) noexcept
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, size_t len) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    total_len_ += len;
    // Top up a word left partial by an earlier write before taking whole words.
    if (tail_len_ > 0) {
      for (; len > 0 && tail_len_ < 8; --len) tail_ |= uint64_t{*p++} << (8 * tail_len_++);
      if (tail_len_ < 8) return;
      compress(v0_, v1_, v2_, v3_, tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
    for (; len >= 8; p += 8, len -= 8) compress(v0_, v1_, v2_, v3_, load_le64(p));
    for (size_t i = 0; i < len; ++i) tail_ |= uint64_t{p[i]} << (8 * i);
    tail_len_ = static_cast<unsigned>(len);
  }

  void write_u8(uint8_t x) noexcept { write(&x, 1); }
  void write_u32(uint32_t x) noexcept { write_le(x, 4); }
  void write_u64(uint64_t x) noexcept { write_le(x, 8); }
  void write_i64(int64_t x) noexcept { write_le(static_cast<uint64_t>(x), 8); }
  // The 8 bytes of the IEEE bit pattern: 0.0 and -0.0 differ, and a NaN hashes by its payload.
  void write_f64_bits(double x) noexcept { write_le(std::bit_cast<uint64_t>(x), 8); }

  // Finalizes a copy of the state, so more bytes may be written afterwards.
  uint64_t finish() const noexcept {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const uint64_t last = (total_len_ << 56) | tail_;
    compress(v0, v1, v2, v3, last);
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  // One SipRound, laid out as its two half-rounds per line pair.
  // clang-format off
  static void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) noexcept {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  // clang-format on

  static void compress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3,
                       uint64_t m) noexcept {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
    v0 ^= m;
  }

  static uint64_t load_le64(const unsigned char* p) noexcept {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= uint64_t{p[i]} << (8 * i);
    return x;
  }

  void write_le(uint64_t x, int bytes) noexcept {
    unsigned char buf[8];
    for (int i = 0; i < bytes; ++i) buf[i] = static_cast<unsigned char>(x >> (8 * i));
    write(buf, static_cast<size_t>(bytes));
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;       // pending bytes of an incomplete word, little-endian
  unsigned tail_len_ = 0;   // 0..7
  uint64_t total_len_ = 0;  // only its low byte enters the hash, as the algorithm defines
};

// The content hash of values and interned objects: SipHash-1-3 with both keys zero.
using ContentHasher = SipHasher<1, 3>;

}  // namespace lv
