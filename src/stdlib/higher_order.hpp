// Natives that call back into the language: they reach Lorvane functions through VM::apply, which
// runs the callee to completion and returns its value or its error unchanged.
#pragma once

#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// (apply f arg ... coll): f called with the args followed by coll's elements.
Result<VMValue, VMError> native_apply(VM& vm, std::span<const VMValue> args);

}  // namespace lv
