#include "vm/numbers.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace lv {
namespace {

VMError expected_numbers() { return VMError{VMError::TypeError{"expected numbers"}}; }
VMError ratio_overflow() { return VMError{VMError::TypeError{"ratio overflow"}}; }

constexpr UInt128 kInt128Max = ~UInt128{0} >> 1;
constexpr UInt128 kInt64Max = std::numeric_limits<int64_t>::max();

UInt128 magnitude(Int128 x) noexcept {
  return x < 0 ? UInt128{0} - static_cast<UInt128>(x) : static_cast<UInt128>(x);
}

// n/d (d != 0) in lowest terms, kept as magnitudes and a sign so that no step can overflow, not
// even for INT128_MIN.
struct Reduced {
  UInt128 numer, denom;
  bool negative;
};

Reduced reduce(Int128 n, Int128 d) noexcept {
  const UInt128 un = magnitude(n), ud = magnitude(d);
  const UInt128 g = gcd_i128(n, d);  // at least 1, since d != 0
  return {un / g, ud / g, un != 0 && (n < 0) != (d < 0)};
}

// The reduced parts as a signed pair whose magnitudes stay within `max` (a negative numerator
// may reach max + 1, the most negative value); nothing when they do not fit.
template <class Signed>
std::optional<std::pair<Signed, Signed>> fit(Reduced r, UInt128 max) noexcept {
  if (r.denom > max || r.numer > max + (r.negative ? 1 : 0)) return std::nullopt;
  // Modular conversion: 0 - numer reinterpreted is -numer, including the most negative value.
  const UInt128 numer = r.negative ? UInt128{0} - r.numer : r.numer;
  return std::pair{static_cast<Signed>(numer), static_cast<Signed>(r.denom)};
}

Result<Fraction, VMError> reduce_fraction(Int128 n, Int128 d) {
  // Only a malformed operand (a Ratio with a zero denominator) can bring d = 0 here.
  if (d == 0) return fail(VMError{VMError::DivisionByZero{}});
  const auto parts = fit<Int128>(reduce(n, d), kInt128Max);
  if (!parts) return fail(ratio_overflow());
  return Fraction{parts->first, parts->second};
}

int64_t wrapping(FractionOp op, int64_t a, int64_t b) noexcept {
  switch (op) {
    case FractionOp::Add: return wrapping_add(a, b);
    case FractionOp::Sub: return wrapping_sub(a, b);
    case FractionOp::Mul: return wrapping_mul(a, b);
  }
  return 0;
}

// Add, Sub, Mul: Int with Int wraps; a Float operand makes it IEEE; the rest is exact.
Result<VMValue, VMError> arithmetic(VMValue a, VMValue b, FractionOp op) {
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) {
    return VMValue::integer(wrapping(op, a.as_int(), b.as_int()));
  }
  if (a.is(VMTag::Float) || b.is(VMTag::Float)) {
    const auto x = as_float(a), y = as_float(b);
    if (!x || !y) return fail(expected_numbers());
    return VMValue::floating(float_arithmetic(op, *x, *y));
  }
  return binary_ratio_op(a, b, op);
}

Result<bool, VMError> compare(VMValue a, VMValue b, Relation r) {
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) return relation_holds(r, a.as_int() <=> b.as_int());
  if (a.is(VMTag::Ratio) || b.is(VMTag::Ratio)) return compare_ratio(a, b, r);
  // Int and Float in any mix: IEEE, where a NaN satisfies no relation.
  const auto x = as_float(a), y = as_float(b);
  if (!x || !y) return fail(expected_numbers());
  return relation_holds(r, *x <=> *y);
}

}  // namespace

// ---- views ------------------------------------------------------------------------------------

std::optional<double> as_float(VMValue v) noexcept {
  if (v.is(VMTag::Int)) return static_cast<double>(v.as_int());
  if (v.is(VMTag::Float)) return v.as_float();
  if (v.is(VMTag::Ratio)) {
    return static_cast<double>(v.as_ratio().numer) / static_cast<double>(v.as_ratio().denom);
  }
  return std::nullopt;
}

std::optional<VMRatio> ratio_parts(VMValue v) noexcept {
  if (v.is(VMTag::Int)) return VMRatio{v.as_int(), 1};
  if (v.is(VMTag::Ratio)) return v.as_ratio();
  return std::nullopt;
}

