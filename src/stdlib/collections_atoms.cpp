// The atom natives: an atom is the one heap object changed in place, by reset! and swap! only.
#include <string_view>
#include <variant>
#include <vector>

#include "stdlib/args.hpp"
#include "stdlib/collections.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The cell of a live atom, or a TypeError `message`. Probed rather than read: after swap!'s
// function has run, the atom may be gone.
Result<AtomCell*, VMError> atom_cell(VM& vm, VMValue v, std::string_view message) {
  HeapObject* obj = v.is(VMTag::HeapRef) ? vm.heap().try_get_mut(v.as_key()) : nullptr;
  AtomCell* cell = obj ? std::get_if<AtomCell>(obj) : nullptr;
  if (!cell) return type_error(message);
  return cell;
}

}  // namespace

Result<VMValue, VMError> native_atom(VM& vm, std::span<const VMValue> args) {
  return vm.alloc(HeapObject(AtomCell{args.empty() ? VMValue() : args[0]}));
}

Result<VMValue, VMError> native_deref(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  return LV_TRY(atom_cell(vm, args[0], "deref requires an atom"))->value;
}

Result<VMValue, VMError> native_reset(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  LV_TRY(atom_cell(vm, args[0], "reset! requires an atom"))->value = args[1];
  return args[1];
}

// The function runs before anything is stored, so a failing function (or one whose continuation
// is dropped) leaves the atom as it was. Slots: atom, f, extra arguments.
Result<NativeStepResult, VMError> swap_step(VM& vm, NativeFrameView frame, bool resumed) {
  if (!resumed) {
    LV_TRY(require_args(frame.args(), 2));
    frame.push(LV_TRY(atom_cell(vm, frame.slot(0), "swap! expects an atom"))->value);
    for (size_t i = 2; i < frame.argc; ++i) frame.push(frame.slot(i));
    return NativeCall{frame.slot(1), frame.argc - 1};
  }
  const VMValue result = frame.slot(frame.size() - 1);
  LV_TRY(atom_cell(vm, frame.slot(0), "swap! expects an atom"))->value = result;
  return result;
}

}  // namespace lv
