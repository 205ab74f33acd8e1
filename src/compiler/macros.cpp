// Macros: `defmacro` compiles the body as a unit of its own and installs it in the VM at once, so
// later forms (of this compilation too) can run it; a macro use hands its argument forms, as
// values, to that closure and compiles the form it returns in place of the use; `macroexpand`
// and `macroexpand-1` give the expansion as data. Expansion runs code that collects: arguments
// are held with collection off until the VM has them on its stack, and a macro's closure is a
// root from the moment it exists.
#include <fmt/format.h>

#include <utility>

#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"
#include "vm/form_convert.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

[[gnu::noinline]] CompileError runaway_expansion(std::string_view name,
                                                 const std::optional<Span>& span) {
  return CompileError(CompileErrorKind::MacroExpansionError,
                      fmt::format("too many nested expansions of {} (max {})", name,
                                  kMaxNestedExpansions))
      .with_span(span);
}

// A macro's parameters: plain names, then optionally `&` and one rest name. No destructuring.
struct MacroParams {
  std::vector<const Value*> fixed;
  const Value* rest = nullptr;
};

Result<MacroParams, CompileError> parse_macro_params(const ValueVec& params,
                                                     const std::optional<Span>& span) {
  MacroParams parsed;
  bool rest_announced = false;
  for (const Value& param : params) {
    const Symbol* name = as_plain_symbol(param);
    auto error = [&](std::string message) {
      const std::optional<Span> at = param.kind() == ValueKind::Meta ? param.meta_span() : span;
      return fail(CompileError::invalid_syntax(std::move(message)).with_span(at));
    };
    if (!name) return error("defmacro parameter must be a symbol");
    if (*name->name == "&") {
      if (rest_announced) return error("multiple & in parameters");
      rest_announced = true;
    } else if (parsed.rest) {
      return error("only one rest parameter allowed");
    } else if (rest_announced) {
      parsed.rest = &param;
    } else {
      parsed.fixed.push_back(&param);
    }
  }
  if (rest_announced && !parsed.rest) {
    return fail(CompileError::invalid_syntax("missing rest parameter after &").with_span(span));
  }
  if (parsed.fixed.size() > kMaxParams) {
    return fail(CompileError::invalid_syntax("too many parameters (max 255)").with_span(span));
  }
  return parsed;
}

}  // namespace

// ---- defmacro ---------------------------------------------------------------------------------

// (defmacro name docstring? [params] body...): nil as a value; the macro exists from here on.
Compiler::Status Compiler::compile_defmacro(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 3) return syntax_error("defmacro requires a name and parameter vector", span);
  const Symbol* name_symbol = as_symbol(items[1]);
  if (!name_symbol) return syntax_error_at(items[1], span, "defmacro name must be a symbol");
  const InternKey name = intern(*name_symbol->name);
  size_t params_at = 2;
  if (items[2].unwrap_meta().kind() == ValueKind::String) {
    record_doc(name, span, items[2].unwrap_meta().as_string(), DefKind::Defmacro);
    params_at = 3;
  }
  if (params_at >= items.size()) return syntax_error("defmacro parameters must be a vector", span);
  if (items[params_at].unwrap_meta().kind() != ValueKind::Vector) {
    return syntax_error_at(items[params_at], span, "defmacro parameters must be a vector");
  }
  const MacroParams params = LV_TRY(
      parse_macro_params(items[params_at].unwrap_meta().as_vector(), span_of(items[params_at])));

  // The macro runs before this form is installed, so its code is a unit of its own: the body
  // and its inner functions get a constant heap and a prototype list of their own meanwhile.
  struct SeparateUnit {
    Compiler& compiler;
    Heap outer_heap;
    std::vector<Prototype> outer_prototypes;
    explicit SeparateUnit(Compiler& c)
        : compiler(c),
          outer_heap(std::exchange(c.heap_, Heap())),
          outer_prototypes(std::exchange(c.prototypes_, {})) {}
    ~SeparateUnit() {
      compiler.heap_ = std::move(outer_heap);
      compiler.prototypes_ = std::move(outer_prototypes);
    }
  };
  Heap macro_heap;
  std::vector<Prototype> macro_prototypes;
  {
    SeparateUnit separate(*this);
    // Names of enclosing functions' locals still resolve (as upvalues), but the closure gets
    // nil for each: a macro runs before any of those locals has a value.
    functions_.emplace_back(name, static_cast<uint8_t>(params.fixed.size()),
                            /*is_variadic=*/params.rest != nullptr);
    fn().begin_scope();
    std::vector<const Value*> names = params.fixed;
    if (params.rest) names.push_back(params.rest);
    for (const Value* param : names) {
      LV_TRY(fn().declare_local(intern(*as_symbol(*param)->name), span_of(*param)));
    }
    LV_TRY(compile_do(items, params_at + 1));
    fn().emit(OpCode::Return);
    prototypes_.push_back(LV_TRY(finish_function()));
    macro_heap = std::move(heap_);
    macro_prototypes = std::move(prototypes_);
  }
  auto closure = vm_.install_macro(std::move(macro_heap), std::move(macro_prototypes));
  if (!closure) return syntax_error(closure.error(), span);
  new_macros_.insert_or_assign(name, *closure);
  return emit_constant(VMValue::nil());
}

