// Expected outcomes of numeric operations for table-driven tests: a value compared exactly (kind
// and payload; a Float by value and sign bit, NaN matching any NaN) or an error's display text.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv::test {

inline VMValue I(int64_t n) { return VMValue::integer(n); }
inline VMValue F(double d) { return VMValue::floating(d); }
inline VMValue R(int64_t n, int64_t d) { return VMValue::ratio(n, d); }

inline constexpr int64_t kMin = INT64_MIN;
inline constexpr int64_t kMax = INT64_MAX;
inline const double kInf = HUGE_VAL;
inline const double kNaN = std::nan("");

// A value, or the display text of the error expected instead.
struct Outcome {
  // This holds either the exact value expected or the display text of the error expected instead.
  std::variant<VMValue, std::string> want;
  // The implicit constructors let table rows write I(3) or an error string directly as the
  // expected outcome.
  Outcome(VMValue v) : want(v) {}                          // NOLINT: tables read better bare
  Outcome(const char* error) : want(std::string(error)) {}  // NOLINT
};

// A precision of 17 significant digits prints distinct doubles differently, so a failure message
// shows the exact Float.
inline std::string show(VMValue v) {
  std::ostringstream out;
  out.precision(17);
  switch (v.tag()) {
    case VMTag::Int: out << "Int " << v.as_int(); break;
    case VMTag::Float: out << "Float " << v.as_float(); break;
    case VMTag::Ratio: out << "Ratio " << v.as_ratio().numer << "/" << v.as_ratio().denom; break;
    case VMTag::Bool: out << (v.as_bool() ? "true" : "false"); break;
    case VMTag::Nil: out << "nil"; break;
    case VMTag::Symbol:
    case VMTag::Keyword:
    case VMTag::HeapRef:
    case VMTag::NativeFn: out << "value of tag " << static_cast<int>(v.tag()); break;
  }
  return out.str();
}

// The tags must match, so Int 1 never matches Float 1.0. Floats differ from other kinds here: any
// NaN matches any NaN, and 0.0 does not match -0.0 because the sign bit is compared.
inline bool same_value(VMValue a, VMValue b) {
  if (a.tag() != b.tag()) return false;
  if (!a.is(VMTag::Float)) return a == b;
  const double x = a.as_float(), y = b.as_float();
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return x == y && std::signbit(x) == std::signbit(y);
}

// This reports a match, or a message naming what was produced. An error matches only on identical
// display text, and a value never matches an expected error.
template <class T>
::testing::AssertionResult outcome_is(const Result<T, VMError>& got, const Outcome& expected) {
  const auto* want_error = std::get_if<std::string>(&expected.want);
  if (!got) {
    const std::string text = got.error().display();
    if (want_error && *want_error == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with \"" << text << "\"";
  }
  VMValue value;
  // A bool result from a comparison is wrapped as a boolean VMValue, so comparison tables use the
  // same Outcome rows as arithmetic.
  if constexpr (std::is_same_v<T, bool>) {
    value = VMValue::boolean(*got);
  } else {
    value = *got;
  }
  if (!want_error && same_value(value, std::get<VMValue>(expected.want))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "gave " << show(value) << ", expected "
         << (want_error ? "error \"" + *want_error + "\"" : show(std::get<VMValue>(expected.want)));
}

}  // namespace lv::test
