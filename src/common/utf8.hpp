// UTF-8 decoding and encoding of Unicode scalar values. Decoding is strict (no overlong forms, no
// surrogates, nothing above U+10FFFF) and total: an invalid or truncated sequence decodes as U+FFFD
// of length 1, so a loop advancing by the decoded length always progresses and never reads past
// the end. Character counts and positions elsewhere in the system follow this same decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lv {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

struct DecodedChar {
  char32_t cp;
  uint8_t len;  // bytes consumed, 1..4
};

// Precondition: pos < text.size() (a position at or past the end decodes as U+FFFD of length 1).
DecodedChar decode_utf8(std::string_view text, size_t pos) noexcept;

// Appends the encoding of cp; a value that is not a scalar value (a surrogate or above U+10FFFF)
// is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp) noexcept;

// Number of characters as decode_utf8 sees them (each invalid byte counts as one).
size_t utf8_length(std::string_view text) noexcept;

}  // namespace lv
