// The core special forms: do, if, and, or, def, defn, let, loop, recur, quote and assert. Each
// leaves exactly one value on the stack and keeps the tail-position flag as it found it. The
// patterns of let bindings are compiled in destructure.cpp.
#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"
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

// (and f...) / (or f...): the first falsy (and) or truthy (or) operand is the value, else the
// last; the operands keep the flag, so a recur in the last one stays in tail position.
Compiler::Status Compiler::compile_and_or(const List& form, const std::optional<Span>&) {
  const ValueVec& items = form.items();
  const bool is_and = *items[0].unwrap_meta().as_symbol().name == "and";
  if (items.size() == 1) return emit_constant(is_and ? VMValue::boolean(true) : VMValue::nil());
  std::vector<uint32_t> exits;
  for (size_t i = 1; i + 1 < items.size(); ++i) {
    LV_TRY(compile_expr(items[i]));
    fn().emit(OpCode::Dup);
    exits.push_back(fn().emit_jump(is_and ? OpCode::JumpIfFalse : OpCode::JumpIfTrue));
    fn().emit(OpCode::Pop);
  }
  LV_TRY(compile_expr(items.back()));
  for (const uint32_t exit : exits) LV_TRY(fn().patch_jump(exit));
  return {};
}

Result<const ValueVec*, CompileError> Compiler::binding_vector(const List& form,
                                                               std::string_view what,
                                                               const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 2) {
    return fail(CompileError::invalid_syntax(fmt::format("{} requires bindings vector", what))
                    .with_span(span));
  }
  const Value& bindings = items[1].unwrap_meta();
  if (bindings.kind() != ValueKind::Vector) {
    CompileError error =
        CompileError::invalid_syntax(fmt::format("{} bindings must be a vector", what))
            .with_span(span_of(items[1]) ? span_of(items[1]) : span);
    if (what == "let") error = std::move(error).with_hint(Hint::UseInstead{"use [name value ...] form"});
    return fail(std::move(error));
  }
  if (bindings.as_vector().size() % 2 != 0) {
    return fail(CompileError::invalid_syntax(fmt::format("{} bindings must have even count", what))
                    .with_span(span_of(items[1]) ? span_of(items[1]) : span));
  }
  return &bindings.as_vector();
}

// (let [pattern value ...] body): each value sees the names bound before it.
Compiler::Status Compiler::compile_let(const List& form, const std::optional<Span>& span) {
  const ValueVec& bindings = *LV_TRY(binding_vector(form, "let", span));
  fn().begin_scope();
  const bool tail = fn().set_tail_position(false);
  for (size_t i = 0; i < bindings.size(); i += 2) {
    LV_TRY(compile_expr(bindings[i + 1]));
    LV_TRY(compile_pattern_binding(bindings[i]));
  }
  fn().set_tail_position(tail);
  LV_TRY(compile_do(form.items(), 2));
  fn().end_scope();
  return {};
}

// (loop [name value ...] body): a recur target whose variables are the loop's names.
Compiler::Status Compiler::compile_loop(const List& form, const std::optional<Span>& span) {
  const ValueVec& bindings = *LV_TRY(binding_vector(form, "loop", span));
  fn().begin_scope();
  const bool tail = fn().set_tail_position(false);
  LoopInfo loop;
  std::vector<uint8_t> variable_slots;
  for (size_t i = 0; i < bindings.size(); i += 2) {
    LV_TRY(compile_expr(bindings[i + 1]));
    const Symbol* name = as_plain_symbol(bindings[i]);
    if (!name) {
      return syntax_error_at(bindings[i], span,
                             "only simple symbol patterns supported in loop bindings");
    }
    // Slots are recorded as declared: a binding value may itself declare locals in between.
    const uint8_t slot = LV_TRY(fn().declare_local(intern(*name->name), span_of(bindings[i])));
    fn().emit(OpCode::SetLocal, slot);
    loop.slots.push_back(slot);
    variable_slots.push_back(slot);
  }
  loop.owned = LV_TRY(plan_owned_updates(bindings, form.items(), variable_slots));
  loop.start_ip = fn().code_size();
  fn().push_loop(std::move(loop));
  fn().set_tail_position(true);
  LV_TRY(compile_do(form.items(), 2));
  fn().pop_loop();
  fn().set_tail_position(tail);
  fn().end_scope();
  return {};
}

