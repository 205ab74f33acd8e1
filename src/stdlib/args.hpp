// Argument checks shared by the natives. Every native validates its own arguments and reports
// problems as values; these helpers keep the wording and the count encoding identical across
// natives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/heap.hpp"
#include "vm/value.hpp"

namespace lv {

// Argument counts travel in arity errors as 8-bit numbers; larger counts saturate rather than
// wrap, so an oversized call is never reported as a small one.
uint8_t clamp_count(size_t n) noexcept;

// The ArityMismatch{expected, passed} failure of the checks below, out of line: the checks
// themselves are inline so that a native's passing check costs a comparison, not the return of
// a Result through memory.
std::unexpected<VMError> arity_mismatch(size_t expected, size_t passed);

// Fails with ArityMismatch{min, passed} when fewer than `min` arguments were passed; surplus
// arguments are the caller's to ignore.
inline Result<void, VMError> require_args(std::span<const VMValue> args, size_t min) {
  if (args.size() >= min) [[likely]] return {};
  return arity_mismatch(min, args.size());
}

// Fails with ArityMismatch{count, passed} unless exactly `count` arguments were passed.
inline Result<void, VMError> require_exact_args(std::span<const VMValue> args, size_t count) {
  if (args.size() == count) [[likely]] return {};
  return arity_mismatch(count, args.size());
}

// Fails with ArityMismatch{min, passed} unless between `min` and `max` arguments were passed: a
// native with optional arguments reports its minimum whether too few or too many came.
inline Result<void, VMError> require_args_between(std::span<const VMValue> args, size_t min,
                                                  size_t max) {
  if (args.size() >= min && args.size() <= max) [[likely]] return {};
  return arity_mismatch(min, args.size());
}

// A TypeError carrying `message`, ready to return from a native.
std::unexpected<VMError> type_error(std::string_view message);

// The payload of an Int; anything else fails with TypeError `message`.
Result<int64_t, VMError> get_int(VMValue value, std::string_view message);

// The text of a live heap string; anything else (including a reference to a collected object)
// fails with TypeError `message`, "expected a string" unless the native words it itself.
Result<std::string, VMError> get_string(const Heap& heap, VMValue value,
                                        std::string_view message = "expected a string");

}  // namespace lv
