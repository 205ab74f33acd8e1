// Effect forms: `effect` (a table of operation names and arities handed to __make_effect__),
// `perform`, and both forms of `with-handler`, whose handled region is the code between
// PushHandler and PopHandler. Effects are always named by symbol: the VM looks the name up as a
// global when the instruction runs. No handler table is recorded and Resume is never emitted;
// the VM finds a region's end from the PushHandler/PopHandler nesting.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

// `effect` builds its operation table as one vector literal of name/arity pairs.
constexpr size_t kMaxEffectOperations = kMaxLiteralElements / 2;
// The clause form's handler map is built by MakeMap, whose entry count is 16 bits.
constexpr size_t kMaxHandlerClauses = kMaxLiteralElements;

constexpr std::string_view kNamedEffectOnly =
    "with-handler requires a named effect; local effects from let bindings are not supported — "
    "use def instead";

bool is_handle_separator(const Value& v) {
  const Value& form = v.unwrap_meta();
  return form.kind() == ValueKind::Keyword && *form.as_keyword().name == "handle";
}

// How often the plain symbol `name` occurs anywhere in `form`, quoted or not, bound or used.
size_t occurrences(const Value& form, std::string_view name) {
  const Value& v = form.unwrap_meta();
  size_t count = 0;
  if (v.kind() == ValueKind::Symbol) return is_plain_symbol(v, name) ? 1 : 0;
  if (v.kind() == ValueKind::List) {
    for (const Value& item : v.as_list().items()) count += occurrences(item, name);
  } else if (v.kind() == ValueKind::Vector) {
    for (const Value& item : v.as_vector()) count += occurrences(item, name);
  } else if (v.kind() == ValueKind::Map) {
    for (const auto& entry : v.as_map()) {
      count += occurrences(entry.key, name) + occurrences(entry.value, name);
    }
  } else if (v.kind() == ValueKind::Set) {
    for (const Value& item : v.as_set()) count += occurrences(item, name);
  }
  return count;
}

// `form`, the last of a handler's body, with its final resumption (k e) replaced by e — through
// `do` and `let`, the forms whose value is their last form's. None when the body's value can come
// from anywhere else (a branch, a loop, any other form).
std::optional<Value> without_final_resume(const Value& form, std::string_view k) {
  const Value& v = form.unwrap_meta();
  if (v.kind() != ValueKind::List) return std::nullopt;
  const ValueVec& items = v.as_list().items();
  if (items.size() == 2 && is_plain_symbol(items[0], k)) return items[1];
  const bool passes_value = items.size() >= 2 && (is_plain_symbol(items[0], "do") ||
                                                  (is_plain_symbol(items[0], "let") && items.size() >= 3));
  if (!passes_value) return std::nullopt;
  std::optional<Value> last = without_final_resume(items.back(), k);
  if (!last) return std::nullopt;
  return Value::list(List(items.assoc(items.size() - 1, std::move(*last))));
}

// The body of a handler clause (its items from `first`) rewritten not to resume, when the
// continuation `k` is used exactly once and that use is the call that makes the body's value:
// such a handler needs no continuation at all.
std::optional<ValueVec> body_resuming_last(const ValueVec& clause, size_t first, std::string_view k) {
  if (clause.size() <= first) return std::nullopt;
  size_t uses = 0;
  for (size_t i = first; i < clause.size(); ++i) uses += occurrences(clause[i], k);
  if (uses != 1) return std::nullopt;
  std::optional<Value> last = without_final_resume(clause.back(), k);
  if (!last) return std::nullopt;
  return clause.assoc(clause.size() - 1, std::move(*last));
}

}  // namespace

// ---- effect ----------------------------------------------------------------------------------

// (effect (op [params] ...) ...): only the count of the parameter vector matters; the names and
// anything after the vector are documentation.
Compiler::Status Compiler::compile_effect(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  const size_t count = items.size() - 1;
  for (size_t i = 1; i < items.size(); ++i) {
    const Value& definition = items[i].unwrap_meta();
    if (definition.kind() != ValueKind::List) {
      return syntax_error_at(items[i], span, "effect operation must be a list");
    }
    const ValueVec& parts = definition.as_list().items();
    if (parts.empty()) return syntax_error_at(items[i], span, "empty operation definition");
    const Symbol* name = as_symbol(parts[0]);
    if (!name || name->ns) {
      return syntax_error_at(parts[0], span, "operation name must be an unqualified symbol");
    }
    size_t arity = 0;
    if (parts.size() > 1 && parts[1].unwrap_meta().kind() == ValueKind::Vector) {
      arity = parts[1].unwrap_meta().as_vector().size();
      // The effect keeps each arity in a byte; a larger one would wrap to a wrong count.
      if (arity > kMaxParams) return syntax_error_at(parts[1], span, "too many parameters (max 255)");
    }
    LV_TRY(emit_constant(VMValue::symbol(intern(*name->name))));
    LV_TRY(emit_constant(VMValue::integer(static_cast<int64_t>(arity))));
  }
  if (count > kMaxEffectOperations) {
    return syntax_error(fmt::format("too many effect operations (max {})", kMaxEffectOperations),
                        span);
  }
  fn().emit_u16(OpCode::MakeVector, static_cast<uint16_t>(2 * count));
  const uint16_t make_effect = LV_TRY(fn().add_constant(VMValue::symbol(intern("__make_effect__"))));
  fn().emit_u16(OpCode::GetGlobal, make_effect);
  fn().record_span(span);
  fn().emit(OpCode::Call, 1);
  return {};
}

