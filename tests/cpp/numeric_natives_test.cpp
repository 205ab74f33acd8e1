// The numeric natives called through the native table: their folding rules (which differ from the
// instructions'), arity rules, every message, the integer edge cases at INT64_MIN, the double
// functions' wiring and edge values, number parsing, the constants and the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "number_outcomes.hpp"
#include "stdlib/natives.hpp"
#include "vm/heap_object.hpp"
#include "vm/numbers.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

using test::F;
using test::I;
using test::kInf;
using test::kMax;
using test::kMin;
using test::kNaN;
using test::Outcome;
using test::outcome_is;
using test::R;

// The keyword is the non-number argument in every row below; no row depends on which keyword it
// is.
const VMValue kKeyword = VMValue::keyword(1);
const VMValue kNil = VMValue::nil();
const VMValue kTrue = VMValue::boolean(true);
const VMValue kFalse = VMValue::boolean(false);

// The two division messages differ: / reports kDivisionByZero, while quot, rem and mod report the
// Value error form.
constexpr const char* kRatioOverflow = "Type error: ratio overflow";
constexpr const char* kDivisionByZero = "Division by zero";
constexpr const char* kValueDivisionByZero = "Value error: division by zero";

// Searches the native table linearly by name. On a miss it records a non-fatal failure and returns
// 0, so the test goes on, calls the table's first native, and that row fails as well.
size_t index_of(std::string_view name) {
  const auto& table = native_table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].name == name) return i;
  }
  ADD_FAILURE() << "no native " << name;
  return 0;
}

// One row: a native's name, its arguments and the expected Outcome, given either as a value such
// as I(0) or as an error message string.
struct NativeCase {
  const char* name;
  std::vector<VMValue> args;
  Outcome expected;
};

// Renders a row as a call for failure output: {"-", {I(5)}} prints as an opening parenthesis, -,
// test::show of 5 and a closing parenthesis.
std::string describe(const NativeCase& c) {
  std::ostringstream text;
  text << "(" << c.name;
  for (const VMValue& v : c.args) text << " " << test::show(v);
  text << ")";
  return text.str();
}

class NumericNatives : public testing::Test {
 protected:
  // Calls the native's function directly with the fixture's VM and the argument vector, looking
  // the name up on every call; no instruction runs.
  Result<VMValue, VMError> call(std::string_view name, std::vector<VMValue> args) {
    return native_table()[index_of(name)].func(vm, args);
  }
  // EXPECT rather than ASSERT, so every row runs and each failure is labelled by describe.
  void check(const std::vector<NativeCase>& cases) {
    for (const NativeCase& c : cases) {
      EXPECT_TRUE(outcome_is(call(c.name, c.args), c.expected)) << describe(c);
    }
  }
  VMValue str(std::string text) { return vm.alloc_string(std::move(text)); }

  // Declared before hold, because members initialize in declaration order and hold's initializer
  // reads vm.heap().
  VM vm{native_table()};
  // Values the tests allocate are held only by locals.
  GcInhibit hold{vm.heap()};
};

