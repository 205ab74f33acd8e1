// UTF-8: strict decoding of valid, invalid and truncated input (always in bounds, always making
// progress), encoding round trips over every scalar value, character counts, and the White_Space
// table checked against ICU's property data.
#include "common/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <string_view>

namespace lv {
namespace {

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  char32_t cp;
  uint8_t len;
};

TEST(Utf8, DecodesWellFormedSequences) {
  const DecodeCase cases[] = {
      {"ascii", "A", U'A', 1},
      {"nul", std::string_view("\0", 1), 0, 1},
      {"two bytes", "\xC2\xA9", 0xA9, 2},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"first after surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"followed by more", "\xC3\xA9xyz", 0xE9, 2},
  };
  for (const DecodeCase& c : cases) {
    const DecodedChar d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp) << c.name;
    EXPECT_EQ(d.len, c.len) << c.name;
  }
}

TEST(Utf8, InvalidOrTruncatedDecodesAsReplacementOfOneByte) {
  const struct {
    const char* name;
    std::string_view bytes;
  } cases[] = {
      {"lone continuation", "\x80"},
      {"lone last continuation", "\xBF"},
      {"overlong nul C0", "\xC0\x80"},
      {"overlong C1", "\xC1\xBF"},
      {"overlong three bytes", "\xE0\x9F\xBF"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF"},
      {"high surrogate", "\xED\xA0\x80"},
      {"low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"lead FF", "\xFF"},
      {"truncated two", "\xC2"},
      {"truncated three", "\xE2\x82"},
      {"truncated four", "\xF0\x9F\x98"},
      {"ascii as continuation", "\xE2\x41\x80"},
      {"bad last continuation", "\xF0\x9F\x98\x41"},
  };
  for (const auto& c : cases) {
    const DecodedChar d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.cp, kReplacementChar) << c.name;
    EXPECT_EQ(d.len, 1) << c.name;
  }
  // A valid sequence cut short by the view's end must not be completed from the bytes beyond it.
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(decode_utf8(std::string_view(euro).substr(0, 2), 0).cp, kReplacementChar);
  EXPECT_EQ(decode_utf8(std::string_view(euro).substr(0, 2), 1).cp, kReplacementChar);
  // A literal U+FFFD is not an error, and decoding at an offset works.
  EXPECT_EQ(decode_utf8("a\xEF\xBF\xBD", 1).cp, kReplacementChar);
  EXPECT_EQ(decode_utf8("a\xEF\xBF\xBD", 1).len, 3);
}

// Every scalar value encodes to the canonical length and decodes back; non-scalars encode U+FFFD.
TEST(Utf8, EncodeDecodeRoundTripsEveryScalar) {
  std::string buf;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    buf.clear();
    append_utf8(buf, cp);
    const size_t want_len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(buf.size(), want_len) << std::hex << static_cast<uint32_t>(cp);
    const DecodedChar d = decode_utf8(buf, 0);
    ASSERT_EQ(d.cp, cp);
    ASSERT_EQ(d.len, want_len);
  }
  for (char32_t bad :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    buf.clear();
    append_utf8(buf, bad);
    EXPECT_EQ(buf, "\xEF\xBF\xBD") << std::hex << static_cast<uint32_t>(bad);
  }
}

// No false accepts: whatever the first two bytes, an accepted sequence re-encodes to exactly the
// bytes consumed, which rules out overlongs, surrogates and values past U+10FFFF.
TEST(Utf8, AcceptsOnlyCanonicalEncodings) {
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      const char bytes[] = {static_cast<char>(b0), static_cast<char>(b1), '\x80', '\x80'};
      const std::string_view text(bytes, 4);
      const DecodedChar d = decode_utf8(text, 0);
      ASSERT_GE(d.len, 1);
      if (d.cp == kReplacementChar && d.len == 1) continue;
      std::string encoded;
      append_utf8(encoded, d.cp);
      ASSERT_EQ(encoded, text.substr(0, d.len)) << std::hex << b0 << " " << b1;
    }
  }
}

TEST(Utf8, LengthCountsDecodedCharacters) {
  const struct {
    std::string_view text;
    size_t length;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"straße", 6},
      {"\xF0\x9F\x98\x80x", 2},
      {"\xE2\x82", 2},  // truncated: each byte stands alone
      {"\x80\x80\xFF", 3},
      {"a\xE2\x82\xAC\xC3", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_length(c.text), c.length) << c.text;

  // Long runs take the eight-bytes-at-a-time path; at every cut of a mixed text the count must
  // still equal stepping through with decode_utf8.
  const std::string mixed = "plain ascii text, then é and € and 😀 " + std::string(20, 'x') +
                            "\xE2\x82 truncated, \xFF invalid" + std::string(9, 'y') + "\xC3\xA9";
  for (size_t cut = 0; cut <= mixed.size(); ++cut) {
    const std::string_view text = std::string_view(mixed).substr(cut);
    size_t stepped = 0;
    for (size_t pos = 0; pos < text.size(); ++stepped) pos += decode_utf8(text, pos).len;
    ASSERT_EQ(utf8_length(text), stepped) << "from byte " << cut;
  }
}

TEST(Utf8, WhiteSpaceTable) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                      0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  // Look-alikes that are not White_Space: information separators, zero-width characters, the
  // Mongolian vowel separator (dropped from the property), the byte-order mark.
  for (char32_t cp : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x180E, 0x1FFF, 0x200B, 0x200C,
                      0x2060, 0xFEFF, 0x110000}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(Utf8, WhiteSpaceAgreesWithIcuEverywhere) {
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    ASSERT_EQ(is_white_space(static_cast<char32_t>(cp)), static_cast<bool>(u_isUWhiteSpace(cp)))
        << std::hex << static_cast<uint32_t>(cp);
  }
}

}  // namespace
}  // namespace lv
