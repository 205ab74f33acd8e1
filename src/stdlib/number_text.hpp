// Conversion of number texts to values: the grammars of parse-int and parse-double, also used by
// the path parser for its indices and literals. Pure functions; nullopt means "not a number".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lv {

// An optional sign and digits of `radix` (2..36) that fit a signed 64-bit integer.
std::optional<int64_t> parse_integer(std::string_view text, int64_t radix) noexcept;

// An optional sign and a decimal (digits with an optional fraction, at least one digit, an
// optional exponent), or inf, infinity, nan in any case. Out of range rounds to infinity or zero.
std::optional<double> parse_decimal(std::string_view text) noexcept;

}  // namespace lv
