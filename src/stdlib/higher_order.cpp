#include "stdlib/higher_order.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "stdlib/args.hpp"
#include "stdlib/collections_elements.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The variant tag of the prelude's `Reduced`, whose instances end a reduce early. The prelude
// does not define it yet, so no value ends a fold early; once it does, this answers its tag.
std::optional<uint32_t> reduced_tag(const VM&) { return std::nullopt; }

// The value carried by `acc` when it is an instance of the variant tagged `tag`.
std::optional<VMValue> reduced_value(const Heap& heap, VMValue acc, uint32_t tag) {
  const auto* instance = heap.get_as<VariantInstance>(acc);
  if (!instance || instance->tag != tag) return std::nullopt;
  return instance->fields.empty() ? VMValue() : instance->fields[0];
}

}  // namespace

Result<VMValue, VMError> call_function(VM& vm, VMValue f, std::initializer_list<VMValue> args) {
  return vm.apply(f, std::span<const VMValue>(args.begin(), args.size()));
}

Result<VMValue, VMError> native_apply(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  std::vector<VMValue> call_args(args.begin() + 1, args.end() - 1);
  const VMValue last = args.back();
  if (!last.is_nil()) {
    const auto* seq = vm.heap().get_as<SeqData>(last);
    if (!seq) return type_error("apply requires a sequence as last argument");
    call_args.insert(call_args.end(), seq->begin(), seq->end());
  }
  return vm.apply(args[0], call_args);
}

// The callback natives hold collection off themselves rather than trusting their caller: every
// callback runs the interpreter, whose collection points would otherwise free the results built
// so far, which nothing but this native's locals refers to.

Result<VMValue, VMError> native_map(VM& vm, std::span<const VMValue> args) {
  const GcInhibit hold(vm.heap());
  LV_TRY(require_exact_args(args, 2));
  const VMValue f = args[0];
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[1], "map requires a sequence"));
  auto results = VMVec().transient();
  for (const VMValue& item : seq) {
    results.push_back(LV_TRY(call_function(vm, f, {item})));
  }
  return new_sequence(vm, std::move(results).persistent(), seq.kind());
}

Result<VMValue, VMError> native_filter(VM& vm, std::span<const VMValue> args) {
  const GcInhibit hold(vm.heap());
  LV_TRY(require_exact_args(args, 2));
  const VMValue pred = args[0];
  const SeqData seq = LV_TRY(sequence_or_nil(vm.heap(), args[1], "filter requires a sequence"));
  auto kept = VMVec().transient();
  for (const VMValue& item : seq) {
    if (LV_TRY(call_function(vm, pred, {item})).truthy()) kept.push_back(item);
  }
  return new_sequence(vm, std::move(kept).persistent(), seq.kind());
}

// Without init the first item seeds the fold, and an empty collection yields (f). Only values f
// returns can end the fold early; a Reduced init or first item is an ordinary accumulator.
Result<VMValue, VMError> native_reduce(VM& vm, std::span<const VMValue> args) {
  const GcInhibit hold(vm.heap());
  LV_TRY(require_args_between(args, 2, 3));
  const VMValue f = args[0];
  const bool seeded = args.size() == 3;
  const SeqData items =
      LV_TRY(collection_items(vm, args.back(), MapItems::AsPairs, "reduce requires a sequence"));
  if (!seeded && items.empty()) return call_function(vm, f, {});
  const std::optional<uint32_t> stop_tag = reduced_tag(vm);
  VMValue acc = seeded ? args[1] : items[0];
  for (size_t i = seeded ? 0 : 1; i < items.size(); ++i) {
    acc = LV_TRY(call_function(vm, f, {acc, items[i]}));
    if (!stop_tag) continue;
    if (const auto value = reduced_value(vm.heap(), acc, *stop_tag)) return *value;
  }
  return acc;
}

// A list target takes each item at its front, so the items end up reversed before its old
// elements; map keys are made canonical like every other map insertion, so that equal keys are
// one key whoever built them.
Result<VMValue, VMError> native_into(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const VMValue target = args[0];
  const SeqData items =
      LV_TRY(collection_items(vm, args[1], MapItems::AsPairs, "into requires a seqable source"));
  const Heap& heap = vm.heap();
  if (target.is_nil()) return new_sequence(vm, items.as_kind(SeqKind::List));
  if (const auto* found = heap.get_as<SeqData>(target)) {
    const SeqData seq = *found;
    if (seq.is_list()) return new_sequence(vm, seq.with_each_in_front(items));
    auto appended = seq.elements().transient();
    for (const VMValue& item : items) appended.push_back(item);
    return new_sequence(vm, std::move(appended).persistent(), SeqKind::Vector);
  }
  if (const auto* set = heap.get_as<VMSet>(target)) {
    return vm.alloc(HeapObject(with_members(vm, VMSet(*set), items)));
  }
  if (const auto* map = heap.get_as<VMMap>(target)) {
    return vm.alloc(HeapObject(with_entries(vm, VMMap(*map), items)));
  }
  return type_error("into requires a collection");
}

}  // namespace lv