// ---- expansion ----------------------------------------------------------------------------------

std::optional<InternKey> Compiler::macro_head(const Value& form) {
  const ValueVec* items = list_items(form);
  if (!items || items->empty()) return std::nullopt;
  const Symbol* head = as_plain_symbol((*items)[0]);
  if (!head) return std::nullopt;
  const InternKey name = intern(*head->name);
  return find_macro(name) ? std::optional(name) : std::nullopt;
}

bool Compiler::may_expand(const Value& form) {
  const Value& v = form.unwrap_meta();
  switch (v.kind()) {
    case ValueKind::List: {
      const ValueVec& items = v.as_list().items();
      if (macro_head(v) || (!items.empty() && is_plain_symbol(items[0], "defmacro"))) return true;
      for (const Value& item : items) {
        if (may_expand(item)) return true;
      }
      return false;
    }
    case ValueKind::Vector:
      for (const Value& item : v.as_vector()) {
        if (may_expand(item)) return true;
      }
      return false;
    case ValueKind::Map:
      for (const auto& entry : v.as_map()) {
        if (may_expand(entry.key) || may_expand(entry.value)) return true;
      }
      return false;
    case ValueKind::Set:
      for (const Value& item : v.as_set()) {
        if (may_expand(item)) return true;
      }
      return false;
    case ValueKind::Nil:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Float:
    case ValueKind::Ratio:
    case ValueKind::String:
    case ValueKind::Symbol:
    case ValueKind::Keyword:
    case ValueKind::Regex:
    case ValueKind::Meta:
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
      break;
  }
  return false;
}

Result<Value, CompileError> Compiler::expand_macro(InternKey name, const ValueVec& items,
                                                   const std::optional<Span>& span) {
  const std::optional<HeapKey> macro = find_macro(name);
  if (!macro) {
    return fail(CompileError(CompileErrorKind::UndefinedMacro, std::string(interner_.resolve(name)))
                    .with_span(span));
  }
  std::vector<VMValue> args;
  args.reserve(items.size() - 1);
  {
    // Until the VM has copied them onto its stack, this vector alone holds the arguments; apply
    // does that before anything can collect.
    GcInhibit hold(vm_.heap());
    for (size_t i = 1; i < items.size(); ++i) {
      auto arg = value_to_vm_constant(items[i], vm_);
      if (!arg) return fail(compile_error_from(arg.error()).with_span(span));
      args.push_back(*arg);
    }
  }
  auto result = vm_.apply(VMValue::heap_ref(*macro), args);
  if (!result) {
    return fail(CompileError(CompileErrorKind::MacroExpansionError, result.error().display())
                    .with_span(span));
  }
  // Read back before anything else runs: the result is rooted nowhere.
  auto expanded = vmvalue_to_value(*result, vm_.heap(), vm_.interner());
  if (!expanded) return fail(compile_error_from(expanded.error()).with_span(span));
  if (!span) return std::move(*expanded);
  return Value::meta(std::move(*expanded), *span);
}

Compiler::Status Compiler::compile_macro_use(InternKey name, const List& form,
                                             const std::optional<Span>& span) {
  if (nested_expansions_ >= kMaxNestedExpansions) {
    return fail(runaway_expansion(interner_.resolve(name), span));
  }
  const Value expanded = LV_TRY(expand_macro(name, form.items(), span));
  const InternKey outer = std::exchange(expanding_, name);
  ++nested_expansions_;
  Status status = compile_expr(expanded);  // with the use's tail-position flag
  --nested_expansions_;
  expanding_ = outer;
  return status;
}

Result<Value, CompileError> Compiler::do_macroexpand(Value form, bool repeat) {
  for (size_t expansions = 0;; ++expansions) {
    const std::optional<InternKey> name = macro_head(form);
    if (!name) return form;
    if (expansions == kMaxNestedExpansions) {
      return fail(runaway_expansion(interner_.resolve(*name), span_of(form)));
    }
    form = LV_TRY(expand_macro(*name, *list_items(form), span_of(form)));
    if (!repeat) return form;
  }
}

// (macroexpand form) / (macroexpand-1 form): the form is not evaluated, quoted or not.
Compiler::Status Compiler::compile_macroexpand(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() != 2) return syntax_error("macroexpand expects exactly 1 argument", span);
  const ValueVec* quoted = list_items(items[1]);
  const bool is_quote = quoted && quoted->size() == 2 && is_plain_symbol((*quoted)[0], "quote");
  const bool repeat = *as_symbol(items[0])->name == "macroexpand";
  const Value expanded = LV_TRY(do_macroexpand(is_quote ? (*quoted)[1] : items[1], repeat));
  return emit_quoted(expanded);
}

}  // namespace lv