// ---- perform ---------------------------------------------------------------------------------

// (perform E arg...): the effect by name (a namespace on it is ignored), the arguments in order.
Compiler::Status Compiler::compile_perform(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 2) return syntax_error_at(items[0], span, "perform requires an effect");
  const Symbol* effect = as_symbol(items[1]);
  if (!effect) return syntax_error_at(items[1], span, "perform effect must be a symbol");
  const size_t argc = items.size() - 2;
  if (argc > kMaxCallArgs) return syntax_error("too many arguments (max 255)", span);
  const bool tail = fn().set_tail_position(false);
  for (size_t i = 2; i < items.size(); ++i) LV_TRY(compile_expr(items[i]));
  fn().set_tail_position(tail);
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::symbol(intern(*effect->name))));
  fn().record_span(span_of(items[0]));
  fn().emit_u16(OpCode::Perform, index, static_cast<uint8_t>(argc));
  return {};
}

// (E/op arg...): like perform, with the operation named too. PerformOp carries both constant
// indices in single bytes.
Compiler::Status Compiler::compile_effect_op_call(const Symbol& head, const ValueVec& items,
                                                  const std::optional<Span>& span) {
  const size_t argc = items.size() - 1;  // the caller has checked it against kMaxCallArgs
  LV_TRY(compile_arguments(items));
  const uint16_t effect = LV_TRY(fn().add_constant(VMValue::symbol(intern(*head.ns))));
  const uint16_t op = LV_TRY(fn().add_constant(VMValue::symbol(intern(*head.name))));
  if (effect > UINT8_MAX || op > UINT8_MAX) {
    return fail(CompileError(CompileErrorKind::TooManyConstants).with_span(span));
  }
  fn().record_span(span);
  fn().emit(OpCode::PerformOp, static_cast<uint8_t>(effect), static_cast<uint8_t>(op),
            static_cast<uint8_t>(argc));
  return {};
}

// ---- with-handler ----------------------------------------------------------------------------

// The region is never in tail position: a recur there would jump out past PopHandler and leave
// the handler installed, and the VM relies on every call inside a region being a plain Call, so
// that the frame which installed the handler stays below the prompt while the region runs.
Compiler::Status Compiler::compile_handled_region(const ValueVec& items, size_t first,
                                                  size_t end) {
  if (first >= end) return emit_constant(VMValue::nil());
  const bool tail = fn().set_tail_position(false);
  for (size_t i = first; i < end; ++i) {
    LV_TRY(compile_expr(items[i]));
    if (i + 1 < end) fn().emit(OpCode::Pop);
  }
  fn().set_tail_position(tail);
  return {};
}

// (with-handler E handler body...) or, when the first argument is a vector, the clause form.
Compiler::Status Compiler::compile_with_handler(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 3) {
    return syntax_error_at(items[0], span, "with-handler requires at least effect and body");
  }
  if (items[1].unwrap_meta().kind() == ValueKind::Vector) return compile_with_handler_full(form, span);

  const Symbol* effect = as_symbol(items[1]);
  if (!effect) return syntax_error_at(items[1], span, kNamedEffectOnly);
  // The handler: a function for every operation, a map from operation name to function, or nil.
  const bool tail = fn().set_tail_position(false);
  LV_TRY(compile_expr(items[2]));
  fn().set_tail_position(tail);
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::symbol(intern(*effect->name))));
  fn().record_span(span_of(items[1]) ? span_of(items[1]) : span);
  fn().emit_u16(OpCode::PushHandler, index);
  LV_TRY(compile_handled_region(items, 3, items.size()));
  fn().emit(OpCode::PopHandler);
  return {};
}

