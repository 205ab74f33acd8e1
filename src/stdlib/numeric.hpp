// The numeric natives: arithmetic folds, comparison, number predicates, integer division, rounding
// and the double-precision functions, bit operations, parsing, constants and the wall clock.
// Natives of one shape share one body, picked by an enumerator of that shape through
// `native_numeric` (native_numeric<UnaryMath::Sqrt> is `sqrt`); the rest have their own function.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/numbers.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// ---- shapes (each enumeration lists its natives in the order of its table) ----
// +, - and * are selected by FractionOp, <, <=, > and >= by Relation (vm/numbers.hpp).
enum class NumberKind : uint8_t { Number, Ratio, Int, Float };  // number? ratio? int? float?
enum class Parity : uint8_t { Even, Odd };                         // even? odd?
// One number in, a Float out.
enum class UnaryMath : uint8_t {
  Floor, Ceil, Round, Sqrt, Exp, Log, Log2, Log10, Sin, Cos, Tan,
  Asin, Acos, Atan, Sinh, Cosh, Tanh, Asinh, Acosh, Atanh,
};
enum class BinaryMath : uint8_t { Pow, Atan2, Hypot };  // two numbers in, a Float out
// Two Ints in, an Int out.
enum class IntBinary : uint8_t {
  Quot, Rem, Mod, Gcd, Lcm, BitAnd, BitOr, BitXor, ShiftLeft, ShiftRight,
};
enum class FractionPart : uint8_t { Numerator, Denominator };
enum class Constant : uint8_t { Pi, E, Infinity, NegativeInfinity, NaN };

Result<VMValue, VMError> run_numeric(FractionOp op, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(Relation relation, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(NumberKind kind, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(Parity parity, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(UnaryMath fn, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(BinaryMath fn, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(IntBinary op, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(FractionPart part, std::span<const VMValue> args);
Result<VMValue, VMError> run_numeric(Constant constant, std::span<const VMValue> args);

// The native of shape decltype(Which) selected by Which, with the native signature.
template <auto Which>
Result<VMValue, VMError> native_numeric(VM&, std::span<const VMValue> args) {
  return run_numeric(Which, args);
}

// ---- natives of their own shape ----
// (/ x ...) -> the left fold of exact or double division; (/ x) is 1 / x.
Result<VMValue, VMError> native_divide(VM& vm, std::span<const VMValue> args);
// (= x ...) -> whether every adjacent pair is equal by the language's equality.
Result<VMValue, VMError> native_equal(VM& vm, std::span<const VMValue> args);
// (signum x) -> -1, 0 or 1 for an Int; -1.0, 1.0 or NaN for a Float.
Result<VMValue, VMError> native_signum(VM& vm, std::span<const VMValue> args);
// (bit-not n)
Result<VMValue, VMError> native_bit_not(VM& vm, std::span<const VMValue> args);
// (parse-int s [radix]) -> an Int, or nil when s is not an integer in that radix.
Result<VMValue, VMError> native_parse_int(VM& vm, std::span<const VMValue> args);
// (parse-double s) -> a Float, or nil when s is not a decimal number or inf/infinity/nan.
Result<VMValue, VMError> native_parse_double(VM& vm, std::span<const VMValue> args);
// (nano-time) -> wall-clock nanoseconds since the Unix epoch (0 before it).
Result<VMValue, VMError> native_nano_time(VM& vm, std::span<const VMValue> args);

}  // namespace lv
