// Loop variables updated in place: which variables qualify (the analysis is in reuse.cpp), their
// hidden locals, and the recur values compiled to ConjLocal / AssocLocal. The hidden owner local is
// reset to nil at every entry of the loop, so an object made by one entry is never edited by
// another (a collection returned by an inner loop and fed into its next entry stays as it was).
#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"
#include "compiler/reuse.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// Which of conj and assoc a form of owned_update_shape calls.
OpCode owned_update_op(const ValueVec& update) {
  return update.size() == 3 ? OpCode::ConjLocal : OpCode::AssocLocal;
}

}  // namespace

bool Compiler::names_local(std::string_view name) {
  const InternKey key = intern(name);
  for (const FunctionBuilder& function : functions_) {
    if (function.is_local(key)) return true;
  }
  return false;
}

Result<std::vector<std::optional<OwnedRecord>>, CompileError> Compiler::plan_owned_updates(
    const ValueVec& bindings, const ValueVec& form, std::span<const uint8_t> slots) {
  std::vector<std::optional<OwnedRecord>> owned(slots.size());
  // The updates are the natives': a local of either name (the loop's own variables included)
  // would make some (conj v x) call something else with the collection.
  if (!vm_.builtin_native_index("conj") || !vm_.builtin_native_index("assoc") ||
      names_local("conj") || names_local("assoc")) {
    return owned;
  }
  const ReuseNames names{
      [this](std::string_view name) { return find_macro(intern(name)).has_value(); },
      [](std::string_view name) { return find_special_form(name) != nullptr; }};
  for (size_t i = 0; i < slots.size(); ++i) {
    const std::string_view name = *as_plain_symbol(bindings[2 * i])->name;
    size_t same_name = 0;
    for (size_t j = 0; j < slots.size(); ++j) same_name += is_plain_symbol(bindings[2 * j], name);
    // A repeated name: the body's uses are the last binding's, whatever position they reach.
    if (same_name != 1 || fn().local_count() + 2 > kMaxLocals) continue;
    if (!loop_variable_stays_private(form, 2, name, i, slots.size(), names)) continue;
    // Names no symbol can spell: the body never sees these locals.
    const OwnedRecord record{LV_TRY(fn().declare_local(intern("owned collection"))),
                             LV_TRY(fn().declare_local(intern("owner token")))};
    LV_TRY(emit_constant(VMValue::nil()));
    fn().emit(OpCode::SetLocal, record.owner);
    owned[i] = record;
  }
  return owned;
}

Compiler::Status Compiler::compile_recur_value(const Value& arg, size_t position) {
  const LoopInfo& loop = *fn().current_loop();
  const std::optional<OwnedRecord> record =
      position < loop.owned.size() ? loop.owned[position] : std::nullopt;
  if (!record) return compile_expr(arg);
  const uint8_t slot = *loop.slots[position];
  const Symbol* target = nullptr;
  if (const ValueVec* items = list_items(arg); items && items->size() >= 2) {
    target = as_plain_symbol((*items)[1]);
  }
  const ValueVec* update = target ? owned_update_shape(arg, *target->name) : nullptr;
  if (update && fn().find_local(intern(*target->name)) == slot && !names_local("conj") &&
      !names_local("assoc")) {
    // As the call would compile: the operands after the collection, then the update, with the
    // call's span for its errors.
    const std::optional<Span> span = span_of(arg);
    LV_TRY(enter_nested(span));
    for (size_t i = 2; i < update->size(); ++i) LV_TRY(compile_expr((*update)[i]));
    fn().record_span(span);
    fn().emit(owned_update_op(*update), slot, record->owner, record->token);
    leave_nested();
    return {};
  }
  LV_TRY(compile_expr(arg));
  const Symbol* passed = as_plain_symbol(arg);
  if (passed && fn().find_local(intern(*passed->name)) == slot) return {};  // v passed back
  // Any other value may be one something else has seen: the loop owns nothing from here on.
  LV_TRY(emit_constant(VMValue::nil()));
  fn().emit(OpCode::SetLocal, record->owner);
  return {};
}

}  // namespace lv
