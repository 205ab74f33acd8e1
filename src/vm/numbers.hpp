// The numeric tower: what the arithmetic and comparison instructions compute for every pair of
// operand kinds, as pure functions of the operands. Int arithmetic wraps, Float follows IEEE, and
// exact results go through 128-bit fractions narrowed back to an Int or a normalised Ratio
// (lowest terms, denominator > 1, sign in the numerator). Nothing here touches VM state, so the
// numeric natives share the same fraction machinery with their own messages and folding rules.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// An exact intermediate value. Fractions made here are reduced with a positive denominator.
struct Fraction {
  Int128 numer;
  Int128 denom;
};

enum class FractionOp : uint8_t { Add, Sub, Mul };
enum class Relation : uint8_t { Lt, Le, Gt, Ge };

// ---- views ----
// An Int as the nearest double, a Float as itself, a Ratio as numer / denom in doubles; nothing
// for a non-number.
std::optional<double> as_float(VMValue v) noexcept;
// An Int n as n/1, a Ratio as its parts; nothing for anything else (a Float included).
std::optional<VMRatio> ratio_parts(VMValue v) noexcept;
inline Fraction to_fraction(VMRatio r) noexcept { return {r.numer, r.denom}; }

// ---- 128-bit fractions ----
// The greatest common divisor of |a| and |b| (Euclid); gcd(0, 0) is 0. Unsigned, so that
// |INT128_MIN| is representable.
UInt128 gcd_i128(Int128 a, Int128 b) noexcept;
// Narrows n/d to a value: DivisionByZero when d is 0, TypeError "ratio overflow" when the reduced
// parts do not fit 64 bits, an Int when the reduced denominator is 1, a Ratio otherwise.
Result<VMValue, VMError> ratio_from_i128(Int128 n, Int128 d);
// a op b, reduced. A product or sum beyond 128 bits fails with "ratio overflow" (reachable only
// when an operand is itself wider than 64 bits, as in a native's running total).
Result<Fraction, VMError> combine_fractions(Fraction a, Fraction b, FractionOp op);
// Exact ordering of two fractions with positive denominators.
std::strong_ordering compare_fractions(VMRatio a, VMRatio b) noexcept;
// Whether an ordering satisfies the relation; unordered satisfies none.
bool relation_holds(Relation r, std::partial_ordering order) noexcept;

// ---- the exact paths ----
// Both operands in their fraction view (else "expected numbers"), combined and narrowed.
Result<VMValue, VMError> binary_ratio_op(VMValue a, VMValue b, FractionOp op);
// a / b exactly: "expected numbers" without fraction views, DivisionByZero for a zero b.
Result<VMValue, VMError> binary_ratio_div(VMValue a, VMValue b);
// Ordering with at least one Ratio operand: against a Float by float views ("invalid float" when
// a NaN makes them unordered), against an Int or Ratio exactly, "expected numbers" otherwise.
// The same rule orders any two numbers strictly, as the comparison natives do.
Result<bool, VMError> compare_ratio(VMValue a, VMValue b, Relation r);

// ---- the instructions ----
Result<VMValue, VMError> binary_add(VMValue a, VMValue b);
Result<VMValue, VMError> binary_sub(VMValue a, VMValue b);
Result<VMValue, VMError> binary_mul(VMValue a, VMValue b);
Result<VMValue, VMError> binary_div(VMValue a, VMValue b);
Result<VMValue, VMError> binary_rem(VMValue a, VMValue b);
Result<VMValue, VMError> unary_neg(VMValue a);
Result<bool, VMError> compare_lt(VMValue a, VMValue b);
Result<bool, VMError> compare_le(VMValue a, VMValue b);
Result<bool, VMError> compare_gt(VMValue a, VMValue b);
Result<bool, VMError> compare_ge(VMValue a, VMValue b);

// Equality of two numbers of different kinds (Int/Float by the integer's double, Ratio/Float by
// the ratio's float view, Ratio/Int exactly); false for any other pair of kinds.
bool mixed_numbers_equal(VMValue a, VMValue b) noexcept;

// a op b in IEEE double arithmetic.
double float_arithmetic(FractionOp op, double a, double b) noexcept;

// Two's-complement wrapping, done in unsigned arithmetic so that overflow is defined.
inline int64_t wrapping_add(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapping_sub(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrapping_mul(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t wrapping_neg(int64_t a) noexcept {
  return static_cast<int64_t>(uint64_t{0} - static_cast<uint64_t>(a));
}

}  // namespace lv