// With no arguments, + and - give 0 and * gives 1. With one argument, - negates it and + and *
// return it. Longer calls fold left to right: (- 10 1 2) is 10 - 1 = 9, then 9 - 2 = 7.
TEST_F(NumericNatives, AdditionSubtractionMultiplication) {
  // Only the final value must fit in 64 bits: kMax + 1 - 1 passes through 2^63 and ends at kMax.
  // kMax cubed, or the common denominator of three denominators near kMax, exceeds 128 bits and
  // fails during the fold. With a Float anywhere, kMax + 1 becomes 2^63 as a double instead of
  // overflowing, so the double path is chosen for the whole call.
  check({
      {"+", {}, I(0)},
      {"-", {}, I(0)},
      {"*", {}, I(1)},
      {"+", {I(5)}, I(5)},
      {"*", {R(1, 2)}, R(1, 2)},
      {"+", {F(1.5)}, F(1.5)},
      // One argument to - negates it.
      {"-", {I(5)}, I(-5)},
      {"-", {I(kMin)}, I(kMin)},
      {"-", {R(1, 2)}, R(-1, 2)},
      {"-", {F(0.0)}, F(-0.0)},
      {"-", {R(kMin, 3)}, kRatioOverflow},
      {"-", {kKeyword}, "Type error: - requires numbers"},
      // Exact folds.
      {"+", {R(1, 2), R(1, 2)}, I(1)},
      {"+", {R(1, 3), R(1, 6)}, R(1, 2)},
      {"*", {R(2, 3), R(3, 2)}, I(1)},
      {"-", {I(10), I(1), I(2)}, I(7)},
      {"-", {R(1, 2), I(1)}, R(-1, 2)},
      {"*", {I(2), I(3), R(1, 12)}, R(1, 2)},
      // The exact fold does not wrap: the running value has 128 bits, the result 64.
      {"+", {I(kMax), I(1)}, kRatioOverflow},
      {"-", {I(kMin), I(1)}, kRatioOverflow},
      {"*", {I(kMin), I(-1)}, kRatioOverflow},
      {"+", {I(kMax), I(1), I(-1)}, I(kMax)},
      {"*", {I(kMax), I(kMax), R(1, kMax), R(1, kMax)}, I(1)},
      // Beyond 128 bits during the fold.
      {"*", {I(kMax), I(kMax), I(kMax)}, kRatioOverflow},
      {"+", {R(1, kMax), R(1, kMax - 1), R(1, kMax - 2)}, kRatioOverflow},
      // Any Float makes the whole fold double.
      {"+", {I(1), F(2.5)}, F(3.5)},
      {"+", {R(1, 2), F(0.25)}, F(0.75)},
      {"-", {F(10.0), I(1), R(1, 2)}, F(8.5)},
      {"+", {I(kMax), I(1), F(0.0)}, F(9223372036854775808.0)},
      // A non-number anywhere fails with the native's own message.
      {"+", {I(1), kKeyword, F(1.0)}, "Type error: + requires numbers"},
      {"-", {I(1), I(2), kNil}, "Type error: - requires numbers"},
      {"*", {F(1.0), kNil}, "Type error: * requires numbers"},
      {"*", {kKeyword}, "Type error: * requires numbers"},
  });
}

// One argument gives its reciprocal. (/ 12 2 4) folds 12/2 = 6, then 6/4 = 3/2. kMin / -1 would be
// 2^63, which has no 64-bit form, while kMin / 2 is exact.
TEST_F(NumericNatives, Division) {
  // Arguments fail in fold order: (/ 1 :kw 0) stops at the keyword, and (/ 1 0 :kw) stops at the
  // zero. A Float reciprocal of zero gives a signed infinity, but a zero divisor of any kind, -0.0
  // included, is an error once there are two arguments.
  check({
      {"/", {}, "Wrong number of arguments: expected 1, got 0"},
      {"/", {I(2)}, R(1, 2)},
      {"/", {R(1, 2)}, I(2)},
      {"/", {R(-2, 3)}, R(-3, 2)},
      {"/", {F(0.0)}, F(kInf)},  // a Float reciprocal has no zero check
      {"/", {F(-0.0)}, F(-kInf)},
      {"/", {F(4.0)}, F(0.25)},
      {"/", {I(0)}, kDivisionByZero},
      {"/", {kKeyword}, "Type error: / requires numbers"},
      {"/", {I(4), I(2)}, I(2)},
      {"/", {I(6), I(4)}, R(3, 2)},
      {"/", {I(12), I(2), I(4)}, R(3, 2)},
      {"/", {I(1), I(0)}, kDivisionByZero},
      // Unlike the Div instruction, every Float division checks the divisor.
      {"/", {F(1.0), I(0)}, kDivisionByZero},
      {"/", {I(1), F(-0.0)}, kDivisionByZero},
      {"/", {F(0.0), F(0.0)}, kDivisionByZero},
      {"/", {I(1), F(4.0)}, F(0.25)},
      {"/", {R(1, 2), F(0.5)}, F(1.0)},
      {"/", {I(kMin), I(-1)}, kRatioOverflow},
      {"/", {I(kMin), I(2)}, I(kMin / 2)},
      // The first failure wins.
      {"/", {I(1), kKeyword, I(0)}, "Type error: / requires numbers"},
      {"/", {I(1), I(0), kKeyword}, kDivisionByZero},
      {"/", {F(1.0), kNil}, "Type error: / requires numbers"},
  });
}

