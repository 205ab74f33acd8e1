#include "stdlib/args.hpp"

#include <algorithm>
#include <limits>

namespace lv {

uint8_t clamp_count(size_t n) noexcept {
  return static_cast<uint8_t>(std::min<size_t>(n, std::numeric_limits<uint8_t>::max()));
}

namespace {

std::unexpected<VMError> arity_mismatch(size_t expected, size_t passed) {
  return fail(VMError{VMError::ArityMismatch{clamp_count(expected), clamp_count(passed)}});
}

}  // namespace

Result<void, VMError> require_args(std::span<const VMValue> args, size_t min) {
  if (args.size() >= min) return {};
  return arity_mismatch(min, args.size());
}

Result<void, VMError> require_exact_args(std::span<const VMValue> args, size_t count) {
  if (args.size() == count) return {};
  return arity_mismatch(count, args.size());
}

Result<void, VMError> require_args_between(std::span<const VMValue> args, size_t min,
                                           size_t max) {
  if (args.size() >= min && args.size() <= max) return {};
  return arity_mismatch(min, args.size());
}

std::unexpected<VMError> type_error(std::string_view message) {
  return fail(VMError{VMError::TypeError{std::string(message)}});
}

Result<int64_t, VMError> get_int(VMValue value, std::string_view message) {
  if (value.is(VMTag::Int)) return value.as_int();
  return type_error(message);
}

Result<std::string, VMError> get_string(const Heap& heap, VMValue value, std::string_view message) {
  if (const auto* text = heap.get_as<std::string>(value)) return *text;
  return type_error(message);
}

}  // namespace lv