// ---- 128-bit fractions ------------------------------------------------------------------------

UInt128 gcd_i128(Int128 a, Int128 b) noexcept {
  UInt128 x = magnitude(a), y = magnitude(b);
  while (y != 0) {
    // Fast path: once both fit 64 bits, 64-bit division is much cheaper than 128-bit.
    if (((x | y) >> 64) == 0) return std::gcd(static_cast<uint64_t>(x), static_cast<uint64_t>(y));
    const UInt128 rest = x % y;
    x = y;
    y = rest;
  }
  return x;
}

Result<VMValue, VMError> ratio_from_i128(Int128 n, Int128 d) {
  if (d == 0) return fail(VMError{VMError::DivisionByZero{}});
  const auto parts = fit<int64_t>(reduce(n, d), kInt64Max);
  if (!parts) return fail(ratio_overflow());
  const auto [numer, denom] = *parts;
  return denom == 1 ? VMValue::integer(numer) : VMValue::ratio(numer, denom);
}

Result<Fraction, VMError> combine_fractions(Fraction a, Fraction b, FractionOp op) {
  Int128 numer = 0, denom = 0;
  bool overflow = __builtin_mul_overflow(a.denom, b.denom, &denom);
  switch (op) {
    case FractionOp::Add:
    case FractionOp::Sub: {
      Int128 left = 0, right = 0;
      overflow |= __builtin_mul_overflow(a.numer, b.denom, &left);
      overflow |= __builtin_mul_overflow(b.numer, a.denom, &right);
      overflow |= op == FractionOp::Add ? __builtin_add_overflow(left, right, &numer)
                                        : __builtin_sub_overflow(left, right, &numer);
      break;
    }
    case FractionOp::Mul:
      overflow |= __builtin_mul_overflow(a.numer, b.numer, &numer);
      break;
  }
  if (overflow) return fail(ratio_overflow());
  return reduce_fraction(numer, denom);
}

std::strong_ordering compare_fractions(VMRatio a, VMRatio b) noexcept {
  // Each product of two 64-bit numbers fits 128 bits.
  return Int128{a.numer} * b.denom <=> Int128{b.numer} * a.denom;
}

bool relation_holds(Relation r, std::partial_ordering order) noexcept {
  switch (r) {
    case Relation::Lt: return order < 0;
    case Relation::Le: return order <= 0;
    case Relation::Gt: return order > 0;
    case Relation::Ge: return order >= 0;
  }
  return false;
}

// ---- the exact paths --------------------------------------------------------------------------

Result<VMValue, VMError> binary_ratio_op(VMValue a, VMValue b, FractionOp op) {
  const auto x = ratio_parts(a), y = ratio_parts(b);
  if (!x || !y) return fail(expected_numbers());
  // Operands of 64 bits cannot overflow 128-bit cross products, so only narrowing can fail.
  const Fraction exact = LV_TRY(combine_fractions(to_fraction(*x), to_fraction(*y), op));
  return ratio_from_i128(exact.numer, exact.denom);
}

Result<VMValue, VMError> binary_ratio_div(VMValue a, VMValue b) {
  const auto x = ratio_parts(a), y = ratio_parts(b);
  if (!x || !y) return fail(expected_numbers());
  if (y->numer == 0) return fail(VMError{VMError::DivisionByZero{}});
  return ratio_from_i128(Int128{x->numer} * y->denom, Int128{x->denom} * y->numer);
}

Result<bool, VMError> compare_ratio(VMValue a, VMValue b, Relation r) {
  if (a.is(VMTag::Float) || b.is(VMTag::Float)) {
    const auto x = as_float(a), y = as_float(b);
    if (!x || !y) return fail(expected_numbers());
    const std::partial_ordering order = *x <=> *y;
    if (order == std::partial_ordering::unordered) {
      return fail(VMError{VMError::TypeError{"invalid float"}});
    }
    return relation_holds(r, order);
  }
  const auto x = ratio_parts(a), y = ratio_parts(b);
  if (!x || !y) return fail(expected_numbers());
  return relation_holds(r, compare_fractions(*x, *y));
}