// (recur value...): every new value is computed before any variable changes, then a jump back.
Compiler::Status Compiler::compile_recur(const List& form, const std::optional<Span>& span) {
  if (!fn().in_tail_position()) return syntax_error("recur must be in tail position", span);
  const LoopInfo* loop = fn().current_loop();
  if (!loop) return syntax_error("recur outside of loop", span);
  if (loop->patterned) {
    return syntax_error("recur cannot target a function clause whose parameters are patterns",
                        span);
  }
  const ValueVec& items = form.items();
  const size_t given = items.size() - 1;
  if (given != loop->slots.size()) {
    return syntax_error(
        fmt::format("recur arity mismatch: expected {}, got {}", loop->slots.size(), given), span);
  }
  const bool tail = fn().set_tail_position(false);
  for (size_t i = 1; i < items.size(); ++i) LV_TRY(compile_recur_value(items[i], i - 1));
  fn().set_tail_position(tail);
  loop = fn().current_loop();  // compiling the values may have moved the loop records
  for (size_t i = loop->slots.size(); i-- > 0;) {
    if (const auto slot = loop->slots[i]) {
      fn().emit(OpCode::SetLocal, *slot);
    } else {
      fn().emit(OpCode::Pop);  // a `_` parameter keeps no value
    }
  }
  LV_TRY(fn().emit_jump_back(loop->start_ip));
  return emit_constant(VMValue::nil());  // never runs; keeps the form's one value
}

// (defn name docstring? [params] body) or with clause lists: fn under a global name whose slot
// exists before the body is compiled, so the body's references to it read the slot.
Compiler::Status Compiler::compile_defn(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 3) return syntax_error("defn requires a name and parameter vector", span);
  const Value& name_form = items[1].unwrap_meta();
  if (name_form.kind() != ValueKind::Symbol) {
    return syntax_error_at(items[1], span, "defn name must be a symbol",
                           /*use_instead=*/"defn expects (defn name [params] body)");
  }
  const InternKey name = intern(*name_form.as_symbol().name);
  size_t rest = 2;
  if (items[2].unwrap_meta().kind() == ValueKind::String && items.size() > 3) {
    record_doc(name, span, items[2].unwrap_meta().as_string(), DefKind::Defn);
    rest = 3;
  }
  vm_.reserve_global_slot(name);
  LV_TRY(compile_fn_parts(name, items, rest, span));
  fn().emit(OpCode::Dup);
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::symbol(name)));
  fn().emit_u16(OpCode::DefGlobal, index);
  return {};
}

// (assert test message?): nil when the test holds; otherwise assert-failed raises the failure.
Compiler::Status Compiler::compile_assert(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 2) return syntax_error("assert requires an expression", span);
  const bool tail = fn().set_tail_position(false);
  LV_TRY(compile_expr(items[1]));
  const uint32_t passed = fn().emit_jump(OpCode::JumpIfTrue);
  LV_TRY(items.size() > 2 ? compile_expr(items[2])
                          : emit_constant(VMValue::heap_ref(heap_.intern_string("assertion failed"))));
  const uint16_t failed = LV_TRY(fn().add_constant(VMValue::symbol(intern("assert-failed"))));
  fn().emit_u16(OpCode::GetGlobal, failed);
  fn().record_span(span);
  fn().emit(OpCode::Call, 1);
  const uint32_t done = fn().emit_jump(OpCode::Jump);
  LV_TRY(fn().patch_jump(passed));
  LV_TRY(emit_constant(VMValue::nil()));
  LV_TRY(fn().patch_jump(done));
  fn().set_tail_position(tail);
  return {};
}

// (quote form): the form itself as a constant.
Compiler::Status Compiler::compile_quote(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() != 2) return syntax_error("quote expects exactly 1 argument", span);
  return emit_quoted(items[1]);
}

}  // namespace lv
