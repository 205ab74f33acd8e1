// Natives of one shape are rows of one table, indexed by their enumerator (checked at compile
// time), so each shape's arity rule and conversions are written once. The exact arithmetic is the
// VM's own (vm/numbers.hpp); only the folding rules and the messages are the natives'.
#include "stdlib/numeric.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "stdlib/args.hpp"
#include "stdlib/number_text.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

bool is_number(VMValue v) noexcept {
  return v.is(VMTag::Int) || v.is(VMTag::Float) || v.is(VMTag::Ratio);
}

// A shape's table has one row per enumerator, up to `last`, and row i describes enumerator i.
template <class Row, size_t N, class Enum>
constexpr bool rows_cover(const Row (&rows)[N], Enum last) {
  if (N != static_cast<size_t>(last) + 1) return false;
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(rows[i].which) != i) return false;
  }
  return true;
}

template <class Row, size_t N, class Enum>
constexpr const Row& row_of(const Row (&rows)[N], Enum which) {
  return rows[static_cast<size_t>(which)];
}

// ---- arithmetic folds -------------------------------------------------------------------------

struct FoldRow {
  FractionOp which;
  std::string_view message;
  int64_t identity;  // the value of the call without arguments
};
constexpr FoldRow kFolds[] = {
    {FractionOp::Add, "+ requires numbers", 0},
    {FractionOp::Sub, "- requires numbers", 0},
    {FractionOp::Mul, "* requires numbers", 1},
};
static_assert(rows_cover(kFolds, FractionOp::Mul));

// The two-argument rule of `/`: any Float makes it double division, where (unlike the Div
// instruction) every zero divisor is an error; otherwise exact.
Result<VMValue, VMError> divide_pair(VMValue a, VMValue b) {
  constexpr std::string_view kMessage = "/ requires numbers";
  if (a.is(VMTag::Float) || b.is(VMTag::Float)) {
    const auto x = as_float(a), y = as_float(b);
    if (!x || !y) return type_error(kMessage);
    if (*y == 0.0) return fail(VMError{VMError::DivisionByZero{}});
    return VMValue::floating(*x / *y);
  }
  if (!ratio_parts(a) || !ratio_parts(b)) return type_error(kMessage);
  return binary_ratio_div(a, b);
}

// ---- the double functions ---------------------------------------------------------------------

// The inverse hyperbolic functions by formulas that stay accurate near zero and never report
// domain errors (out of the domain they give NaN or an infinity).
double inverse_sinh(double x) noexcept {
  const double a = std::fabs(x);
  const double inv = 1.0 / a;
  return std::copysign(std::log1p(a + a / (inv + std::hypot(1.0, inv))), x);
}
double inverse_cosh(double x) noexcept {
  if (x < 1.0) return std::numeric_limits<double>::quiet_NaN();
  return std::log(x + std::sqrt(x + 1.0) * std::sqrt(x - 1.0));
}
double inverse_tanh(double x) noexcept { return 0.5 * std::log1p(2.0 * x / (1.0 - x)); }

struct UnaryMathRow {
  UnaryMath which;
  std::string_view message;
  double (*fn)(double);
};
constexpr UnaryMathRow kUnaryMath[] = {
    {UnaryMath::Floor, "floor requires a number", [](double x) { return std::floor(x); }},
    {UnaryMath::Ceil, "ceil requires a number", [](double x) { return std::ceil(x); }},
    // Halves away from zero.
    {UnaryMath::Round, "round requires a number", [](double x) { return std::round(x); }},
    {UnaryMath::Sqrt, "sqrt requires a number", [](double x) { return std::sqrt(x); }},
    {UnaryMath::Exp, "exp requires a number", [](double x) { return std::exp(x); }},
    {UnaryMath::Log, "log requires a number", [](double x) { return std::log(x); }},
    {UnaryMath::Log2, "log2 requires a number", [](double x) { return std::log2(x); }},
    {UnaryMath::Log10, "log10 requires a number", [](double x) { return std::log10(x); }},
    {UnaryMath::Sin, "sin requires a number", [](double x) { return std::sin(x); }},
    {UnaryMath::Cos, "cos requires a number", [](double x) { return std::cos(x); }},
    {UnaryMath::Tan, "tan requires a number", [](double x) { return std::tan(x); }},
    {UnaryMath::Asin, "asin requires a number", [](double x) { return std::asin(x); }},
    {UnaryMath::Acos, "acos requires a number", [](double x) { return std::acos(x); }},
    {UnaryMath::Atan, "atan requires a number", [](double x) { return std::atan(x); }},
    {UnaryMath::Sinh, "sinh requires a number", [](double x) { return std::sinh(x); }},
    {UnaryMath::Cosh, "cosh requires a number", [](double x) { return std::cosh(x); }},
    {UnaryMath::Tanh, "tanh requires a number", [](double x) { return std::tanh(x); }},
    {UnaryMath::Asinh, "asinh requires a number", inverse_sinh},
    {UnaryMath::Acosh, "acosh requires a number", inverse_cosh},
    {UnaryMath::Atanh, "atanh requires a number", inverse_tanh},
};
static_assert(rows_cover(kUnaryMath, UnaryMath::Atanh));

