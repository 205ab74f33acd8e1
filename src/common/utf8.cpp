// Strict UTF-8 decoding after the well-formed byte sequence table of the Unicode standard: the
// second byte's range depends on the lead byte, which rules out overlongs, surrogates and values
// above U+10FFFF without decoding first.
#include "common/utf8.hpp"

#include <cstring>

namespace lv {

namespace {

constexpr DecodedChar kInvalid{kReplacementChar, 1};

constexpr bool in_range(unsigned char b, unsigned char lo, unsigned char hi) noexcept {
  return b >= lo && b <= hi;
}

constexpr bool is_continuation(unsigned char b) noexcept { return in_range(b, 0x80, 0xBF); }

}  // namespace

DecodedChar decode_utf8(std::string_view text, size_t pos) noexcept {
  if (pos >= text.size()) return kInvalid;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};

  // Sequence length and the allowed range of the second byte, by lead byte.
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (in_range(b0, 0xC2, 0xDF)) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (in_range(b0, 0xE0, 0xEF)) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b0 == 0xED) hi = 0x9F;  // surrogates U+D800–U+DFFF
  } else if (in_range(b0, 0xF0, 0xF4)) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kInvalid;  // a stray continuation byte, C0/C1 (always overlong) or F5–FF
  }
  if (avail < len || !in_range(s[1], lo, hi)) return kInvalid;
  cp = (cp << 6) | (s[1] & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if (!is_continuation(s[i])) return kInvalid;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return {cp, static_cast<uint8_t>(len)};
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 2);
  } else if (cp < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                          static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(bytes, 4);
  }
}

bool is_white_space(char32_t cp) noexcept {
  // clang-format off
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
  // clang-format on
}

size_t utf8_length(std::string_view text) noexcept {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Fast path: eight ASCII bytes at a time, each one character.
    if (text.size() - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        count += 8;
        continue;
      }
    }
    pos += decode_utf8(text, pos).len;
    ++count;
  }
  return count;
}

}  // namespace lv