// ---- the instructions -------------------------------------------------------------------------

Result<VMValue, VMError> binary_add(VMValue a, VMValue b) {
  return arithmetic(a, b, FractionOp::Add);
}
Result<VMValue, VMError> binary_sub(VMValue a, VMValue b) {
  return arithmetic(a, b, FractionOp::Sub);
}
Result<VMValue, VMError> binary_mul(VMValue a, VMValue b) {
  return arithmetic(a, b, FractionOp::Mul);
}

Result<VMValue, VMError> binary_div(VMValue a, VMValue b) {
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) {
    const int64_t x = a.as_int(), y = b.as_int();
    if (y == 0) return fail(VMError{VMError::DivisionByZero{}});
    // INT64_MIN / -1 has no 64-bit quotient (and traps in hardware), so a divisor of -1 takes
    // the exact path, which reports that case as "ratio overflow".
    if (y != -1 && x % y == 0) return VMValue::integer(x / y);
    return ratio_from_i128(x, y);
  }
  if (a.is(VMTag::Float) || b.is(VMTag::Float)) {
    // Only a Ratio dividend checks for a zero Float divisor; the other mixes follow IEEE.
    if (a.is(VMTag::Ratio) && b.is(VMTag::Float) && b.as_float() == 0.0) {
      return fail(VMError{VMError::DivisionByZero{}});
    }
    const auto x = as_float(a), y = as_float(b);
    if (!x || !y) return fail(expected_numbers());
    return VMValue::floating(*x / *y);
  }
  return binary_ratio_div(a, b);
}

Result<VMValue, VMError> binary_rem(VMValue a, VMValue b) {
  if (a.is(VMTag::Int) && b.is(VMTag::Int)) {
    const int64_t x = a.as_int(), y = b.as_int();
    if (y == 0) return fail(VMError{VMError::DivisionByZero{}});
    // Every integer is divisible by -1; answering directly avoids INT64_MIN % -1, which traps.
    if (y == -1) return VMValue::integer(0);
    return VMValue::integer(x % y);
  }
  const auto is_int_or_float = [](VMValue v) { return v.is(VMTag::Int) || v.is(VMTag::Float); };
  if (!is_int_or_float(a) || !is_int_or_float(b)) return fail(expected_numbers());
  return VMValue::floating(std::fmod(*as_float(a), *as_float(b)));
}

Result<VMValue, VMError> unary_neg(VMValue a) {
  if (a.is(VMTag::Int)) return VMValue::integer(wrapping_neg(a.as_int()));
  if (a.is(VMTag::Float)) return VMValue::floating(-a.as_float());
  if (a.is(VMTag::Ratio)) return ratio_from_i128(-Int128{a.as_ratio().numer}, a.as_ratio().denom);
  return fail(VMError{VMError::TypeError{"expected number"}});
}

Result<bool, VMError> compare_lt(VMValue a, VMValue b) { return compare(a, b, Relation::Lt); }
Result<bool, VMError> compare_le(VMValue a, VMValue b) { return compare(a, b, Relation::Le); }
Result<bool, VMError> compare_gt(VMValue a, VMValue b) { return compare(a, b, Relation::Gt); }
Result<bool, VMError> compare_ge(VMValue a, VMValue b) { return compare(a, b, Relation::Ge); }

double float_arithmetic(FractionOp op, double a, double b) noexcept {
  switch (op) {
    case FractionOp::Add: return a + b;
    case FractionOp::Sub: return a - b;
    case FractionOp::Mul: return a * b;
  }
  return 0;
}

bool mixed_numbers_equal(VMValue a, VMValue b) noexcept {
  if (a.tag() == b.tag()) return false;
  if (a.is(VMTag::Float) || b.is(VMTag::Float)) {
    const VMValue other = a.is(VMTag::Float) ? b : a;
    if (!other.is(VMTag::Int) && !other.is(VMTag::Ratio)) return false;
    return *as_float(a) == *as_float(b);
  }
  const auto x = ratio_parts(a), y = ratio_parts(b);
  if (!x || !y) return false;
  // Int against Ratio, by cross-multiplying: never true for a normalised ratio, but exact.
  return Int128{x->numer} * y->denom == Int128{y->numer} * x->denom;
}

}  // namespace lv