struct BinaryMathRow {
  BinaryMath which;
  std::string_view message;
  double (*fn)(double, double);
};
constexpr BinaryMathRow kBinaryMath[] = {
    {BinaryMath::Pow, "pow requires numbers", [](double x, double y) { return std::pow(x, y); }},
    {BinaryMath::Atan2, "atan2 requires numbers",
     [](double y, double x) { return std::atan2(y, x); }},
    {BinaryMath::Hypot, "hypot requires numbers",
     [](double x, double y) { return std::hypot(x, y); }},
};
static_assert(rows_cover(kBinaryMath, BinaryMath::Hypot));

// ---- integer operations -----------------------------------------------------------------------
// Results beyond 64 bits wrap modulo 2^64, as the Int instructions do: (quot INT64_MIN -1) and a
// gcd of 2^63 (only with INT64_MIN and 0 or itself) are INT64_MIN, lcm wraps. Division by -1 is
// answered without the hardware division, which traps on INT64_MIN.

int64_t truncated_quotient(int64_t a, int64_t b) noexcept {
  return b == -1 ? wrapping_neg(a) : a / b;
}
int64_t truncated_remainder(int64_t a, int64_t b) noexcept {
  return b == -1 ? 0 : a % b;
}

// The floored modulus ((a rem b) + b) rem b: a non-zero remainder whose sign differs from b's
// moves by b, which cannot overflow because the two have opposite signs.
int64_t floored_modulus(int64_t a, int64_t b) noexcept {
  const int64_t r = truncated_remainder(a, b);
  return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

uint64_t unsigned_magnitude(int64_t n) noexcept {
  return n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

int64_t least_common_multiple(int64_t a, int64_t b) noexcept {
  if (a == 0 || b == 0) return 0;
  const uint64_t g = static_cast<uint64_t>(gcd_i128(a, b));
  return static_cast<int64_t>(unsigned_magnitude(b) * (unsigned_magnitude(a) / g));
}

struct IntBinaryRow {
  IntBinary which;
  std::string_view message;
  bool divides;  // a zero second argument is an error
  int64_t (*fn)(int64_t, int64_t);
};
constexpr IntBinaryRow kIntBinary[] = {
    {IntBinary::Quot, "quot requires integers", true, truncated_quotient},
    {IntBinary::Rem, "rem requires integers", true, truncated_remainder},
    {IntBinary::Mod, "mod requires integers", true, floored_modulus},
    {IntBinary::Gcd, "gcd requires integers", false,
     [](int64_t a, int64_t b) { return static_cast<int64_t>(gcd_i128(a, b)); }},
    {IntBinary::Lcm, "lcm requires integers", false, least_common_multiple},
    {IntBinary::BitAnd, "bit-and requires integers", false,
     [](int64_t a, int64_t b) { return a & b; }},
    {IntBinary::BitOr, "bit-or requires integers", false,
     [](int64_t a, int64_t b) { return a | b; }},
    {IntBinary::BitXor, "bit-xor requires integers", false,
     [](int64_t a, int64_t b) { return a ^ b; }},
    // Shift counts use their low six bits; the left shift drops what leaves the word, the right
    // shift copies the sign bit.
    {IntBinary::ShiftLeft, "bit-shift-left requires integers", false,
     [](int64_t a, int64_t b) {
       return static_cast<int64_t>(static_cast<uint64_t>(a) << (b & 63));
     }},
    {IntBinary::ShiftRight, "bit-shift-right requires integers", false,
     [](int64_t a, int64_t b) { return a >> (b & 63); }},
};
static_assert(rows_cover(kIntBinary, IntBinary::ShiftRight));

// ---- predicates, parts, constants -------------------------------------------------------------

struct NumberKindRow {
  NumberKind which;
  bool (*test)(VMValue);
  bool exact_arity;  // otherwise a call without an argument answers false
};
constexpr NumberKindRow kNumberKinds[] = {
    {NumberKind::Number, is_number, false},
    {NumberKind::Ratio, [](VMValue v) { return v.is(VMTag::Ratio); }, false},
    {NumberKind::Int, [](VMValue v) { return v.is(VMTag::Int); }, true},
    {NumberKind::Float, [](VMValue v) { return v.is(VMTag::Float); }, true},
};
static_assert(rows_cover(kNumberKinds, NumberKind::Float));

struct ConstantRow {
  Constant which;
  double value;
};
constexpr ConstantRow kConstants[] = {
    {Constant::Pi, std::numbers::pi},
    {Constant::E, std::numbers::e},
    {Constant::Infinity, std::numeric_limits<double>::infinity()},
    {Constant::NegativeInfinity, -std::numeric_limits<double>::infinity()},
    {Constant::NaN, std::numeric_limits<double>::quiet_NaN()},
};
static_assert(rows_cover(kConstants, Constant::NaN));

}  // namespace

// ---- shaped natives ---------------------------------------------------------------------------

// Integers alone (what `reduce +` over numbers sees) need no fractions and no gcd: the exact
// result in 128 bits, an Int when it fits 64 — the same outcome as the fraction path.
Result<VMValue, VMError> fold_integers(FractionOp op, std::span<const VMValue> args) {
  Int128 total = args[0].as_int();
  for (const VMValue& v : args.subspan(1)) {
    const Int128 x = v.as_int();
    const bool overflow = op == FractionOp::Add   ? __builtin_add_overflow(total, x, &total)
                          : op == FractionOp::Sub ? __builtin_sub_overflow(total, x, &total)
                                                  : __builtin_mul_overflow(total, x, &total);
    if (overflow) return type_error("ratio overflow");
  }
  if (total < INT64_MIN || total > INT64_MAX) return type_error("ratio overflow");
  return VMValue::integer(static_cast<int64_t>(total));
}

// +, -, *: every argument is checked first, so a non-number fails with the native's message
// wherever it stands. Any Float makes the fold double; otherwise it runs exactly on a 128-bit
// fraction reduced at each step and narrowed once at the end (so an Int sum beyond 64 bits fails
// with "ratio overflow" instead of wrapping).
Result<VMValue, VMError> run_numeric(FractionOp op, std::span<const VMValue> args) {
  const FoldRow& row = row_of(kFolds, op);
  if (args.empty()) return VMValue::integer(row.identity);
  bool any_float = false;
  for (const VMValue& v : args) {
    if (!is_number(v)) return type_error(row.message);
    any_float = any_float || v.is(VMTag::Float);
  }
  if (op == FractionOp::Sub && args.size() == 1) return unary_neg(args[0]);
  if (any_float) {
    double total = *as_float(args[0]);
    for (const VMValue& v : args.subspan(1)) total = float_arithmetic(op, total, *as_float(v));
    return VMValue::floating(total);
  }
  if (std::all_of(args.begin(), args.end(), [](VMValue v) { return v.is(VMTag::Int); })) {
    return fold_integers(op, args);
  }
  Fraction total = to_fraction(*ratio_parts(args[0]));
  for (const VMValue& v : args.subspan(1)) {
    total = LV_TRY(combine_fractions(total, to_fraction(*ratio_parts(v)), op));
  }
  return ratio_from_i128(total.numer, total.denom);
}

// <, <=, >, >=: every adjacent pair, stopping at the first that fails. Unlike the instructions,
// an Int against a NaN is an error too.
Result<VMValue, VMError> run_numeric(Relation relation, std::span<const VMValue> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (!is_number(args[i - 1]) || !is_number(args[i])) {
      return type_error("comparison requires numbers");
    }
    if (!LV_TRY(compare_ratio(args[i - 1], args[i], relation))) return VMValue::boolean(false);
  }
  return VMValue::boolean(true);
}

