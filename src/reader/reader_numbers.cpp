// Token classification in the fixed order nil/true/false, ratio, hex, radix, float, integer,
// symbol. A number-like token that does not fit its type falls through to the next rule (and so
// usually to a symbol); only hex and radix literals and zero denominators fail outright.
#include "reader/reader_numbers.hpp"

#include <charconv>
#include <limits>

namespace lv {

namespace {

constexpr uint64_t kMinInt64Magnitude = uint64_t{1} << 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t count_digits(std::string_view s, size_t from) {
  size_t i = from;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - from;
}

size_t count_zeros(std::string_view s, size_t from) {
  size_t i = from;
  while (i < s.size() && s[i] == '0') ++i;
  return i - from;
}

uint64_t magnitude(int64_t x) {
  return x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
}

std::optional<int64_t> signed_from_magnitude(uint64_t mag, bool negative) {
  if (negative) {
    if (mag > kMinInt64Magnitude) return std::nullopt;
    return mag == kMinInt64Magnitude ? std::numeric_limits<int64_t>::min()
                                     : -static_cast<int64_t>(mag);
  }
  if (mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(mag);
}

// One optional leading sign, then digits of `base` only (letters in either case), in range.
std::optional<int64_t> parse_i64(std::string_view s, int base) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  // Parsing into an unsigned type rejects a second sign.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return signed_from_magnitude(mag, negative);
}

uint64_t gcd_u64(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

Value make_symbol(std::string_view token) {
  SplitName split = split_namespace(token);
  return Value::symbol(split.name, split.ns ? make_text(*split.ns) : nullptr);
}

// ---- ratios ----
enum class RatioParse { NotRatio, ZeroDenominator };

Result<Value, RatioParse> parse_ratio(std::string_view token) {
  size_t slash = token.find('/');
  if (slash == std::string_view::npos) return fail(RatioParse::NotRatio);
  auto numer = parse_i64(token.substr(0, slash), 10);
  auto denom = parse_i64(token.substr(slash + 1), 10);
  if (!numer || !denom) return fail(RatioParse::NotRatio);
  if (*denom == 0) return fail(RatioParse::ZeroDenominator);
  auto reduced = reduce_ratio(*numer, *denom);
  if (!reduced) return fail(RatioParse::NotRatio);
  return Value::ratio(reduced->numer, reduced->denom);
}

// ---- radix ----
// The radix of "NrDIGITS", or nullopt when the text before the first 'r' is not one (then the
// token is not a radix literal at all).
std::optional<int> radix_prefix(std::string_view token, size_t r_pos) {
  std::string_view radix = token.substr(0, r_pos);
  if (radix == "+" || radix == "-") return std::nullopt;
  if (radix.front() == '+') radix.remove_prefix(1);
  if (count_digits(radix, 0) != radix.size()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(radix.data(), radix.data() + radix.size(), value, 10);
  if (ec != std::errc() || end != radix.data() + radix.size()) return std::nullopt;
  if (value < 2 || value > 36) return std::nullopt;
  return static_cast<int>(value);
}

// ---- floats ----
// Sign, digits with an optional point, optional exponent; at least one mantissa digit. This
// excludes the "inf" and "nan" spellings the library parser would take.
bool is_decimal_float(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  size_t mantissa_digits = count_digits(s, i);
  i += mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction_digits = count_digits(s, i);
    i += fraction_digits;
    mantissa_digits += fraction_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = count_digits(s, i);
    if (exponent_digits == 0) return false;
    i += exponent_digits;
  }
  return i == s.size();
}

// For a well-formed float text out of double range: true when its magnitude is too large (it
// rounds to infinity), false when too small (it rounds to zero). The decimal exponent of the
// first significant digit decides; the exponent is clamped so that huge ones cannot overflow.
bool exceeds_double_range(std::string_view s) {
  size_t begin = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  size_t integer_end = begin + count_digits(s, begin);
  size_t first_significant = s.find_first_not_of('0', begin);
  int64_t leading_exponent = 0;
  if (first_significant < integer_end) {
    leading_exponent = static_cast<int64_t>(integer_end - first_significant) - 1;
  } else if (integer_end < s.size() && s[integer_end] == '.') {
    size_t fraction = integer_end + 1;
    size_t zeros = count_zeros(s, fraction);
    leading_exponent = -static_cast<int64_t>(zeros) - 1;
  }
  int64_t exponent = 0;
  size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    size_t i = e + 1;
    bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    for (; i < s.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), 1 << 20);
    if (negative) exponent = -exponent;
  }
  return leading_exponent + exponent >= 0;
}

std::optional<double> parse_float(std::string_view token) {
  if (token.find_first_of(".eE") == std::string_view::npos || !is_decimal_float(token)) {
    return std::nullopt;
  }
  std::string_view digits = token[0] == '+' ? token.substr(1) : token;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Decimal rounding saturates: beyond the largest double is infinity, below the smallest is 0.
    double saturated = exceeds_double_range(digits) ? std::numeric_limits<double>::infinity() : 0.0;
    return digits[0] == '-' ? -saturated : saturated;
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

SplitName split_namespace(std::string_view token) noexcept {
  size_t slash = token.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= token.size()) {
    return SplitName{std::nullopt, token};
  }
  return SplitName{token.substr(0, slash), token.substr(slash + 1)};
}

std::optional<Ratio> reduce_ratio(int64_t numer, int64_t denom) noexcept {
  if (denom == 0) return std::nullopt;
  uint64_t g = gcd_u64(magnitude(denom), magnitude(numer));
  uint64_t reduced_numer = magnitude(numer) / g;
  uint64_t reduced_denom = magnitude(denom) / g;
  auto n = signed_from_magnitude(reduced_numer, (numer < 0) != (denom < 0));
  auto d = signed_from_magnitude(reduced_denom, /*negative=*/false);
  if (!n || !d) return std::nullopt;
  return Ratio{*n, *d};
}

Result<Value, std::string_view> parse_atom(std::string_view token) {
  if (token == "nil") return Value::nil();
  if (token == "true") return Value::boolean(true);
  if (token == "false") return Value::boolean(false);

  auto ratio = parse_ratio(token);
  if (ratio) return std::move(*ratio);
  if (ratio.error() == RatioParse::ZeroDenominator) {
    return fail(std::string_view("Division by zero in ratio literal"));
  }

  if (token.size() > 1 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    auto hex = parse_i64(token.substr(2), 16);
    if (!hex) return fail(std::string_view("Invalid hex literal"));
    return Value::integer(*hex);
  }

  size_t r_pos = token.find('r');
  if (r_pos != std::string_view::npos && r_pos > 0) {
    if (auto radix = radix_prefix(token, r_pos)) {
      auto value = parse_i64(token.substr(r_pos + 1), *radix);
      if (!value) return fail(std::string_view("Invalid radix literal"));
      return Value::integer(*value);
    }
  }

  if (auto f = parse_float(token)) return Value::floating(*f);
  if (auto i = parse_i64(token, 10)) return Value::integer(*i);
  return make_symbol(token);
}

}  // namespace lv
