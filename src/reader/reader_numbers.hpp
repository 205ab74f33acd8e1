// Classification of atom tokens: nil and booleans, ratios, hex and radix integers, floats, decimal
// integers, and symbols otherwise; plus the namespace split shared with keywords. Pure functions of
// the token text. Integer arithmetic is done on unsigned magnitudes, so INT64_MIN never overflows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "reader/value.hpp"

namespace lv {

struct SplitName {
  std::optional<std::string_view> ns;
  std::string_view name;
};

// "a/b" → (a, b) and "a/b/c" → (a, b/c); "/", "a/" and "/a" have no namespace.
SplitName split_namespace(std::string_view token) noexcept;

// numer/denom (denom != 0) with a positive denominator and no common factor; nullopt when that
// form does not fit 64 bits (2^63 as numerator or denominator, reachable only from INT64_MIN).
std::optional<Ratio> reduce_ratio(int64_t numer, int64_t denom) noexcept;

// The value of an atom token (never empty), or the reader message for a malformed literal:
// "Division by zero in ratio literal", "Invalid hex literal" or "Invalid radix literal".
Result<Value, std::string_view> parse_atom(std::string_view token);

}  // namespace lv
