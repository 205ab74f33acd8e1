// Host value <-> VM value. The host side owns everything it holds, so a host value stays valid
// whatever the VM does afterwards.
#pragma once

#include "common/result.hpp"
#include "embed/error.hpp"
#include "embed/host_value.hpp"
#include "vm/vm.hpp"

namespace lv::embed {

// Values nested deeper than this are refused instead of risking the native stack: a level costs
// about a kilobyte of stack (several under the sanitizers), and Python's own recursion limit
// (1000 by default) stops deeper values on the way to Python objects anyway.
inline constexpr size_t kMaxConversionDepth = 1'000;

// Converts into the VM heap. Collection is held off for the whole conversion, so the pieces
// built so far cannot be freed before the whole value is in the heap. Opaque values become nil.
Result<VMValue, Error> to_vm(const Value& value, VM& vm);
// Converts out of the VM; the VM is only read.
Result<Value, Error> from_vm(const VM& vm, VMValue value);

}  // namespace lv::embed
