// Natives that call back into the language: they reach Lorvane functions through VM::apply, which
// runs the callee to completion and returns its value or its error unchanged. Callbacks run one at
// a time in element order, and the first failing one ends the native with its error and no partial
// result. Sorting lives in sorting.hpp.
#pragma once

#include <initializer_list>
#include <span>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// f called with `args` through VM::apply.
Result<VMValue, VMError> call_function(VM& vm, VMValue f, std::initializer_list<VMValue> args);

// (apply f arg ... coll): f called with the args followed by coll's elements.
Result<VMValue, VMError> native_apply(VM& vm, std::span<const VMValue> args);
// (map f coll) -> a sequence of coll's kind holding f of each element.
Result<VMValue, VMError> native_map(VM& vm, std::span<const VMValue> args);
// (filter pred coll) -> a sequence of coll's kind holding the elements pred answers truthy for.
Result<VMValue, VMError> native_filter(VM& vm, std::span<const VMValue> args);
// (reduce f coll), (reduce f init coll): a left fold; a Reduced result ends it early.
Result<VMValue, VMError> native_reduce(VM& vm, std::span<const VMValue> args);
// (into target source): target with source's items appended (vector), each put at the front
// (list), inserted (set), or inserted as [key value] pairs (map); a nil target gives a list.
Result<VMValue, VMError> native_into(VM& vm, std::span<const VMValue> args);

}  // namespace lv
