// Natives that call back into the language: map, filter, reduce and apply (sort, sort-by and swap!
// live with their kin). All are resumable: the VM runs each callback as an ordinary frame and
// steps the native again with its value (see vm/resumable.cpp). Callbacks run one at a time in
// element order, and the first failing one ends the native with its error and no partial result.
#pragma once

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/effects.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

enum class MapItems : uint8_t;

// The items of `coll` (as collection_items reads them) as a value a native frame can hold: a
// sequence or nil as itself, anything else as a new sequence.
Result<VMValue, VMError> items_value(VM& vm, VMValue coll, MapItems maps, std::string_view message);

// (apply f arg ... coll): f called with the args followed by coll's elements.
Result<NativeStepResult, VMError> apply_step(VM& vm, NativeFrameView frame, bool resumed);
// (map f coll) -> a sequence of coll's kind holding f of each element.
Result<NativeStepResult, VMError> map_step(VM& vm, NativeFrameView frame, bool resumed);
// (filter pred coll) -> a sequence of coll's kind holding the elements pred answers truthy for.
Result<NativeStepResult, VMError> filter_step(VM& vm, NativeFrameView frame, bool resumed);
// (reduce f coll), (reduce f init coll): a left fold; a Reduced result ends it early.
Result<NativeStepResult, VMError> reduce_step(VM& vm, NativeFrameView frame, bool resumed);
// (into target source): target with source's items appended (vector), each put at the front
// (list), inserted (set), or inserted as [key value] pairs (map); a nil target gives a list.
Result<VMValue, VMError> native_into(VM& vm, std::span<const VMValue> args);

}  // namespace lv
