#include "stdlib/args.hpp"

#include <algorithm>
#include <limits>

namespace lv {

uint8_t clamp_count(size_t n) noexcept {
  return static_cast<uint8_t>(std::min<size_t>(n, std::numeric_limits<uint8_t>::max()));
}

Result<void, VMError> require_args(std::span<const VMValue> args, size_t min) {
  if (args.size() >= min) return {};
  return fail(VMError{VMError::ArityMismatch{clamp_count(min), clamp_count(args.size())}});
}

Result<void, VMError> require_exact_args(std::span<const VMValue> args, size_t count) {
  if (args.size() == count) return {};
  return fail(VMError{VMError::ArityMismatch{clamp_count(count), clamp_count(args.size())}});
}

Result<int64_t, VMError> get_int(VMValue value, std::string_view message) {
  if (value.is(VMTag::Int)) return value.as_int();
  return fail(VMError{VMError::TypeError{std::string(message)}});
}

Result<std::string, VMError> get_string(const Heap& heap, VMValue value) {
  if (const auto* text = heap.get_as<std::string>(value)) return *text;
  return fail(VMError{VMError::TypeError{"expected a string"}});
}

}  // namespace lv
