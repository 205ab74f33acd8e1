/*
 * Out-of-line parts of the argument helpers: count clamping, the arity and TypeError failures, and
 * the Int and string extractors the natives call on their arguments.
 */
#include "stdlib/args.hpp"

#include <algorithm>
#include <limits>

namespace lv {

uint8_t clamp_count(size_t n) noexcept {
  // For example, 300 passed arguments are reported as 255, while 3 stays 3.
  return static_cast<uint8_t>(std::min<size_t>(n, std::numeric_limits<uint8_t>::max()));
}

std::unexpected<VMError> arity_mismatch(size_t expected, size_t passed) {
  return fail(VMError{VMError::ArityMismatch{clamp_count(expected), clamp_count(passed)}});
}

std::unexpected<VMError> type_error(std::string_view message) {
  return fail(VMError{VMError::TypeError{std::string(message)}});
}

Result<int64_t, VMError> get_int(VMValue value, std::string_view message) {
  if (value.is(VMTag::Int)) return value.as_int();
  return type_error(message);
}

Result<std::string, VMError> get_string(const Heap& heap, VMValue value, std::string_view message) {
  // get_as yields a pointer only when the value refers to a heap string; the text is then copied
  // into the result.
  if (const auto* text = heap.get_as<std::string>(value)) return *text;
  return type_error(message);
}

}  // namespace lv
