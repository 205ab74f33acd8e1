// SipHash: the published SipHash-2-4 vectors, streaming against one-shot hashing, the typed
// writers' byte layout, and pinned SipHash-1-3 values (the content hash must never change between
// builds, since hashes decide which constants are shared).
#include "common/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lv {
namespace {

// Reference vectors: key 00 01 … 0f, message of n bytes 00 01 … (n-1), for n = 0..63.
constexpr std::array<uint64_t, 64> kSip24Vectors = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
    0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
    0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
    0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
    0xb8ad50c6f649af94, 0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad,
    0xde4daaaca71dc9a5, 0xa6a2506687956571, 0xad87a3535c49ef28, 0x32d892fad841c342,
    0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238, 0x15e034d40fa197ae,
    0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95,
    0xf935451de4f21df2, 0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb,
    0xe612a3cb9ecba951, 0xc766e62cfcadaf96, 0xee64435a9752fe72, 0xa192d576b245165a,
    0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea, 0x245731c13ca42499,
    0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};
constexpr uint64_t kKey0 = 0x0706050403020100, kKey1 = 0x0f0e0d0c0b0a0908;

std::array<unsigned char, 64> counting_bytes() {
  std::array<unsigned char, 64> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  return bytes;
}

uint64_t sip24(const void* data, size_t len, uint64_t k0 = 0, uint64_t k1 = 0) {
  SipHasher<2, 4> h(k0, k1);
  h.write(data, len);
  return h.finish();
}

uint64_t content_hash(std::string_view text) {
  ContentHasher h;
  h.write(text.data(), text.size());
  return h.finish();
}

TEST(SipHash, Sip24MatchesReferenceVectors) {
  const auto msg = counting_bytes();
  for (size_t n = 0; n < kSip24Vectors.size(); ++n) {
    EXPECT_EQ(sip24(msg.data(), n, kKey0, kKey1), kSip24Vectors[n]) << "length " << n;
  }
}

// Every way of cutting a message into two or three writes must hash like one write: this covers
// topping up a partial word, whole words after a partial one, and empty writes.
TEST(SipHash, StreamingEqualsOneShot) {
  const auto msg = counting_bytes();
  for (size_t n = 0; n < kSip24Vectors.size(); ++n) {
    for (size_t a = 0; a <= n; ++a) {
      for (size_t b = a; b <= n; b += 3) {
        SipHasher<2, 4> h(kKey0, kKey1);
        h.write(msg.data(), a);
        h.write(msg.data() + a, b - a);
        h.write(msg.data() + b, n - b);
        ASSERT_EQ(h.finish(), kSip24Vectors[n]) << "n=" << n << " cuts at " << a << "," << b;
      }
    }
  }
  SipHasher<2, 4> bytewise(kKey0, kKey1);
  for (size_t i = 0; i < 63; ++i) bytewise.write_u8(static_cast<uint8_t>(i));
  EXPECT_EQ(bytewise.finish(), kSip24Vectors[63]);
}

TEST(SipHash, FinishLeavesStateUsable) {
  const auto msg = counting_bytes();
  SipHasher<2, 4> h(kKey0, kKey1);
  h.write(msg.data(), 10);
  EXPECT_EQ(h.finish(), kSip24Vectors[10]);
  EXPECT_EQ(h.finish(), kSip24Vectors[10]);
  h.write(msg.data() + 10, 7);
  EXPECT_EQ(h.finish(), kSip24Vectors[17]);
}

// The typed writers are defined by their bytes: little-endian, fixed width, no framing.
TEST(SipHash, TypedWritesAreLittleEndianBytes) {
  struct Case {
    const char* name;
    void (*write)(ContentHasher&);
    std::string_view bytes;
  };
  const Case cases[] = {
      {"u8", [](ContentHasher& h) { h.write_u8(0xAB); }, std::string_view("\xAB", 1)},
      {"u32", [](ContentHasher& h) { h.write_u32(0x01020304); },
       std::string_view("\x04\x03\x02\x01", 4)},
      {"u64", [](ContentHasher& h) { h.write_u64(0x0102030405060708); },
       std::string_view("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {"i64 -2", [](ContentHasher& h) { h.write_i64(-2); },
       std::string_view("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
      {"f64 1.0", [](ContentHasher& h) { h.write_f64_bits(1.0); },
       std::string_view("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8)},
      {"f64 -0.0", [](ContentHasher& h) { h.write_f64_bits(-0.0); },
       std::string_view("\x00\x00\x00\x00\x00\x00\x00\x80", 8)},
  };
  for (const Case& c : cases) {
    ContentHasher h;
    c.write(h);
    EXPECT_EQ(h.finish(), content_hash(c.bytes)) << c.name;
  }
  EXPECT_NE(content_hash(std::string_view("\0\0\0\0\0\0\0\0", 8)),
            content_hash(std::string_view("\0\0\0\0\0\0\0\x80", 8)))
      << "0.0 and -0.0 must hash apart";
}

// Values from an independent SipHash-1-3 (zero keys); pinned so the content hash never drifts.
TEST(SipHash, ContentHashIsSip13WithZeroKeys) {
  const auto msg = counting_bytes();
  struct Case {
    std::string_view text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813},
      {"hello world", 0xb1b1f2e707e4ac8a},
      {std::string_view(reinterpret_cast<const char*>(msg.data()), 8), 0xead411e67ebe2eea},
      {std::string_view(reinterpret_cast<const char*>(msg.data()), 15), 0xf30eb725bb91c9ea},
      {std::string_view(reinterpret_cast<const char*>(msg.data()), 64), 0x75e05fd5bbc870c6},
  };
  for (const Case& c : cases) EXPECT_EQ(content_hash(c.text), c.hash) << c.text.size() << " bytes";
  // Same input, different round counts: 1-3 is not 2-4 in disguise.
  EXPECT_EQ(sip24("", 0), 0x1e924b9d737700d7u);
  EXPECT_NE(content_hash(""), sip24("", 0));
}

}  // namespace
}  // namespace lv