// Zero or one argument gives true without a type check. Longer calls test each adjacent pair: (< 1
// 3 2) fails at 3 < 2.
TEST_F(NumericNatives, Comparison) {
  constexpr const char* kInvalidFloat = "Type error: invalid float";
  constexpr const char* kNotNumbers = "Type error: comparison requires numbers";
  // The ratio kMax/2 is 4611686018427387903.5, and the Int 4611686018427387903 rounds to the same
  // double, so true shows the comparison is exact. -0.0 equals 0.0. A non-number is reported
  // before a NaN, as {nil, NaN} shows. A false pair ends the chain before a later keyword is
  // examined.
  check({
      {"<", {}, kTrue},
      {"<", {I(5)}, kTrue},
      {">=", {kKeyword}, kTrue},  // nothing to compare
      {"<", {I(1), I(2), I(3)}, kTrue},
      {"<", {I(1), I(3), I(2)}, kFalse},
      {"<=", {I(1), I(1), I(2)}, kTrue},
      {">", {I(3), I(2), I(2)}, kFalse},
      {">=", {I(3), I(2), I(2)}, kTrue},
      {"<", {R(1, 3), F(0.34)}, kTrue},
      {"<", {F(0.25), R(1, 3), I(1)}, kTrue},
      {">", {R(kMax, 2), I(kMax / 2)}, kTrue},  // equal as doubles
      {"<=", {F(-0.0), F(0.0), F(-0.0)}, kTrue},
      // Unlike the instructions, any NaN is an error.
      {"<", {I(1), F(kNaN)}, kInvalidFloat},
      {">", {F(kNaN), F(kNaN)}, kInvalidFloat},
      {"<=", {R(1, 2), F(kNaN)}, kInvalidFloat},
      {"<", {I(1), kKeyword}, kNotNumbers},
      {">", {kKeyword, F(1.0)}, kNotNumbers},
      {"<", {kNil, F(kNaN)}, kNotNumbers},
      // Stops at the first pair that fails or errs.
      {"<", {I(2), I(1), kKeyword}, kFalse},
      {"<", {I(1), I(2), kKeyword}, kNotNumbers},
  });
}

// Numbers are equal by value across kinds. NaN is not equal to NaN. Sequences compare element by
// element whether Vector or List, and their elements follow the same numeric rule, so 2 equals
// 2.0.
TEST_F(NumericNatives, Equality) {
  // Allocates a sequence of the given kind on the fixture's heap, where hold keeps it alive.
  auto seq = [this](SeqKind kind, std::initializer_list<VMValue> items) {
    return vm.alloc(HeapObject(SeqData::from_range(kind, items)));
  };
  const VMValue vector12 = seq(SeqKind::Vector, {I(1), I(2)});
  const VMValue list12 = seq(SeqKind::List, {I(1), I(2)});
  const VMValue vector1_2f = seq(SeqKind::Vector, {I(1), F(2.0)});
  const VMValue vector13 = seq(SeqKind::Vector, {I(1), I(3)});
  check({
      {"=", {}, kTrue},
      {"=", {kKeyword}, kTrue},
      {"=", {I(1), F(1.0)}, kTrue},
      {"=", {R(1, 2), F(0.5), R(1, 2)}, kTrue},
      {"=", {I(1), I(1), I(2)}, kFalse},
      {"=", {F(kNaN), F(kNaN)}, kFalse},
      {"=", {kKeyword, kKeyword, kKeyword}, kTrue},
      {"=", {vector12, list12}, kTrue},
      {"=", {vector12, vector1_2f}, kTrue},
      {"=", {vector12, list12, vector13}, kFalse},
  });
}

