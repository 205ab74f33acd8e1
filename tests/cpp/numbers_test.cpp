// The instruction arithmetic over every mix of operand kinds: wrapping Int arithmetic, IEEE
// Floats, exact fractions narrowed to normalised ratios, the division and remainder rules, the
// comparison rules around NaN, and the most negative integer.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "number_outcomes.hpp"
#include "vm/numbers.hpp"

namespace lv {
namespace {

using test::F;
using test::I;
using test::kInf;
using test::kMax;
using test::kMin;
using test::kNaN;
using test::outcome_is;
using test::R;

// These strings must equal VMError::display() exactly, since outcome_is compares the text.
constexpr const char* kExpectedNumbers = "Type error: expected numbers";
constexpr const char* kRatioOverflow = "Type error: ratio overflow";
constexpr const char* kDivisionByZero = "Division by zero";
constexpr const char* kInvalidFloat = "Type error: invalid float";

// This is the keyword with id 1, used only as a non-number operand. Every operation here is
// expected to reject it.
const VMValue kKeyword = VMValue::keyword(1);
const VMValue kNil = VMValue::nil();

using BinaryOp = Result<VMValue, VMError> (*)(VMValue, VMValue);

// This is one row of a parameterised table: a label, the function under test, both operands, and
// the expected value or error.
struct BinaryCase {
  const char* what;
  BinaryOp op;
  VMValue a, b;
  test::Outcome expected;
};

// On Int with Int the arithmetic wraps modulo 2^64. For example, max * 2 is 2^64 - 2, which wraps
// to -2. An exact Ratio result that leaves 64 bits is an error instead. For example, max + 1/2 is
// (2^64 - 1)/2, whose numerator does not fit. Likewise min/3 * -1 needs a numerator of 2^63.
const BinaryCase kArithmeticCases[] = {
    // Int with Int wraps.
    {"1 + 2", binary_add, I(1), I(2), I(3)},
    {"max + 1 wraps", binary_add, I(kMax), I(1), I(kMin)},
    {"min - 1 wraps", binary_sub, I(kMin), I(1), I(kMax)},
    {"max * 2 wraps", binary_mul, I(kMax), I(2), I(-2)},
    {"min * -1 wraps", binary_mul, I(kMin), I(-1), I(kMin)},
    // A Float makes the operation IEEE.
    {"1 + 2.5", binary_add, I(1), F(2.5), F(3.5)},
    {"0.5 + 1/4", binary_add, F(0.5), R(1, 4), F(0.75)},
    {"1/4 - 0.5", binary_sub, R(1, 4), F(0.5), F(-0.25)},
    {"inf - inf", binary_sub, F(kInf), F(kInf), F(kNaN)},
    {"max * 2.0 does not wrap", binary_mul, I(kMax), F(2.0), F(18446744073709551616.0)},
    {"float + keyword", binary_add, F(1.0), kKeyword, kExpectedNumbers},
    {"nil * float", binary_mul, kNil, F(1.0), kExpectedNumbers},
    // The exact path: normalised results, Int when integral.
    {"1/2 + 1/2 is an Int", binary_add, R(1, 2), R(1, 2), I(1)},
    {"1/2 + 1/3", binary_add, R(1, 2), R(1, 3), R(5, 6)},
    {"1/3 - 1/3 is Int 0", binary_sub, R(1, 3), R(1, 3), I(0)},
    {"1/3 - 1/2 carries the sign in the numerator", binary_sub, R(1, 3), R(1, 2), R(-1, 6)},
    {"1/2 * 1/3", binary_mul, R(1, 2), R(1, 3), R(1, 6)},
    {"1/2 * 2", binary_mul, R(1, 2), I(2), I(1)},
    {"3 * 1/6 reduces", binary_mul, I(3), R(1, 6), R(1, 2)},
    {"1/3 * -3/2", binary_mul, R(1, 3), R(-3, 2), R(-1, 2)},
    {"-1/2 - 1/2", binary_sub, R(-1, 2), R(1, 2), I(-1)},
    {"max + 1/2 overflows", binary_add, I(kMax), R(1, 2), kRatioOverflow},
    {"min/3 * -1 overflows", binary_mul, R(kMin, 3), I(-1), kRatioOverflow},
    {"min/3 * 1 stays", binary_mul, R(kMin, 3), I(1), R(kMin, 3)},
    {"max/2 * max/3 overflows", binary_mul, R(kMax, 2), R(kMax, 3), kRatioOverflow},
    {"ratio + nil", binary_add, R(1, 2), kNil, kExpectedNumbers},
    {"keyword - int", binary_sub, kKeyword, I(1), kExpectedNumbers},
    {"keyword + keyword", binary_add, kKeyword, kKeyword, kExpectedNumbers},
};

// Int division goes to the exact path and is normalised. For example, 6 / -4 is reduced by their
// gcd of 2 to -3/2, with the sign moved to the numerator, and min / 2 divides evenly, so it stays
// an Int. Dividing by a zero Float gives an infinity when the dividend is an Int or Float. It is
// an error when the dividend is a Ratio.
const BinaryCase kDivisionCases[] = {
    {"6 / 3", binary_div, I(6), I(3), I(2)},
    {"6 / 4", binary_div, I(6), I(4), R(3, 2)},
    {"-6 / 4", binary_div, I(-6), I(4), R(-3, 2)},
    {"6 / -4 moves the sign", binary_div, I(6), I(-4), R(-3, 2)},
    {"7 / -1", binary_div, I(7), I(-1), I(-7)},
    {"1 / 0", binary_div, I(1), I(0), kDivisionByZero},
    {"0 / 0", binary_div, I(0), I(0), kDivisionByZero},
    // INT64_MIN / -1 has no 64-bit quotient: the exact path reports it.
    {"min / -1", binary_div, I(kMin), I(-1), kRatioOverflow},
    {"min / 1", binary_div, I(kMin), I(1), I(kMin)},
    {"min / 2", binary_div, I(kMin), I(2), I(kMin / 2)},
    {"min / 3", binary_div, I(kMin), I(3), R(kMin, 3)},
    {"1.0 / 0", binary_div, F(1.0), I(0), F(kInf)},
    {"1 / 0.0", binary_div, I(1), F(0.0), F(kInf)},
    {"1 / -0.0", binary_div, I(1), F(-0.0), F(-kInf)},
    {"0.0 / 0.0", binary_div, F(0.0), F(0.0), F(kNaN)},
    {"3.0 / 2", binary_div, F(3.0), I(2), F(1.5)},
    {"0.5 / 1/4", binary_div, F(0.5), R(1, 4), F(2.0)},
    {"0.5 / a zero Int is IEEE", binary_div, F(0.5), I(0), F(kInf)},
    {"1/2 / 0.25", binary_div, R(1, 2), F(0.25), F(2.0)},
    {"1/2 / 0.0", binary_div, R(1, 2), F(0.0), kDivisionByZero},
    {"1/2 / -0.0", binary_div, R(1, 2), F(-0.0), kDivisionByZero},
    {"1 / 1/2", binary_div, I(1), R(1, 2), I(2)},
    {"1/2 / 3", binary_div, R(1, 2), I(3), R(1, 6)},
    {"-1/2 / -1/4", binary_div, R(-1, 2), R(-1, 4), I(2)},
    {"1/2 / 0", binary_div, R(1, 2), I(0), kDivisionByZero},
    {"1/max / max overflows", binary_div, R(1, kMax), I(kMax), kRatioOverflow},
    {"keyword / 1", binary_div, kKeyword, I(1), kExpectedNumbers},
    {"1.0 / nil", binary_div, F(1.0), kNil, kExpectedNumbers},
    {"1/2 / nil", binary_div, R(1, 2), kNil, kExpectedNumbers},
    // Remainder: Int by truncating division, Float by fmod, never a Ratio.
    {"7 rem -2", binary_rem, I(7), I(-2), I(1)},
    {"-7 rem 2", binary_rem, I(-7), I(2), I(-1)},
    {"-7 rem 3", binary_rem, I(-7), I(3), I(-1)},
    {"5 rem 0", binary_rem, I(5), I(0), kDivisionByZero},
    {"min rem -1 is 0", binary_rem, I(kMin), I(-1), I(0)},
    {"min rem max", binary_rem, I(kMin), I(kMax), I(-1)},
    {"7.5 rem 2", binary_rem, F(7.5), I(2), F(1.5)},
    {"-7.5 rem 2", binary_rem, F(-7.5), I(2), F(-1.5)},
    {"7 rem 2.5", binary_rem, I(7), F(2.5), F(2.0)},
    {"5.0 rem 0", binary_rem, F(5.0), I(0), F(kNaN)},
    {"5 rem 0.0", binary_rem, I(5), F(0.0), F(kNaN)},
    {"1/2 rem 1", binary_rem, R(1, 2), I(1), kExpectedNumbers},
    {"1 rem 1/2", binary_rem, I(1), R(1, 2), kExpectedNumbers},
    {"1.5 rem 1/2", binary_rem, F(1.5), R(1, 2), kExpectedNumbers},
    {"nil rem 1", binary_rem, kNil, I(1), kExpectedNumbers},
};

// The fixture is empty. Each instantiation below runs Computes once per row of its table.
class NumericTowerBinary : public testing::TestWithParam<BinaryCase> {};

TEST_P(NumericTowerBinary, Computes) {
  const BinaryCase& c = GetParam();
  EXPECT_TRUE(outcome_is(c.op(c.a, c.b), c.expected)) << c.what;
}

// Two instantiations share the one test body. Their prefixes keep the arithmetic rows and the
// division rows apart in test names.
INSTANTIATE_TEST_SUITE_P(NumericArithmetic, NumericTowerBinary,
                         testing::ValuesIn(kArithmeticCases));
INSTANTIATE_TEST_SUITE_P(NumericDivisionAndRemainder, NumericTowerBinary,
                         testing::ValuesIn(kDivisionCases));

// Int negation wraps, so min negates to itself. Ratio negation is exact, so min/3 fails because
// its negated numerator 2^63 does not fit.
TEST(NumericTower, Negation) {
  const struct {
    VMValue a;
    test::Outcome expected;
  } cases[] = {
      {I(5), I(-5)},
      {I(kMin), I(kMin)},  // the smallest integer negates to itself
      {I(kMax), I(kMin + 1)},
      {F(2.5), F(-2.5)},
      {F(0.0), F(-0.0)},
      {F(-kInf), F(kInf)},
      {R(1, 2), R(-1, 2)},
      {R(-3, 7), R(3, 7)},
      {R(kMin, 3), kRatioOverflow},
      {kKeyword, "Type error: expected number"},
      {kNil, "Type error: expected number"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(outcome_is(unary_neg(c.a), c.expected)) << test::show(c.a);
  }
}

// Each row gives a against b under <, <=, >, >= (or the error all four report).
struct ComparisonCase {
  VMValue a, b;
  std::vector<test::Outcome> lt_le_gt_ge;
};

// Int against NaN gives false for all four relations. A Ratio against NaN reports an invalid float
// instead.
TEST(NumericTower, Comparisons) {
  const auto t = VMValue::boolean(true), f = VMValue::boolean(false);
  const std::vector<test::Outcome> nan_everywhere = {f, f, f, f};
  const ComparisonCase cases[] = {
      {I(1), I(2), {t, t, f, f}},
      {I(2), I(2), {f, t, f, t}},
      {I(kMin), I(kMax), {t, t, f, f}},
      {I(1), F(2.5), {t, t, f, f}},
      {F(2.5), I(2), {f, f, t, t}},
      {F(-0.0), F(0.0), {f, t, f, t}},
      // Int and Float against NaN: IEEE, every relation false.
      {F(kNaN), F(1.0), nan_everywhere},
      {I(1), F(kNaN), nan_everywhere},
      {F(kNaN), F(kNaN), nan_everywhere},
      // Ratios: exact against Int and Ratio, by float views against a Float.
      {R(1, 3), F(0.34), {t, t, f, f}},
      {R(1, 2), F(0.5), {f, t, f, t}},
      {F(0.25), R(1, 3), {t, t, f, f}},
      {R(1, 2), R(1, 3), {f, f, t, t}},
      {R(-1, 2), I(0), {t, t, f, f}},
      {I(1), R(3, 2), {t, t, f, f}},
      // Equal as doubles, ordered exactly.
      {R(kMax, 2), I(kMax / 2), {f, f, t, t}},
      {R(kMin, kMax), I(-1), {t, t, f, f}},
      {R(1, 2), F(kNaN), {kInvalidFloat, kInvalidFloat, kInvalidFloat, kInvalidFloat}},
      {F(kNaN), R(1, 2), {kInvalidFloat, kInvalidFloat, kInvalidFloat, kInvalidFloat}},
      {R(1, 2), kKeyword, {kExpectedNumbers, kExpectedNumbers, kExpectedNumbers, kExpectedNumbers}},
      {kKeyword, I(1), {kExpectedNumbers, kExpectedNumbers, kExpectedNumbers, kExpectedNumbers}},
      {kNil, F(1.0), {kExpectedNumbers, kExpectedNumbers, kExpectedNumbers, kExpectedNumbers}},
  };
  using Compare = Result<bool, VMError> (*)(VMValue, VMValue);
  // ops and names are index-aligned with the four outcomes in each row: <, <=, > and >= in that
  // order.
  const Compare ops[] = {compare_lt, compare_le, compare_gt, compare_ge};
  const char* names[] = {"<", "<=", ">", ">="};
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(outcome_is(ops[i](c.a, c.b), c.lt_le_gt_ge[i]))
          << test::show(c.a) << " " << names[i] << " " << test::show(c.b);
    }
  }
}

// ---- the 128-bit fraction machinery ----------------------------------------------------------

constexpr Int128 kTwo63 = Int128{1} << 63;
// This is -2^127, built as -(2^126) * 2 so that +2^127 is never formed, because that value does
// not fit in Int128.
constexpr Int128 kInt128Min = -(Int128{1} << 126) * 2;

// The rows show ratio_from_i128 moving the sign to the numerator and reducing by the gcd. It gives
// an Int when the denominator becomes 1 and fails when either part leaves 64 bits. For example,
// 2^64/4 reduces to 2^62 and fits, while -1/-2^63 becomes 1/2^63 and overflows in the denominator.
TEST(NumericTower, NarrowingNormalises) {
  const struct {
    const char* what;
    Int128 n, d;
    test::Outcome expected;
  } cases[] = {
      {"6/4", 6, 4, R(3, 2)},
      {"6/-4", 6, -4, R(-3, 2)},
      {"-6/-4", -6, -4, R(3, 2)},
      {"0/5", 0, 5, I(0)},
      {"0/-5", 0, -5, I(0)},
      {"10/-5", 10, -5, I(-2)},
      {"5/0", 5, 0, kDivisionByZero},
      {"2^64/4 reduces into range", Int128{1} << 64, 4, I(int64_t{1} << 62)},
      {"2^63", kTwo63, 1, kRatioOverflow},
      {"-2^63", -kTwo63, 1, I(kMin)},
      {"2^63/-1", kTwo63, -1, I(kMin)},
      {"-2^63/3", -kTwo63, 3, R(kMin, 3)},
      {"1/2^63", 1, kTwo63, kRatioOverflow},
      {"-1/-2^63", -1, -kTwo63, kRatioOverflow},
      {"INT128_MIN/INT128_MIN", kInt128Min, kInt128Min, I(1)},
      {"INT128_MIN/2^64", kInt128Min, Int128{1} << 64, I(kMin)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(outcome_is(ratio_from_i128(c.n, c.d), c.expected)) << c.what;
  }
}

// gcd_i128 returns an unsigned magnitude. The gcd of INT128_MIN and 0 is 2^127, which only the
// unsigned type holds. For 3·2^100 and 9·2^90 the result is 3·2^90.
TEST(NumericTower, GreatestCommonDivisorOfMagnitudes) {
  // gtest cannot print 128-bit integers, hence EXPECT_TRUE.
  EXPECT_TRUE(gcd_i128(0, 0) == 0);
  EXPECT_TRUE(gcd_i128(12, -18) == 6);
  EXPECT_TRUE(gcd_i128(-7, 0) == 7);
  EXPECT_TRUE(gcd_i128(kInt128Min, 0) == UInt128{1} << 127);
  EXPECT_TRUE(gcd_i128(Int128{3} << 100, Int128{9} << 90) == UInt128{3} << 90);
  EXPECT_TRUE(gcd_i128(kMin, kMin) == UInt128{1} << 63);
}

// 2^126 + 2^126 is 2^127 and 2^64 · 2^64 is 2^128, both beyond Int128. The subtraction of two
// copies of 1/2^64 is expected to fail even though its exact value is zero.
TEST(NumericTower, CombiningFractionsBeyond128BitsFails) {
  const Fraction big{Int128{1} << 126, 1};
  const auto sum = combine_fractions(big, big, FractionOp::Add);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().display(), kRatioOverflow);
  EXPECT_FALSE(combine_fractions({Int128{1} << 64, 1}, {Int128{1} << 64, 1}, FractionOp::Mul));
  EXPECT_FALSE(combine_fractions({1, Int128{1} << 64}, {1, Int128{1} << 64}, FractionOp::Sub));
  // Wider than 64 bits but within 128: reduced, not narrowed.
  const auto product = combine_fractions({Int128{1} << 62, 3}, {6, 1}, FractionOp::Mul);
  ASSERT_TRUE(product);
  EXPECT_TRUE(product->numer == Int128{1} << 63 && product->denom == 1);
  const auto difference = combine_fractions({1, 6}, {1, 3}, FractionOp::Sub);
  ASSERT_TRUE(difference);
  EXPECT_TRUE(difference->numer == -1 && difference->denom == 6);
}

// compare_fractions gives a strong ordering. For example, max/2 against (max - 1)/2 differs by
// only 1/2 and still orders as greater.
TEST(NumericTower, ExactOrderingOfFractions) {
  EXPECT_EQ(compare_fractions({1, 3}, {1, 2}), std::strong_ordering::less);
  EXPECT_EQ(compare_fractions({kMax, 2}, {kMax - 1, 2}), std::strong_ordering::greater);
  EXPECT_EQ(compare_fractions({kMin, 1}, {kMin, 1}), std::strong_ordering::equal);
  EXPECT_EQ(compare_fractions({-1, kMax}, {0, 1}), std::strong_ordering::less);
}

}  // namespace
}  // namespace lv