// (with-handler [E] body... :handle (op [params] body...) ...): a map from operation name to one
// anonymous function per clause. Every :handle keyword is a separator; the body ends at the first.
Compiler::Status Compiler::compile_with_handler_full(const List& form,
                                                     const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  const ValueVec& binding = items[1].unwrap_meta().as_vector();
  if (binding.size() != 1) {
    return syntax_error_at(items[1], span,
                           "with-handler effect binding must contain exactly one expression");
  }
  size_t body_end = items.size();
  std::vector<const Value*> clauses;
  for (size_t i = 2; i < items.size(); ++i) {
    if (is_handle_separator(items[i])) {
      body_end = std::min(body_end, i);
    } else if (i > body_end) {
      clauses.push_back(&items[i]);
    }
  }
  if (clauses.empty()) {
    return syntax_error_at(items[1], span, "with-handler requires at least one :handle clause");
  }
  const Symbol* effect = as_symbol(binding[0]);
  if (!effect) return syntax_error_at(binding[0], span, kNamedEffectOnly);
  if (clauses.size() > kMaxHandlerClauses) {
    return syntax_error(fmt::format("too many :handle clauses (max {})", kMaxHandlerClauses), span);
  }

  for (const Value* clause_form : clauses) {
    const Value& clause = clause_form->unwrap_meta();
    if (clause.kind() != ValueKind::List) {
      return syntax_error_at(*clause_form, span, ":handle clause must be a list");
    }
    const ValueVec& parts = clause.as_list().items();
    if (parts.size() < 2) {
      return syntax_error_at(*clause_form, span, ":handle clause requires (op-name [params] body...)");
    }
    const Symbol* op = as_symbol(parts[0]);
    if (!op) return syntax_error_at(parts[0], span, "handler operation name must be a symbol");
    if (parts[1].unwrap_meta().kind() != ValueKind::Vector) {
      return syntax_error_at(parts[1], span, "handler params must be a vector");
    }
    LV_TRY(emit_constant(VMValue::symbol(intern(*op->name))));
    const std::optional<Span> clause_span = span_of(*clause_form);
    LV_TRY(compile_handler_fn_with_patterns(parts[1], parts, 2, clause_span ? clause_span : span));
  }
  fn().emit_u16(OpCode::MakeMap, static_cast<uint16_t>(clauses.size()));
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::symbol(intern(*effect->name))));
  fn().record_span(span_of(binding[0]) ? span_of(binding[0]) : span);
  fn().emit_u16(OpCode::PushHandler, index);
  LV_TRY(compile_handled_region(items, 2, body_end));
  fn().emit(OpCode::PopHandler);
  return {};
}

// ---- handler functions -----------------------------------------------------------------------

// A clause for an operation of arity k takes k + 1 parameters: the operation's arguments, then
// the continuation. Parameters occupy slots 0..n-1 in order: a plain name as itself, a pattern
// as a hidden local that is then taken apart as a let binding would be. Duplicates are not
// checked, the later name shadowing the earlier. A handler function is no recur target.
Compiler::Status Compiler::compile_handler_fn_with_patterns(const Value& params_form,
                                                            const ValueVec& clause,
                                                            size_t body_first,
                                                            const std::optional<Span>& span) {
  const ValueVec& params = params_form.unwrap_meta().as_vector();
  if (params.size() > kMaxParams) {
    return syntax_error_at(params_form, span, "too many parameters (max 255)");
  }
  functions_.emplace_back(std::nullopt, static_cast<uint8_t>(params.size()),
                          /*is_variadic=*/false);
  fn().begin_scope();
  std::vector<std::pair<uint8_t, const Value*>> patterns;
  for (size_t i = 0; i < params.size(); ++i) {
    if (const Symbol* name = as_plain_symbol(params[i])) {
      LV_TRY(fn().declare_local(intern(*name->name), span_of(params[i])));
      continue;
    }
    const uint8_t slot = LV_TRY(fn().declare_local(intern(fmt::format("__arg{}__", i))));
    patterns.emplace_back(slot, &params[i]);
  }
  fn().set_tail_position(false);
  for (const auto& [slot, pattern] : patterns) {
    fn().emit(OpCode::GetLocal, slot);
    LV_TRY(compile_pattern_binding(*pattern));
  }
  fn().set_tail_position(true);
  // A handler that only ever resumes last is compiled without that call and marked: the VM runs
  // it at the perform site instead of capturing the computation. That needs every use of the
  // continuation in sight: none hidden in a macro's expansion, none bound over by a pattern.
  const Symbol* k = params.empty() ? nullptr : as_plain_symbol(params.back());
  bool analysable = k != nullptr;
  for (const auto& [slot, pattern] : patterns) {
    analysable = analysable && occurrences(*pattern, *k->name) == 0;
  }
  for (size_t i = body_first; analysable && i < clause.size(); ++i) {
    analysable = !may_expand(clause[i]);
  }
  const std::optional<ValueVec> in_place =
      analysable ? body_resuming_last(clause, body_first, *k->name) : std::nullopt;
  LV_TRY(compile_do(in_place ? *in_place : clause, body_first));
  fn().emit(OpCode::Return);
  const std::vector<UpvalueDesc> captures = fn().upvalues();
  Prototype proto = LV_TRY(finish_function());
  proto.resumes_last = in_place.has_value();

  ClauseInfo info;
  info.arity = static_cast<uint8_t>(params.size());
  info.proto_idx = static_cast<uint32_t>(prototypes_.size());
  prototypes_.push_back(std::move(proto));
  return emit_closure({std::move(info)}, captures, /*simple=*/true, span);
}

}  // namespace lv