// number? and ratio? return false with no arguments and judge only the first, so (number? :kw 1)
// is false. int? and float? need exactly one argument. even? and odd? report a missing argument
// with their type message and ignore extra arguments: (even? 2 :kw) is true.
TEST_F(NumericNatives, Predicates) {
  constexpr const char* kEven = "Type error: even? requires an integer";
  constexpr const char* kOdd = "Type error: odd? requires an integer";
  check({
      {"number?", {}, kFalse},
      {"number?", {I(1)}, kTrue},
      {"number?", {F(kNaN)}, kTrue},
      {"number?", {R(1, 2)}, kTrue},
      {"number?", {kKeyword, I(1)}, kFalse},
      {"ratio?", {}, kFalse},
      {"ratio?", {R(1, 2)}, kTrue},
      {"ratio?", {I(1)}, kFalse},
      {"int?", {I(1)}, kTrue},
      {"int?", {F(1.0)}, kFalse},
      {"int?", {}, "Wrong number of arguments: expected 1, got 0"},
      {"int?", {I(1), I(2)}, "Wrong number of arguments: expected 1, got 2"},
      {"float?", {F(1.0)}, kTrue},
      {"float?", {R(1, 2)}, kFalse},
      {"float?", {}, "Wrong number of arguments: expected 1, got 0"},
      {"even?", {I(4)}, kTrue},
      {"even?", {I(-3)}, kFalse},
      {"even?", {I(kMin)}, kTrue},
      {"even?", {I(2), kKeyword}, kTrue},
      {"even?", {F(1.0)}, kEven},
      {"even?", {}, kEven},
      {"odd?", {I(-3)}, kTrue},
      {"odd?", {I(0)}, kFalse},
      {"odd?", {I(kMax)}, kTrue},
      {"odd?", {R(1, 2)}, kOdd},
      {"odd?", {}, kOdd},
  });
}

// Results beyond 64 bits wrap (quot of INT64_MIN by -1, a gcd of 2^63, large lcms); remainders
// by -1 are 0.
TEST_F(NumericNatives, IntegerDivision) {
  // quot truncates toward zero: -7/3 gives -2. rem keeps the dividend's sign: -7 - (-2 * 3) = -1.
  // mod takes the divisor's sign, turning that -1 into -1 + 3 = 2. In (mod kMax-1 kMax) the
  // remainder kMax-1 is already the answer, and adding kMax to it would pass 2^63-1. In (mod kMin
  // kMax), rem is kMin + kMax = -1 and mod is kMax - 1.
  check({
      {"quot", {I(-7), I(3)}, I(-2)},
      {"quot", {I(7), I(-3)}, I(-2)},
      {"quot", {I(kMin), I(-1)}, I(kMin)},
      {"quot", {I(kMin), I(1)}, I(kMin)},
      {"quot", {I(1), I(0)}, kValueDivisionByZero},
      {"rem", {I(-7), I(3)}, I(-1)},
      {"rem", {I(7), I(-3)}, I(1)},
      {"rem", {I(kMin), I(-1)}, I(0)},
      {"rem", {I(1), I(0)}, kValueDivisionByZero},
      {"mod", {I(-7), I(3)}, I(2)},
      {"mod", {I(7), I(-3)}, I(-2)},
      {"mod", {I(-7), I(-3)}, I(-1)},
      {"mod", {I(7), I(3)}, I(1)},
      {"mod", {I(6), I(-3)}, I(0)},
      {"mod", {I(kMin), I(-1)}, I(0)},
      // Where the textbook (a rem b) + b would leave the 64-bit range.
      {"mod", {I(kMax - 1), I(kMax)}, I(kMax - 1)},
      {"mod", {I(kMin + 1), I(kMin)}, I(kMin + 1)},
      {"mod", {I(kMin), I(kMax)}, I(kMax - 1)},
      {"mod", {I(1), I(0)}, kValueDivisionByZero},
      {"gcd", {I(-12), I(18)}, I(6)},
      {"gcd", {I(0), I(0)}, I(0)},
      {"gcd", {I(-5), I(0)}, I(5)},
      {"gcd", {I(kMin), I(6)}, I(2)},
      {"gcd", {I(kMax), I(kMin)}, I(1)},
      {"gcd", {I(0), I(kMin)}, I(kMin)},
      {"gcd", {I(kMin), I(kMin)}, I(kMin)},
      {"lcm", {I(4), I(6)}, I(12)},
      {"lcm", {I(-4), I(6)}, I(12)},
      {"lcm", {I(0), I(5)}, I(0)},
      {"lcm", {I(5), I(0)}, I(0)},
      {"lcm", {I(kMin), I(1)}, I(kMin)},
      {"lcm", {I(3), I(kMin)}, I(kMin)},
      {"lcm", {I(kMax), I(2)}, I(-2)},
      {"quot", {F(1.0), I(1)}, "Type error: quot requires integers"},
      {"rem", {I(1), R(1, 2)}, "Type error: rem requires integers"},
      {"mod", {kKeyword, I(1)}, "Type error: mod requires integers"},
      {"gcd", {I(1), F(2.0)}, "Type error: gcd requires integers"},
      {"lcm", {kNil, I(1)}, "Type error: lcm requires integers"},
      // The types are checked before the divisor.
      {"quot", {F(1.0), I(0)}, "Type error: quot requires integers"},
  });
}

