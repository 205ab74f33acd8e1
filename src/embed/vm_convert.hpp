// Host value <-> VM value. The host side owns everything it holds, so a host value stays valid
// whatever the VM does afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.hpp"
#include "embed/error.hpp"
#include "embed/host_value.hpp"
#include "vm/vm.hpp"

namespace lv::embed {

// Values nested deeper than this are refused instead of risking the native stack: a level costs
// about a kilobyte of stack (several under the sanitizers), and Python's own recursion limit
// (1000 by default) stops deeper values on the way to Python objects anyway.
inline constexpr size_t kMaxConversionDepth = 1'000;

// How deep a conversion has gone: levels, and where on the native stack it started. Besides the
// depth bound, a conversion may use this much native stack: builds whose frames are far larger
// than usual (a sanitizer build needs several kilobytes a level) must not overflow the stack
// before the depth bound is hit.
struct ConversionBudget {
  static constexpr uintptr_t kMaxStackBytes = uintptr_t{4} << 20;
  size_t depth = 0;
  uintptr_t stack_base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));

  ConversionBudget deeper() const noexcept { return ConversionBudget{depth + 1, stack_base}; }
  bool exhausted() const noexcept {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const bool stack_spent = here < stack_base && stack_base - here > kMaxStackBytes;
    return depth > kMaxConversionDepth || stack_spent;
  }
};

// The failure of a conversion that exhausted its budget.
Error conversion_too_deep();

// Converts into the VM heap. Collection is held off for the whole conversion, so the pieces
// built so far cannot be freed before the whole value is in the heap. Opaque values become nil.
Result<VMValue, Error> to_vm(const Value& value, VM& vm);
// Converts out of the VM; the VM is only read.
Result<Value, Error> from_vm(const VM& vm, VMValue value);

}  // namespace lv::embed