Result<VMValue, VMError> run_numeric(NumberKind kind, std::span<const VMValue> args) {
  const NumberKindRow& row = row_of(kNumberKinds, kind);
  if (row.exact_arity) LV_TRY(require_exact_args(args, 1));
  if (args.empty()) return VMValue::boolean(false);
  return VMValue::boolean(row.test(args[0]));
}

Result<VMValue, VMError> run_numeric(Parity parity, std::span<const VMValue> args) {
  const std::string_view message =
      parity == Parity::Even ? "even? requires an integer" : "odd? requires an integer";
  // A missing argument is reported like a wrong one.
  const int64_t n = LV_TRY(get_int(args.empty() ? VMValue() : args[0], message));
  return VMValue::boolean(((n & 1) == 0) == (parity == Parity::Even));
}

Result<VMValue, VMError> run_numeric(UnaryMath fn, std::span<const VMValue> args) {
  const UnaryMathRow& row = row_of(kUnaryMath, fn);
  LV_TRY(require_exact_args(args, 1));
  const auto x = as_float(args[0]);
  if (!x) return type_error(row.message);
  return VMValue::floating(row.fn(*x));
}

Result<VMValue, VMError> run_numeric(BinaryMath fn, std::span<const VMValue> args) {
  const BinaryMathRow& row = row_of(kBinaryMath, fn);
  LV_TRY(require_exact_args(args, 2));
  const auto x = as_float(args[0]), y = as_float(args[1]);
  if (!x || !y) return type_error(row.message);
  return VMValue::floating(row.fn(*x, *y));
}