// Only the low six bits of a shift count are used: 64 acts as 0, 65 as 1 (3 becomes 6) and -1 as
// 63 (1 becomes kMin). Right shifts keep the sign: -8 gives -4 and kMin by 63 gives -1. Left
// shifts drop high bits, so kMax by 1 gives -2.
TEST_F(NumericNatives, BitOperations) {
  check({
      {"bit-and", {I(12), I(10)}, I(8)},
      {"bit-or", {I(12), I(10)}, I(14)},
      {"bit-xor", {I(12), I(10)}, I(6)},
      {"bit-not", {I(0)}, I(-1)},
      {"bit-not", {I(kMax)}, I(kMin)},
      {"bit-shift-left", {I(1), I(64)}, I(1)},
      {"bit-shift-left", {I(1), I(63)}, I(kMin)},
      {"bit-shift-left", {I(1), I(-1)}, I(kMin)},
      {"bit-shift-left", {I(3), I(65)}, I(6)},
      {"bit-shift-left", {I(kMax), I(1)}, I(-2)},
      {"bit-shift-right", {I(-8), I(1)}, I(-4)},
      {"bit-shift-right", {I(kMin), I(63)}, I(-1)},
      {"bit-shift-right", {I(8), I(64)}, I(8)},
      {"bit-shift-right", {I(-1), I(200)}, I(-1)},
      {"bit-and", {I(1), F(1.0)}, "Type error: bit-and requires integers"},
      {"bit-or", {kNil, I(1)}, "Type error: bit-or requires integers"},
      {"bit-xor", {R(1, 2), I(1)}, "Type error: bit-xor requires integers"},
      {"bit-not", {F(1.0)}, "Type error: bit-not requires an integer"},
      {"bit-shift-left", {I(1), kKeyword}, "Type error: bit-shift-left requires integers"},
      {"bit-shift-right", {F(8.0), I(1)}, "Type error: bit-shift-right requires integers"},
  });
}

// Every native whose count is exact reports both too few and too many arguments; the arguments
// are Ints, so a type check coming first would show.
TEST_F(NumericNatives, ExactArity) {
  // Each name paired with its exact argument count.
  const std::pair<const char*, size_t> natives[] = {
      {"int?", 1}, {"float?", 1}, {"quot", 2}, {"rem", 2}, {"mod", 2}, {"gcd", 2}, {"lcm", 2},
      {"numerator", 1}, {"denominator", 1}, {"signum", 1}, {"floor", 1}, {"ceil", 1},
      {"round", 1}, {"pow", 2}, {"sqrt", 1}, {"exp", 1}, {"log", 1}, {"log2", 1}, {"log10", 1},
      {"sin", 1}, {"cos", 1}, {"tan", 1}, {"asin", 1}, {"acos", 1}, {"atan", 1}, {"atan2", 2},
      {"sinh", 1}, {"cosh", 1}, {"tanh", 1}, {"asinh", 1}, {"acosh", 1}, {"atanh", 1},
      {"hypot", 2}, {"parse-double", 1}, {"bit-and", 2}, {"bit-or", 2}, {"bit-xor", 2},
      {"bit-not", 1}, {"bit-shift-left", 2}, {"bit-shift-right", 2},
  };
  for (const auto& [name, count] : natives) {
    // Every count is at least 1, so count - 1 cannot wrap; a one-argument native gets none and
    // then two.
    for (const size_t passed : {count - 1, count + 1}) {
      const auto result = call(name, std::vector<VMValue>(passed, I(1)));
      // ASSERT ends the test before error() is read from a call that succeeded.
      ASSERT_FALSE(result) << name << " with " << passed;
      EXPECT_EQ(result.error().display(), "Wrong number of arguments: expected " +
                                              std::to_string(count) + ", got " +
                                              std::to_string(passed))
          << name;
    }
  }
}

