// The compiler's core: entry points, the special-form table, and the dispatch of compile_expr on
// the kind of form (literals, variable references, collection literals, list forms). The forms
// themselves live in specials.cpp, destructure.cpp, functions.cpp, calls.cpp, macros.cpp,
// syntax_quote.cpp, effect_forms.cpp, defdata.cpp and match.cpp.
#include "compiler/compiler.hpp"

#include <fmt/format.h>

#include "vm/form_convert.hpp"
#include "vm/vm.hpp"

namespace lv {

// ---- construction and entry points ---------------------------------------------------------

std::span<const Compiler::SpecialForm> Compiler::special_form_table() noexcept {
  // Recognised by name alone, whatever locals, globals or macros of that name exist.
  static constexpr SpecialForm kTable[] = {
      {"if", &Compiler::compile_if},
      {"do", &Compiler::compile_do_form},
      {"def", &Compiler::compile_def},
      {"quote", &Compiler::compile_quote},
      {"fn", &Compiler::compile_fn_expr},
      {"or", &Compiler::compile_and_or},
      {"let", &Compiler::compile_let},
      {"and", &Compiler::compile_and_or},
      {"defn", &Compiler::compile_defn},
      {"loop", &Compiler::compile_loop},
      {"recur", &Compiler::compile_recur},
      {"assert", &Compiler::compile_assert},
      {"match", &Compiler::compile_match},
      {"defdata", &Compiler::compile_defdata},
      {"effect", &Compiler::compile_effect},
      {"perform", &Compiler::compile_perform},
      {"with-handler", &Compiler::compile_with_handler},
      {"defmacro", &Compiler::compile_defmacro},
      {"macroexpand", &Compiler::compile_macroexpand},
      {"macroexpand-1", &Compiler::compile_macroexpand},
      {"syntax-quote", &Compiler::compile_syntax_quote},
      {"unquote", &Compiler::compile_unquote_outside},
      {"unquote-splicing", &Compiler::compile_unquote_outside},
  };
  return kTable;
}

Compiler::Compiler(VM& vm) : vm_(vm), interner_(vm.interner()) {}

Compiler::FormCompiler Compiler::find_special_form(std::string_view name) {
  // Keyed by text, built once per process: a compiler is made for every top-level form, and
  // interning the names into each one's VM would cost more than compiling a small form.
  static const absl::flat_hash_map<std::string_view, FormCompiler> by_name = [] {
    absl::flat_hash_map<std::string_view, FormCompiler> table;
    for (const SpecialForm& form : special_form_table()) table.emplace(form.name, form.compile);
    return table;
  }();
  const auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

std::optional<HeapKey> Compiler::find_macro(InternKey name) const {
  if (const auto it = new_macros_.find(name); it != new_macros_.end()) return it->second;
  if (defined_macros_) {
    if (const auto it = defined_macros_->find(name); it != defined_macros_->end()) {
      return it->second;
    }
  }
  return std::nullopt;
}

Result<uint32_t, CompileError> Compiler::compile(const Value& form) {
  functions_.clear();  // nothing of an earlier, failed compile may enclose this one
  nesting_ = nested_expansions_ = 0;
  expanding_ = 0;
  functions_.emplace_back(std::nullopt, /*arity=*/0, /*is_variadic=*/false);
  LV_TRY(compile_expr(form));
  fn().emit(OpCode::Return);
  prototypes_.push_back(LV_TRY(finish_function()));
  return static_cast<uint32_t>(prototypes_.size() - 1);
}

CompilationUnit Compiler::finish() {
  return CompilationUnit{std::move(prototypes_), std::move(heap_), std::move(docs_)};
}

// ---- helpers ---------------------------------------------------------------------------------

FunctionBuilder& Compiler::fn() {
  if (functions_.empty()) compiler_invariant_failed("no function context");
  return functions_.back();
}

std::optional<Span> Compiler::span_of(const Value& form) {
  if (form.kind() == ValueKind::Meta) return form.meta_span();
  return std::nullopt;
}

Compiler::Status Compiler::syntax_error(std::string_view message, const std::optional<Span>& span) {
  return fail(CompileError::invalid_syntax(std::string(message)).with_span(span));
}

Compiler::Status Compiler::syntax_error_at(const Value& element,
                                           const std::optional<Span>& form_span,
                                           std::string_view message, std::string_view use_instead) {
  const std::optional<Span> element_span = span_of(element);
  CompileError error = CompileError::invalid_syntax(std::string(message))
                           .with_span(element_span ? element_span : form_span);
  if (!use_instead.empty()) {
    return fail(std::move(error).with_hint(Hint::UseInstead{std::string(use_instead)}));
  }
  return fail(std::move(error));
}

Compiler::Status Compiler::emit_constant(VMValue value) {
  const uint16_t index = LV_TRY(fn().add_constant(value));
  fn().emit_const(index);
  return {};
}

Compiler::Status Compiler::emit_quoted(const Value& form) {
  auto constant = value_to_constant(form, heap_, interner_);
  if (!constant) return fail(compile_error_from(constant.error()));
  return emit_constant(*constant);
}

Result<Prototype, CompileError> Compiler::finish_function() {
  if (functions_.empty()) compiler_invariant_failed("no function to finish");
  FunctionBuilder builder = std::move(functions_.back());
  functions_.pop_back();
  return std::move(builder).finish();
}

void Compiler::record_doc(InternKey name, const std::optional<Span>& span,
                          std::string_view docstring, DefKind kind) {
  DocEntry entry{span, std::string(docstring), kind};
  for (auto& [existing, doc] : docs_) {
    if (existing == name) {
      doc = std::move(entry);
      return;
    }
  }
  docs_.emplace_back(name, std::move(entry));
}

// ---- dispatch --------------------------------------------------------------------------------

// compile_expr, compile_unwrapped, compile_list and the form compilers recurse once per level of
// nesting; what does not recurse (literals, variables, building errors) stays out of line so that
// their frames stay small.
Compiler::Status Compiler::compile_expr(const Value& form) {
  const std::optional<Span> span = span_of(form);
  LV_TRY(enter_nested(span));
  Status status = compile_unwrapped(form.unwrap_meta(), span);
  leave_nested();
  // An error raised below without a place of its own (a limit, a bad jump) points at the
  // innermost form that has one.
  if (!status) status.error().locate_if_unplaced(span);
  return status;
}

Compiler::Status Compiler::enter_nested(const std::optional<Span>& span) {
  if (nesting_ < kMaxCompileDepth) [[likely]] {
    ++nesting_;
    return {};
  }
  // Only expansions nest this deep: source forms stop at the reader's own limit.
  if (expanding_ != 0) {
    return fail(CompileError(CompileErrorKind::MacroExpansionError,
                             fmt::format("expansion of {} nests forms too deeply (max {} levels)",
                                         interner_.resolve(expanding_), kMaxCompileDepth))
                    .with_span(span));
  }
  return syntax_error(fmt::format("form nested too deeply (max {} levels)", kMaxCompileDepth),
                      span);
}

Compiler::Status Compiler::compile_unwrapped(const Value& v, const std::optional<Span>& span) {
  switch (v.kind()) {
    case ValueKind::Symbol:
      return compile_variable(v.as_symbol(), span);
    case ValueKind::Vector:
      return compile_literal_collection(v.as_vector(), OpCode::MakeVector, "vector too large",
                                        span);
    case ValueKind::Map:
      return compile_literal_collection(v.as_map(), OpCode::MakeMap, "map too large", span);
    case ValueKind::Set:
      return compile_literal_collection(v.as_set(), OpCode::MakeSet, "set too large", span);
    case ValueKind::List:
      return compile_list(v.as_list(), span);
    case ValueKind::Nil:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Ratio:
    case ValueKind::String:
    case ValueKind::Regex:
    case ValueKind::Keyword:
    case ValueKind::Meta:  // stripped by compile_expr
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
      break;
  }
  return compile_literal(v, span);
}

Compiler::Status Compiler::compile_literal(const Value& v, const std::optional<Span>& span) {
  switch (v.kind()) {
    case ValueKind::Nil:
      return emit_constant(VMValue::nil());
    case ValueKind::Bool:
      return emit_constant(VMValue::boolean(v.as_bool()));
    case ValueKind::Int:
      return emit_constant(VMValue::integer(v.as_int()));
    case ValueKind::Float:
      return emit_constant(VMValue::floating(v.as_float()));
    case ValueKind::Ratio:
      return emit_constant(VMValue::ratio(v.as_ratio().numer, v.as_ratio().denom));
    case ValueKind::String:
      // Strings are immutable, so equal literals can share one interned object (and constant).
      return emit_constant(VMValue::heap_ref(heap_.intern_string(v.as_string())));
    case ValueKind::Regex:
      return emit_constant(VMValue::heap_ref(heap_.insert_constant(
          HeapObject(std::in_place_type<std::shared_ptr<const Regex>>, v.as_regex()))));
    case ValueKind::Keyword:
      return emit_constant(VMValue::keyword(intern(v.as_keyword().full_text())));
    case ValueKind::Symbol:
    case ValueKind::List:
    case ValueKind::Vector:
    case ValueKind::Map:
    case ValueKind::Set:
    case ValueKind::Meta:
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
      break;
  }
  return fail(CompileError(CompileErrorKind::UnsupportedExpression, std::string(v.type_name()))
                  .with_span(span));
}

Compiler::Status Compiler::compile_variable(const Symbol& symbol, const std::optional<Span>& span) {
  // A namespace on a symbol in value position does not take part in the lookup.
  const InternKey name = intern(*symbol.name);
  const Resolution where = LV_TRY(resolve_symbol(functions_, name));
  switch (where.kind) {
    case Resolution::Kind::Local:
      fn().emit(OpCode::GetLocal, where.index);
      return {};
    case Resolution::Kind::Upvalue:
      fn().emit(OpCode::GetUpvalue, where.index);
      return {};
    case Resolution::Kind::Global:
      break;
  }
  // Both reads fail at run time when the global is unbound, so both carry the reference's span.
  const auto& slots = vm_.global_index();
  if (auto slot = slots.find(name); slot != slots.end() && slot->second <= kMaxSlotOperand) {
    fn().record_span(span);
    fn().emit_u16(OpCode::GetGlobalSlot, static_cast<uint16_t>(slot->second));
    return {};
  }
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::symbol(name)));
  fn().record_span(span);
  fn().emit_u16(OpCode::GetGlobal, index);
  return {};
}