Result<VMValue, VMError> run_numeric(IntBinary op, std::span<const VMValue> args) {
  const IntBinaryRow& row = row_of(kIntBinary, op);
  LV_TRY(require_exact_args(args, 2));
  const int64_t a = LV_TRY(get_int(args[0], row.message));
  const int64_t b = LV_TRY(get_int(args[1], row.message));
  if (row.divides && b == 0) return fail(VMError{VMError::ValueError{"division by zero"}});
  return VMValue::integer(row.fn(a, b));
}

Result<VMValue, VMError> run_numeric(FractionPart part, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const auto parts = ratio_parts(args[0]);
  if (!parts) {
    return type_error(part == FractionPart::Numerator ? "numerator requires a ratio or integer"
                                                      : "denominator requires a ratio or integer");
  }
  return VMValue::integer(part == FractionPart::Numerator ? parts->numer : parts->denom);
}

Result<VMValue, VMError> run_numeric(Constant constant, std::span<const VMValue>) {
  return VMValue::floating(row_of(kConstants, constant).value);
}

// ---- natives of their own shape ---------------------------------------------------------------

Result<VMValue, VMError> native_divide(VM&, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  if (args.size() == 1) {
    // A Float reciprocal skips the zero check: (/ 0.0) is infinity.
    if (args[0].is(VMTag::Float)) return VMValue::floating(1.0 / args[0].as_float());
    return divide_pair(VMValue::integer(1), args[0]);
  }
  VMValue quotient = args[0];
  for (const VMValue& v : args.subspan(1)) quotient = LV_TRY(divide_pair(quotient, v));
  return quotient;
}

Result<VMValue, VMError> native_equal(VM& vm, std::span<const VMValue> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (!vm.heap().language_equal(args[i - 1], args[i])) return VMValue::boolean(false);
  }
  return VMValue::boolean(true);
}

Result<VMValue, VMError> native_signum(VM&, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const VMValue x = args[0];
  if (x.is(VMTag::Int)) return VMValue::integer((x.as_int() > 0) - (x.as_int() < 0));
  if (x.is(VMTag::Float)) {
    const double d = x.as_float();
    // The sign bit decides, so -0.0 is -1.0 and 0.0 is 1.0.
    return VMValue::floating(std::isnan(d) ? d : std::copysign(1.0, d));
  }
  return type_error("signum requires a number");
}

Result<VMValue, VMError> native_bit_not(VM&, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  return VMValue::integer(~LV_TRY(get_int(args[0], "bit-not requires an integer")));
}

Result<VMValue, VMError> native_parse_int(VM& vm, std::span<const VMValue> args) {
  if (args.empty() || args.size() > 2) {
    return fail(VMError{VMError::ArityMismatch{1, clamp_count(args.size())}});
  }
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  const int64_t radix = args.size() == 2 ? LV_TRY(get_int(args[1], "radix must be integer")) : 10;
  const auto value = parse_integer(text, radix);
  return value ? VMValue::integer(*value) : VMValue::nil();
}

Result<VMValue, VMError> native_parse_double(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  const auto value = parse_decimal(text);
  return value ? VMValue::floating(*value) : VMValue::nil();
}

Result<VMValue, VMError> native_nano_time(VM&, std::span<const VMValue>) {
  using std::chrono::nanoseconds;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<nanoseconds>(since_epoch).count();
  return VMValue::integer(ns < 0 ? 0 : ns);
}

}  // namespace lv
