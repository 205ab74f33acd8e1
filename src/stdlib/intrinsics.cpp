#include "stdlib/intrinsics.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/args.hpp"
#include "vm/heap_object.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// An integer stored into an 8-bit field keeps its low byte: like the slice bounds, which are
// reinterpreted as unsigned sizes, these values are reinterpreted rather than rejected.
uint8_t low_byte(int64_t n) noexcept { return static_cast<uint8_t>(n); }

VMValue new_vector(VM& vm, SeqData seq) {
  return vm.alloc(HeapObject(seq.as_kind(SeqKind::Vector)));
}

}  // namespace

Result<VMValue, VMError> native_subvec(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const VMValue coll = args[0];
  if (!args[1].is(VMTag::Int)) return fail(VMError{VMError::TypeError{"start must be integer"}});
  if (coll.is_nil()) return new_vector(vm, SeqData(SeqKind::Vector));
  const SeqData* seq = vm.heap().get_as<SeqData>(coll);
  if (!seq) return fail(VMError{VMError::TypeError{"subvec requires a sequence"}});

  // Bounds are unsigned sizes: a negative start lands past every length (an empty result) and a
  // negative end past the length (no limit), so no separate sign checks are needed.
  const size_t len = seq->size();
  const size_t start = static_cast<size_t>(args[1].as_int());
  size_t end = len;
  if (args.size() > 2) {
    if (!args[2].is(VMTag::Int)) return fail(VMError{VMError::TypeError{"end must be integer"}});
    end = std::min(len, static_cast<size_t>(args[2].as_int()));
  }
  // The whole of a vector shares its storage: the result is still a distinct heap object.
  return new_vector(vm, seq->slice(start, end));
}

Result<VMValue, VMError> native_throw_arity(VM&, std::span<const VMValue> args) {
  const auto field = [&](size_t i) -> uint8_t {
    return i < args.size() && args[i].is(VMTag::Int) ? low_byte(args[i].as_int()) : 0;
  };
  return fail(VMError{VMError::ArityMismatch{field(0), field(1)}});
}

Result<VMValue, VMError> native_make_effect(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const SeqData* seq = vm.heap().get_as<SeqData>(args[0]);
  if (!seq) return fail(VMError{VMError::TypeError{"expected ops vector"}});

  const SeqData& items = *seq;
  std::vector<std::pair<InternKey, uint8_t>> ops;
  ops.reserve(items.size() / 2);
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const VMValue name = items[i];
    const VMValue arity = items[i + 1];
    if (!name.is(VMTag::Symbol)) {
      return fail(VMError{VMError::TypeError{"operation name must be a symbol"}});
    }
    if (!arity.is(VMTag::Int)) {
      return fail(VMError{VMError::TypeError{"operation arity must be an integer"}});
    }
    ops.emplace_back(name.as_name(), low_byte(arity.as_int()));
  }

  // The identity is taken only once the definition is known to be valid, so a rejected
  // definition leaves no gap in the numbering.
  auto effect = std::make_unique<EffectObject>();
  effect->ops = std::move(ops);
  effect->id = vm.take_effect_id();
  return vm.alloc(HeapObject(std::move(effect)));
}

Result<VMValue, VMError> native_is_effect(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  return VMValue::boolean(vm.heap().get_as<std::unique_ptr<EffectObject>>(args[0]) != nullptr);
}

Result<VMValue, VMError> native_assert_failed(VM& vm, std::span<const VMValue> args) {
  std::string message;
  if (args.empty()) {
    message = "assertion failed";
  } else if (const auto* text = vm.heap().get_as<std::string>(args[0])) {
    message = *text;
  } else {
    message = vm.debug_text(args[0]);
  }
  return fail(VMError{VMError::AssertionFailed{std::move(message)}});
}

}  // namespace lv
