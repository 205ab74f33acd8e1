// Small natives that generated code reaches by global name (effect definitions build their
// effect through __make_effect__, `assert` fails through assert-failed) plus the effect
// predicate. The double-underscore names are plumbing and carry no documentation.
#pragma once

#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// (__subvec coll start [end]) -> a new vector of coll's elements in [start, end).
Result<VMValue, VMError> native_subvec(VM& vm, std::span<const VMValue> args);
// (__throw-arity expected got) -> always an ArityMismatch.
Result<VMValue, VMError> native_throw_arity(VM& vm, std::span<const VMValue> args);
// (__make_effect__ [name arity name arity ...]) -> a new, unnamed effect.
Result<VMValue, VMError> native_make_effect(VM& vm, std::span<const VMValue> args);
// (effect? x)
Result<VMValue, VMError> native_is_effect(VM& vm, std::span<const VMValue> args);
// (assert-failed [message]) -> always an AssertionFailed.
Result<VMValue, VMError> native_assert_failed(VM& vm, std::span<const VMValue> args);

}  // namespace lv