namespace {

// What one element of a collection literal contributes: a value, or a map entry's key and value.
template <class Compile>
auto compile_element(const Value& element, Compile&& compile) {
  return compile(element);
}
template <class Compile>
auto compile_element(const MapEntry<Value, Value>& entry, Compile&& compile)
    -> decltype(compile(entry.key)) {
  LV_TRY(compile(entry.key));
  return compile(entry.value);
}

}  // namespace

template <class Coll>
Compiler::Status Compiler::compile_literal_collection(const Coll& coll, OpCode make,
                                                      std::string_view too_large,
                                                      const std::optional<Span>& span) {
  const bool tail = fn().set_tail_position(false);
  for (const auto& element : coll) {
    LV_TRY(compile_element(element, [this](const Value& form) { return compile_expr(form); }));
  }
  fn().set_tail_position(tail);
  if (coll.size() > kMaxLiteralElements) return syntax_error(too_large, span);
  fn().emit_u16(make, static_cast<uint16_t>(coll.size()));
  return {};
}

Compiler::Status Compiler::compile_list(const List& list, const std::optional<Span>& span) {
  if (list.empty()) {
    fn().emit_u16(OpCode::MakeList, 0);  // () is the empty list
    return {};
  }
  const Value& head = list.items()[0].unwrap_meta();
  if (head.kind() == ValueKind::Symbol) {
    const Symbol& symbol = head.as_symbol();
    // Special forms are matched on the name alone: x/if is if.
    if (const FormCompiler form = find_special_form(*symbol.name)) return (this->*form)(list, span);
    // A local of the macro's name does not hide it.
    if (!symbol.ns) {
      const InternKey name = intern(*symbol.name);
      if (find_macro(name)) return compile_macro_use(name, list, span);
    }
  }
  return compile_call_with_span(list, span);
}

Compiler::Status Compiler::compile_unquote_outside(const List& form,
                                                   const std::optional<Span>& span) {
  const std::string& name = *form.items()[0].unwrap_meta().as_symbol().name;
  return syntax_error(fmt::format("{} outside of syntax-quote", name), span);
}

}  // namespace lv