TEST_F(NumericNatives, SignumAndParts) {
  check({
      {"signum", {I(-3)}, I(-1)},
      {"signum", {I(0)}, I(0)},
      {"signum", {I(kMax)}, I(1)},
      {"signum", {I(kMin)}, I(-1)},
      {"signum", {F(0.0)}, F(1.0)},
      {"signum", {F(-0.0)}, F(-1.0)},
      {"signum", {F(-kInf)}, F(-1.0)},
      {"signum", {F(kNaN)}, F(kNaN)},
      {"signum", {R(1, 2)}, "Type error: signum requires a number"},
      {"signum", {kKeyword}, "Type error: signum requires a number"},
      {"numerator", {R(-3, 4)}, I(-3)},
      {"denominator", {R(-3, 4)}, I(4)},
      {"numerator", {I(5)}, I(5)},
      {"denominator", {I(5)}, I(1)},
      {"numerator", {F(0.5)}, "Type error: numerator requires a ratio or integer"},
      {"denominator", {kNil}, "Type error: denominator requires a ratio or integer"},
  });
}

// Each name reaches its own C library function (a swapped row would show), and every one takes
// Ints, Ratios and Floats alike.
TEST_F(NumericNatives, DoubleFunctionsMatchTheCLibrary) {
  using Fn = double (*)(double);
  // The std functions are wrapped in lambdas because their overloads cannot convert to Fn
  // directly.
  const std::pair<const char*, Fn> natives[] = {
      {"floor", [](double x) { return std::floor(x); }},
      {"ceil", [](double x) { return std::ceil(x); }},
      {"round", [](double x) { return std::round(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},
      {"exp", [](double x) { return std::exp(x); }},
      {"log", [](double x) { return std::log(x); }},
      {"log2", [](double x) { return std::log2(x); }},
      {"log10", [](double x) { return std::log10(x); }},
      {"sin", [](double x) { return std::sin(x); }},
      {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},
      {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }},
      {"atan", [](double x) { return std::atan(x); }},
      {"sinh", [](double x) { return std::sinh(x); }},
      {"cosh", [](double x) { return std::cosh(x); }},
      {"tanh", [](double x) { return std::tanh(x); }},
  };
  for (const auto& [name, fn] : natives) {
    // The Float 0.75 and the Ratio 3/4 give the same double, and the Int 3 gives 3.0; each
    // expected value must match exactly.
    for (const VMValue x : {F(0.75), R(3, 4), I(3)}) {
      const double expected = fn(*as_float(x));
      EXPECT_TRUE(outcome_is(call(name, {x}), F(expected))) << name << " " << test::show(x);
    }
    EXPECT_TRUE(outcome_is(call(name, {kKeyword}),
                           ("Type error: " + std::string(name) + " requires a number").c_str()));
  }
}

// The inverse hyperbolic functions use their own formulas: close to the C library's, and exact
// at the edges.
TEST_F(NumericNatives, InverseHyperbolicFunctions) {
  using Fn = double (*)(double);
  const std::pair<const char*, Fn> natives[] = {
      {"asinh", [](double x) { return std::asinh(x); }},
      {"acosh", [](double x) { return std::acosh(x); }},
      {"atanh", [](double x) { return std::atanh(x); }},
  };
  for (const auto& [name, fn] : natives) {
    // The inputs cover both signs, tiny and huge magnitudes, and points outside the domains of
    // acosh and atanh, where the library gives NaN.
    for (const double x : {-0.9, -1e-10, 1e-10, 0.5, 0.999, 1.5, 1e10, 1e300}) {
      const double expected = fn(x);
      const auto got = call(name, {F(x)});
      // Stops the test before as_float is read from an error or a non-Float.
      ASSERT_TRUE(got && got->is(VMTag::Float)) << name;
      // NaN never compares equal, so a NaN expectation is checked with isnan.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got->as_float())) << name << " " << x;
      } else {
        // The tolerance is relative: asinh(1e10), about 23.7, allows an error of about 2.4e-13.
        EXPECT_NEAR(got->as_float(), expected, std::fabs(expected) * 1e-14) << name << " " << x;
      }
    }
  }
  // At these edges the results must be exact: signed zeros kept, infinities at atanh of plus or
  // minus 1, and NaN outside the domain.
  check({
      {"asinh", {F(0.0)}, F(0.0)},
      {"asinh", {F(-0.0)}, F(-0.0)},
      {"asinh", {F(-kInf)}, F(-kInf)},
      {"acosh", {F(0.5)}, F(kNaN)},
      {"acosh", {I(1)}, F(0.0)},
      {"acosh", {F(kInf)}, F(kInf)},
      {"atanh", {I(0)}, F(0.0)},
      {"atanh", {I(1)}, F(kInf)},
      {"atanh", {I(-1)}, F(-kInf)},
      {"atanh", {I(2)}, F(kNaN)},
      {"asinh", {kNil}, "Type error: asinh requires a number"},
      {"acosh", {kKeyword}, "Type error: acosh requires a number"},
      {"atanh", {kKeyword}, "Type error: atanh requires a number"},
  });
}

