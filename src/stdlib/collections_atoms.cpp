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

// The function runs before anything is stored, so a failing function leaves the atom as it was.
// It may run arbitrary code, so the cell is looked up again afterwards rather than held across.
Result<VMValue, VMError> native_swap(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const VMValue atom = args[0];
  std::vector<VMValue> call_args;
  call_args.reserve(args.size() - 1);
  call_args.push_back(LV_TRY(atom_cell(vm, atom, "swap! expects an atom"))->value);
  call_args.insert(call_args.end(), args.begin() + 2, args.end());
  const VMValue result = LV_TRY(vm.apply(args[1], call_args));
  LV_TRY(atom_cell(vm, atom, "atom was collected during swap!"))->value = result;
  return result;
}

}  // namespace lv
