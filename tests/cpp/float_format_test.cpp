// Float text: the fixed table of documented spellings, and over many bit patterns the properties
// that define it: positional notation, exact round trip, and no digit more than needed.
#include "common/float_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace lv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FloatFormat, Table) {
  const struct {
    double value;
    std::string plain;
    std::string display;  // empty: the same as plain
  } cases[] = {
      {1.0, "1", "1.0"},
      {3.0, "3", "3.0"},
      {2.5, "2.5", "2.5"},
      {-2.5, "-2.5", "-2.5"},
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {0.1, "0.1", "0.1"},
      {100.0, "100", "100.0"},
      {1e21, "1000000000000000000000", "1000000000000000000000.0"},
      {1.5e-7, "0.00000015", "0.00000015"},
      {1e-300, "0." + std::string(299, '0') + "1", ""},
      {5e-324, "0." + std::string(323, '0') + "5", ""},
      {-5e-324, "-0." + std::string(323, '0') + "5", ""},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0'),
       "17976931348623157" + std::string(292, '0') + ".0"},
      {-1.7976931348623157e308, "-17976931348623157" + std::string(292, '0'),
       "-17976931348623157" + std::string(292, '0') + ".0"},
      // Large integers keep only their shortest digits, not the exact binary value.
      {1152921504606846976.0, "1152921504606847000", "1152921504606847000.0"},  // 2^60
      {9007199254740992.0, "9007199254740992", "9007199254740992.0"},           // 2^53
      {1e22, "10000000000000000000000", "10000000000000000000000.0"},
      {123.456, "123.456", "123.456"},
      {0.000123, "0.000123", "0.000123"},
      {-1e-7, "-0.0000001", "-0.0000001"},
      {kNaN, "NaN", "NaN"},
      {-kNaN, "NaN", "NaN"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float_plain(c.value), c.plain) << c.plain;
    EXPECT_EQ(format_float_display(c.value), c.display.empty() ? c.plain : c.display) << c.plain;
  }
}

// The significant digits of a positional decimal text: no sign, point, or leading/trailing zeros.
std::string significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

TEST(FloatFormat, RoundTripsWithShortestDigitsAndNoExponent) {
  uint64_t state = 0x9E3779B97F4A7C15;  // splitmix64: a fixed spread of bit patterns
  for (int i = 0; i < 20000; ++i) {
    uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    const double d = std::bit_cast<double>(z ^ (z >> 31));
    if (!std::isfinite(d)) continue;
    const std::string plain = format_float_plain(d);
    ASSERT_EQ(plain.find_first_of("eE"), std::string::npos) << plain;
    double back = 0;
    const auto parsed = std::from_chars(plain.data(), plain.data() + plain.size(), back);
    ASSERT_EQ(parsed.ptr, plain.data() + plain.size()) << plain;
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d)) << plain;
    // Shortest: the nearest decimal with one significant digit fewer no longer reads back as d.
    const int digits = static_cast<int>(significant_digits(plain).size());
    if (digits > 1) {
      char fewer[64];
      std::snprintf(fewer, sizeof fewer, "%.*e", digits - 2, d);
      ASSERT_NE(std::strtod(fewer, nullptr), d) << plain << " could be " << fewer;
    }
    const std::string display = format_float_display(d);
    ASSERT_EQ(display, std::trunc(d) == d ? plain + ".0" : plain);
  }
}

}  // namespace
}  // namespace lv
