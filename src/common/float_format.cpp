// The digits come from std::to_chars in scientific form, which is the shortest round-trip digit
// string; they are then laid out positionally here. (Fixed-form to_chars is not used: for values
// of 2^53 and above it prints the exact integer, e.g. 2^60 as 1152921504606846976, rather than
// the shortest digits 1152921504606847 followed by zeros.)
#include "common/float_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace lv {

std::string format_float_plain(double d) {
  // to_chars spells these "nan", "-nan" and "inf"; the system's texts differ for NaN.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";

  // At most "-d.dddddddddddddddde-324": 17 significant digits, sign, point and exponent.
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  const char* exponent_begin = sci.data() + e + 1;
  if (*exponent_begin == '+') ++exponent_begin;  // from_chars takes no plus sign
  int exponent = 0;
  std::from_chars(exponent_begin, sci.data() + sci.size(), exponent);
  std::string digits;  // the significant digits without the point: value = 0.digits × 10^point
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const long point = exponent + 1;  // digits before the decimal point
  const auto n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

std::string format_float_display(double d) {
  std::string text = format_float_plain(d);
  if (std::isfinite(d) && std::trunc(d) == d) text += ".0";
  return text;
}

}  // namespace lv
