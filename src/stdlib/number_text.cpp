// Decimal and radix number texts, shared by the parsing natives and the path parser: exact
// integer conversion on unsigned magnitudes (so the most negative integer reads back) and doubles
// that saturate to infinity or zero outside the double range, as the reader's float literals do.
#include "stdlib/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace lv {
namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

// Splits off one leading sign, since std::from_chars takes no "+". A second sign stays in the
// rest, where neither grammar accepts it ("+-1" is not a number).
std::pair<bool, std::string_view> split_sign(std::string_view text) noexcept {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  return {negative, text};
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Checks the decimal grammar (digits, an optional fraction, at least one digit in total, an
// optional exponent with at least one digit) and returns the power of ten of the leading
// significant digit, which tells an overflow from an underflow when the value is out of range.
std::optional<int64_t> scan_decimal(std::string_view text) noexcept {
  // Exponents saturate here; anything this large is far outside the double range anyway.
  constexpr int64_t kExponentCap = 1'000'000'000;
  size_t i = 0, digits = 0;
  std::optional<size_t> first_nonzero;  // position among all the digits, fraction included
  const auto take_digits = [&] {
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
      if (!first_nonzero && text[i] != '0') first_nonzero = digits;
    }
  };
  take_digits();
  const size_t integer_digits = digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    take_digits();
  }
  if (digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      exponent = std::min(kExponentCap, exponent * 10 + (text[i] - '0'));
    }
    if (i == start) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (!first_nonzero) return exponent;  // the value is zero: never out of range
  return static_cast<int64_t>(integer_digits) - 1 - static_cast<int64_t>(*first_nonzero) + exponent;
}

}  // namespace

std::optional<int64_t> parse_integer(std::string_view text, int64_t radix) noexcept {
  // Outside 2..36 there are no digits to read (and std::from_chars requires that range).
  if (radix < 2 || radix > 36) return std::nullopt;
  const auto [negative, digits] = split_sign(text);
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                            magnitude, static_cast<int>(radix));
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // A negative value may reach one past INT64_MAX: the most negative integer.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  return static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
}

std::optional<double> parse_decimal(std::string_view text) noexcept {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto [negative, body] = split_sign(text);
  const auto signed_value = [negative](double d) { return negative ? -d : d; };
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return signed_value(kInf);
  }
  if (equals_ignoring_case(body, "nan")) {
    return signed_value(std::numeric_limits<double>::quiet_NaN());
  }
  const auto leading_power = scan_decimal(body);
  if (!leading_power) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Out of range leaves `value` alone: the nearest double is an infinity for a large magnitude
  // and zero for a tiny one.
  if (error == std::errc::result_out_of_range) {
    value = *leading_power >= 0 ? kInf : 0.0;
  } else if (error != std::errc{} || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return signed_value(value);
}

}  // namespace lv