// Results are Floats even for Int input. round sends halves away from zero. ceil of -0.5 keeps the
// negative zero. Inputs outside the domain or too large give NaN or infinity, not an error.
TEST_F(NumericNatives, RoundingAndDomainEdges) {
  check({
      {"floor", {F(2.7)}, F(2.0)},
      {"floor", {I(3)}, F(3.0)},
      {"floor", {R(-1, 2)}, F(-1.0)},
      {"ceil", {F(2.1)}, F(3.0)},
      {"ceil", {F(-0.5)}, F(-0.0)},
      {"round", {F(2.5)}, F(3.0)},
      {"round", {F(-2.5)}, F(-3.0)},
      {"round", {F(2.4)}, F(2.0)},
      {"round", {R(1, 2)}, F(1.0)},
      {"round", {F(kNaN)}, F(kNaN)},
      {"sqrt", {I(-1)}, F(kNaN)},
      {"log", {I(0)}, F(-kInf)},
      {"exp", {I(1000)}, F(kInf)},
      {"asin", {I(2)}, F(kNaN)},
  });
}

// atan2 takes y first. hypot must reach 5e300 although the squares of its inputs pass the double
// range.
TEST_F(NumericNatives, TwoArgumentDoubleFunctions) {
  check({
      {"pow", {I(2), I(10)}, F(1024.0)},
      {"pow", {I(2), R(1, 2)}, F(std::sqrt(2.0))},
      {"pow", {I(0), I(-1)}, F(kInf)},
      {"atan2", {I(1), I(0)}, F(std::numbers::pi / 2)},  // y first
      {"atan2", {I(0), I(-1)}, F(std::numbers::pi)},
      {"hypot", {I(3), I(4)}, F(5.0)},
      {"hypot", {F(3e300), F(4e300)}, F(5e300)},
      {"pow", {kKeyword, I(1)}, "Type error: pow requires numbers"},
      {"atan2", {I(1), kNil}, "Type error: atan2 requires numbers"},
      {"hypot", {R(1, 2), kKeyword}, "Type error: hypot requires numbers"},
  });
}

// Decimal by default, with at most one leading sign and no whitespace, separator, point or prefix.
// Values past 64 bits give nil instead of wrapping. Letter digits may be in either case. A digit
// not below the radix gives nil.
TEST_F(NumericNatives, ParseInt) {
  const struct {
    const char* text;
    std::optional<int64_t> radix;
    Outcome expected;
  } cases[] = {
      {"42", {}, I(42)},
      {"+7", {}, I(7)},
      {"-7", {}, I(-7)},
      {"007", {}, I(7)},
      {"9223372036854775807", {}, I(kMax)},
      {"-9223372036854775808", {}, I(kMin)},
      {"9223372036854775808", {}, kNil},
      {"-9223372036854775809", {}, kNil},
      {"99999999999999999999999", {}, kNil},
      {" 42", {}, kNil},
      {"42 ", {}, kNil},
      {"", {}, kNil},
      {"+", {}, kNil},
      {"-", {}, kNil},
      {"+-1", {}, kNil},
      {"--1", {}, kNil},
      {"++1", {}, kNil},
      {"1_000", {}, kNil},
      {"1.0", {}, kNil},
      {"0x10", {}, kNil},
      {"ff", {}, kNil},
      {"ff", 16, I(255)},
      {"-Ff", 16, I(-255)},
      {"z", 36, I(35)},
      {"101", 2, I(5)},
      {"2", 2, kNil},
      {"7fffffffffffffff", 16, I(kMax)},
      {"-8000000000000000", 16, I(kMin)},
      {"8000000000000000", 16, kNil},
      // No digits exist outside radix 2 to 36.
      {"0", 1, kNil},
      {"10", 37, kNil},
      {"10", 0, kNil},
      {"10", -16, kNil},
  };
  for (const auto& c : cases) {
    std::vector<VMValue> args = {str(c.text)};
    // Rows without a radix call the one-argument form.
    if (c.radix) args.push_back(I(*c.radix));
    EXPECT_TRUE(outcome_is(call("parse-int", args), c.expected))
        << "\"" << c.text << "\" radix " << c.radix.value_or(10);
  }
  // The text is type-checked first, so (parse-int 42 :kw) reports the string error. A Float radix
  // is refused even when its value is a whole number.
  check({
      {"parse-int", {I(42)}, "Type error: expected a string"},
      {"parse-int", {I(42), kKeyword}, "Type error: expected a string"},
      {"parse-int", {str("ff"), F(16.0)}, "Type error: radix must be integer"},
      {"parse-int", {}, "Wrong number of arguments: expected 1, got 0"},
      {"parse-int", {str("1"), I(10), I(10)}, "Wrong number of arguments: expected 1, got 3"},
  });
}

