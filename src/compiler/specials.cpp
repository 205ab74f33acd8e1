// The core special forms do, if, def and quote. Each leaves exactly one value on the stack and
// keeps the tail-position flag as it found it.
#include "compiler/compiler.hpp"
#include "compiler/constants.hpp"
#include "vm/vm.hpp"

namespace lv {

Compiler::Status Compiler::compile_do(const ValueVec& items, size_t first) {
  if (first >= items.size()) return emit_constant(VMValue::nil());
  const bool tail = fn().in_tail_position();
  for (size_t i = first; i < items.size(); ++i) {
    const bool last = i + 1 == items.size();
    fn().set_tail_position(tail && last);  // only the last form can be in tail position
    LV_TRY(compile_expr(items[i]));
    if (!last) fn().emit(OpCode::Pop);
  }
  fn().set_tail_position(tail);
  return {};
}

Compiler::Status Compiler::compile_do_form(const List& form, const std::optional<Span>&) {
  return compile_do(form.items(), 1);
}

// (if test then? else?): a missing branch yields nil; elements after the else are ignored.
Compiler::Status Compiler::compile_if(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 2) return syntax_error_at(items[0], span, "if requires a test expression");
  const bool tail = fn().set_tail_position(false);
  LV_TRY(compile_expr(items[1]));
  const uint32_t to_else = fn().emit_jump(OpCode::JumpIfFalse);
  fn().set_tail_position(tail);
  LV_TRY(items.size() > 2 ? compile_expr(items[2]) : emit_constant(VMValue::nil()));
  const uint32_t to_end = fn().emit_jump(OpCode::Jump);
  LV_TRY(fn().patch_jump(to_else));
  fn().set_tail_position(tail);
  LV_TRY(items.size() > 3 ? compile_expr(items[3]) : emit_constant(VMValue::nil()));
  return fn().patch_jump(to_end);
}

// (def name docstring? value): binds the global by name and leaves the value. The slot is
// reserved in the VM once the value is compiled, so later references in this form read it by
// slot, and a def that never runs leaves an unbound slot rather than shifting later ones.
Compiler::Status Compiler::compile_def(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 3) return syntax_error("def requires a name and value", span);
  const Value& name_form = items[1].unwrap_meta();
  if (name_form.kind() != ValueKind::Symbol) {
    return syntax_error_at(items[1], span, "def name must be a symbol",
                           /*use_instead=*/"def expects (def name value)");
  }
  const InternKey name = intern(*name_form.as_symbol().name);  // a namespace is ignored
  size_t value_at = 2;
  if (items.size() > 3 && items[2].unwrap_meta().kind() == ValueKind::String) {
    record_doc(name, span, items[2].unwrap_meta().as_string(), DefKind::Def);
    value_at = 3;
  }
  LV_TRY(compile_expr(items[value_at]));
  fn().emit(OpCode::Dup);
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::symbol(name)));
  fn().emit_u16(OpCode::DefGlobal, index);
  vm_.reserve_global_slot(name);
  return {};
}

// (quote form): the form itself as a constant.
Compiler::Status Compiler::compile_quote(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() != 2) return syntax_error("quote expects exactly 1 argument", span);
  return emit_constant(LV_TRY(value_to_constant(items[1], heap_, interner_)));
}

}  // namespace lv
