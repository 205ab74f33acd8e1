#include "stdlib/higher_order.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "stdlib/args.hpp"
#include "stdlib/collections_elements.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The value carried by `acc` when it is an instance of the variant tagged `tag`.
std::optional<VMValue> reduced_value(const Heap& heap, VMValue acc, uint32_t tag) {
  const auto* instance = heap.get_as<VariantInstance>(acc);
  if (!instance || instance->tag != tag) return std::nullopt;
  return instance->fields.empty() ? VMValue() : instance->fields[0];
}

}  // namespace

Result<VMValue, VMError> items_value(VM& vm, VMValue coll, MapItems maps, std::string_view message) {
  if (coll.is_nil() || vm.heap().get_as<SeqData>(coll)) return coll;
  return new_sequence(vm, LV_TRY(collection_items(vm, coll, maps, message)));
}

// The steps below run on the native's own frame (see vm/resumable.cpp): its slots hold the
// arguments, then the native's progress, then its results so far; a callback's value arrives on
// top of them.

namespace {

// How many items a fold hands to a built-in callee between two steps.
constexpr size_t kDirectStretch = 256;

// The sequence a slot holds (nil: none, read as empty).
const SeqData* items_in(const VM& vm, VMValue v) { return vm.heap().get_as<SeqData>(v); }
size_t item_count(const SeqData* items) { return items ? items->size() : 0; }

// Calls `f` on item `next` of the items in slot `items_slot`, advancing the index in
// `next_slot`; none when the items are exhausted.
std::optional<NativeCall> call_on_next(VM& vm, NativeFrameView& frame, size_t items_slot,
                                       size_t next_slot, VMValue f) {
  const SeqData* items = items_in(vm, frame.slot(items_slot));
  const auto next = static_cast<size_t>(frame.slot(next_slot).as_int());
  if (next >= item_count(items)) return std::nullopt;
  frame.set(next_slot, VMValue::integer(static_cast<int64_t>(next + 1)));
  frame.push((*items)[next]);
  return NativeCall{f, 1};
}

}  // namespace

Result<NativeStepResult, VMError> apply_step(VM& vm, NativeFrameView frame, bool resumed) {
  if (resumed) return frame.slot(frame.size() - 1);
  LV_TRY(require_args(frame.args(), 2));
  const VMValue last = frame.slot(frame.argc - 1);
  const SeqData* spread = vm.heap().get_as<SeqData>(last);
  if (!last.is_nil() && !spread) return type_error("apply requires a sequence as last argument");
  for (size_t i = 1; i + 1 < frame.argc; ++i) frame.push(frame.slot(i));
  if (spread) {
    const SeqData items = *spread;
    for (const VMValue& item : items) frame.push(item);
  }
  return NativeCall{frame.slot(0), static_cast<uint32_t>(frame.size() - frame.argc)};
}

// map: slots f, coll, next index, results.
Result<NativeStepResult, VMError> map_step(VM& vm, NativeFrameView frame, bool resumed) {
  enum : size_t { kFn, kColl, kNext, kResults };
  if (!resumed) {
    LV_TRY(require_exact_args(frame.args(), 2));
    LV_TRY(sequence_or_nil(vm.heap(), frame.slot(kColl), "map requires a sequence"));
    frame.push(VMValue::integer(0));
  }
  if (auto call = call_on_next(vm, frame, kColl, kNext, frame.slot(kFn))) return *call;
  const SeqData* items = items_in(vm, frame.slot(kColl));
  const SeqKind kind = items ? items->kind() : SeqKind::List;
  return new_sequence(vm, SeqData::from_range(kind, frame.slots(kResults)));
}

// filter: slots pred, coll, next index, the items kept.
Result<NativeStepResult, VMError> filter_step(VM& vm, NativeFrameView frame, bool resumed) {
  enum : size_t { kPred, kColl, kNext, kKept };
  if (!resumed) {
    LV_TRY(require_exact_args(frame.args(), 2));
    LV_TRY(sequence_or_nil(vm.heap(), frame.slot(kColl), "filter requires a sequence"));
    frame.push(VMValue::integer(0));
  } else if (frame.pop().truthy()) {
    const auto taken = static_cast<size_t>(frame.slot(kNext).as_int()) - 1;
    frame.push((*items_in(vm, frame.slot(kColl)))[taken]);
  }
  if (auto call = call_on_next(vm, frame, kColl, kNext, frame.slot(kPred))) return *call;
  const SeqData* items = items_in(vm, frame.slot(kColl));
  const SeqKind kind = items ? items->kind() : SeqKind::List;
  return new_sequence(vm, SeqData::from_range(kind, frame.slots(kKept)));
}

// Without init the first item seeds the fold, and an empty collection yields (f). Only values f
// returns can end the fold early; a Reduced init or first item is an ordinary accumulator.
// Slots: f, [init], coll, then the items, the next index (-1: the answer is f's value), the
// accumulator.
Result<NativeStepResult, VMError> reduce_step(VM& vm, NativeFrameView frame, bool resumed) {
  const size_t items_slot = frame.argc, next_slot = frame.argc + 1, acc_slot = frame.argc + 2;
  const VMValue f = frame.slot(0);
  if (!resumed) {
    LV_TRY(require_args_between(frame.args(), 2, 3));
    const bool seeded = frame.argc == 3;
    frame.push(LV_TRY(items_value(vm, frame.slot(frame.argc - 1), MapItems::AsPairs,
                                  "reduce requires a sequence")));
    const SeqData* items = items_in(vm, frame.slot(items_slot));
    if (!seeded && item_count(items) == 0) {
      frame.push(VMValue::integer(-1));
      return NativeCall{f, 0};
    }
    frame.push(VMValue::integer(seeded ? 0 : 1));
    frame.push(seeded ? frame.slot(1) : (*items)[0]);
  } else {
    if (frame.slot(next_slot).as_int() < 0) return frame.pop();
    const VMValue acc = frame.pop();
    frame.set(acc_slot, acc);
    if (const std::optional<uint32_t> stop_tag = vm.reduced_tag()) {
      if (const auto value = reduced_value(vm.heap(), acc, *stop_tag)) return *value;
    }
  }
  const SeqData* items = items_in(vm, frame.slot(items_slot));
  auto next = static_cast<size_t>(frame.slot(next_slot).as_int());
  if (vm.is_plain_builtin(f)) {
    // A built-in callee (the common `(reduce + 0 xs)`) is called here directly for a stretch of
    // items instead of through a step per item. The stretch is bounded so that the values it
    // drops stay few before the next collection point. A call that fails is left to the
    // ordinary path below, which makes it again with the same frames in place and fails the
    // same way (a built-in fails on its arguments before it changes anything).
    VMValue acc = frame.slot(acc_slot);
    const size_t end = std::min(item_count(items), next + kDirectStretch);
    const std::optional<uint32_t> stop_tag = vm.reduced_tag();
    for (; next < end; ++next) {
      const VMValue args[2] = {acc, (*items)[next]};
      auto value = vm.call_plain_builtin(f, args);
      if (!value) break;
      acc = *value;
      if (stop_tag) {
        if (const auto stopped = reduced_value(vm.heap(), acc, *stop_tag)) return *stopped;
      }
    }
    frame.set(acc_slot, acc);
  }
  if (next >= item_count(items)) return frame.slot(acc_slot);
  frame.set(next_slot, VMValue::integer(static_cast<int64_t>(next + 1)));
  frame.push(frame.slot(acc_slot));
  frame.push((*items)[next]);
  return NativeCall{f, 2};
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