// Accepts one sign, digits with a point on either side, an exponent with digits, and inf, infinity
// or nan in any case. Values past the double range round to a signed infinity or a signed zero:
// 100000e303 is 1e308 and fits, while 1000000e303 is 1e309 and becomes infinity.
TEST_F(NumericNatives, ParseDouble) {
  const struct {
    const char* text;
    Outcome expected;
  } cases[] = {
      {"1e3", F(1000.0)},
      {"1.5", F(1.5)},
      {"-1.5", F(-1.5)},
      {"+1.5", F(1.5)},
      {".5", F(0.5)},
      {"5.", F(5.0)},
      {"00012", F(12.0)},
      {"0.1", F(0.1)},
      {"1E-2", F(0.01)},
      {"1e+2", F(100.0)},
      {"-0", F(-0.0)},
      {"4.9e-324", F(4.9e-324)},
      {"100000e303", F(1e308)},
      // Out of the double range: the nearest double.
      {"1e400", F(kInf)},
      {"-1e400", F(-kInf)},
      {"1000000e303", F(kInf)},
      {"1e99999999999999999999", F(kInf)},
      {"1e-400", F(0.0)},
      {"-1e-400", F(-0.0)},
      {"0.000001e-400", F(0.0)},
      {"0e99999", F(0.0)},
      {"inf", F(kInf)},
      {"-INF", F(-kInf)},
      {"Infinity", F(kInf)},
      {"+infinity", F(kInf)},
      {"nan", F(kNaN)},
      {"-NaN", F(kNaN)},
      {"abc", kNil},
      {"", kNil},
      {".", kNil},
      {"-", kNil},
      {"e5", kNil},
      {"1e", kNil},
      {"1e+", kNil},
      {"1.5.2", kNil},
      {"infin", kNil},
      {"nan(1)", kNil},
      {" 1", kNil},
      {"1 ", kNil},
      {"0x1p3", kNil},
      {"1,5", kNil},
      {"+-1", kNil},
      {"--1", kNil},
      {"++1", kNil},
      {"-+inf", kNil},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(outcome_is(call("parse-double", {str(c.text)}), c.expected))
        << "\"" << c.text << "\"";
  }
  check({
      {"parse-double", {I(1)}, "Type error: expected a string"},
      {"parse-double", {}, "Wrong number of arguments: expected 1, got 0"},
  });
}

TEST_F(NumericNatives, ConstantsIgnoreTheirArguments) {
  // Each constant is tried with no arguments and with two mixed ones.
  for (const auto& args : {std::vector<VMValue>{}, std::vector<VMValue>{kKeyword, I(1)}}) {
    check({
        {"pi", args, F(3.141592653589793)},
        {"e", args, F(2.718281828459045)},
        {"Infinity", args, F(kInf)},
        {"-Infinity", args, F(-kInf)},
        {"NaN", args, F(kNaN)},
    });
  }
}

TEST_F(NumericNatives, NanoTimeReadsTheWallClock) {
  using std::chrono::nanoseconds;
  const auto now = [] {
    return std::chrono::duration_cast<nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Clock readings taken just before and just after the call bracket the result. nano-time ignores
  // its argument.
  const int64_t before = now();
  const auto got = call("nano-time", {kKeyword});
  const int64_t after = now();
  ASSERT_TRUE(got && got->is(VMTag::Int));
  EXPECT_GE(got->as_int(), before);
  EXPECT_LE(got->as_int(), after);
}

}  // namespace
}  // namespace lv
