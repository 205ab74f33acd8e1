// Binding patterns of let and of handler parameters, compiled to straight-line code: the value
// to take apart sits on the stack (or in a hidden local) and each part is fetched with the
// natives nth, get and drop, then bound in turn. A binding never fails by itself: a missing
// element or key is whatever those natives give for it (nil, or an :or default).
#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"
#include "compiler/pattern_syntax.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

// The extracting natives, called by their fixed places in the native table.
constexpr uint16_t kNativeNth = 0;
constexpr uint16_t kNativeGet = 8;
constexpr uint16_t kNativeDrop = 67;

constexpr std::string_view kOnlySimpleSymbols =
    "only simple symbol patterns supported in let bindings";

void emit_native_call(FunctionBuilder& fn, uint16_t native, uint8_t argc,
                      const std::optional<Span>& span) {
  fn.record_span(span);
  fn.emit_u16(OpCode::CallNative, native, argc);
}

// The span `form` was read with, else `fallback`.
std::optional<Span> span_or(const Value& form, const std::optional<Span>& fallback) {
  return form.kind() == ValueKind::Meta ? std::optional(form.meta_span()) : fallback;
}

[[gnu::noinline]] CompileError pattern_error(std::string message, const Value& at) {
  return CompileError::invalid_syntax(std::move(message)).with_span(span_or(at, std::nullopt));
}

}  // namespace

Compiler::Status Compiler::compile_pattern_binding(const Value& pattern) {
  const std::optional<Span> span = span_of(pattern);
  LV_TRY(enter_nested(span));
  auto bind = [&]() -> Status {
    const Value& v = pattern.unwrap_meta();
    switch (v.kind()) {
      case ValueKind::Symbol: {
        if (v.as_symbol().ns) return fail(pattern_error(std::string(kOnlySimpleSymbols), pattern));
        if (*v.as_symbol().name == "_") {
          fn().emit(OpCode::Pop);
          return {};
        }
        const uint8_t slot = LV_TRY(fn().declare_local(intern(*v.as_symbol().name), span));
        fn().emit(OpCode::SetLocal, slot);
        return {};
      }
      case ValueKind::Vector:
        return compile_vector_binding(v.as_vector(), span);
      case ValueKind::Map:
        return compile_map_binding(v.as_map(), span);
      case ValueKind::List: {
        const List& list = v.as_list();
        const VariantConstructor* variant = list.empty() ? nullptr : variant_pattern_head(list);
        if (!variant) {
          return fail(pattern_error(
              "list patterns in let bindings are only supported for ADT variant destructuring",
              pattern));
        }
        return compile_variant_destructure(list.items(), *variant, span);
      }
      case ValueKind::Nil:
      case ValueKind::Bool:
      case ValueKind::Int:
      case ValueKind::Float:
      case ValueKind::Ratio:
      case ValueKind::String:
      case ValueKind::Keyword:
      case ValueKind::Regex:
      case ValueKind::Set:
      case ValueKind::Meta:
      case ValueKind::NativeFn:
      case ValueKind::Optic:
      case ValueKind::Effect:
      case ValueKind::Atom:
        break;
    }
    return fail(pattern_error(std::string(kOnlySimpleSymbols), pattern));
  };
  Status status = bind();
  leave_nested();
  return status;
}

// [p0 p1 ... & rest :as whole]: element i through (nth coll i), the rest through (drop n coll).
Compiler::Status Compiler::compile_vector_binding(const ValueVec& items,
                                                  const std::optional<Span>& span) {
  const VectorPatternParts parts = LV_TRY(parse_vector_pattern(items, span));
  fn().emit(OpCode::Dup);
  const uint8_t coll = LV_TRY(fn().declare_local(intern("__destruct_coll__"), span));
  fn().emit(OpCode::SetLocal, coll);
  if (parts.as) {
    fn().emit(OpCode::GetLocal, coll);
    const uint8_t slot =
        LV_TRY(fn().declare_local(intern(*as_symbol(*parts.as)->name), span_of(*parts.as)));
    fn().emit(OpCode::SetLocal, slot);
  }
  for (size_t i = 0; i < parts.positional.size(); ++i) {
    const Value& element = *parts.positional[i];
    fn().emit(OpCode::GetLocal, coll);
    LV_TRY(emit_constant(VMValue::integer(static_cast<int64_t>(i))));
    emit_native_call(fn(), kNativeNth, 2, span_or(element, span));
    LV_TRY(compile_pattern_binding(element));
  }
  if (parts.rest) {
    // drop takes the count first.
    LV_TRY(emit_constant(VMValue::integer(static_cast<int64_t>(parts.positional.size()))));
    fn().emit(OpCode::GetLocal, coll);
    emit_native_call(fn(), kNativeDrop, 2, span_or(*parts.rest, span));
    LV_TRY(compile_pattern_binding(*parts.rest));
  }
  fn().emit(OpCode::Pop);
  return {};
}

// {:keys [a] :strs [b] :syms [c] :or {a 1} :as m, pattern key ...}: each name or pattern through
// (get m key), with the name's :or default as get's fallback. Explicit keys are taken literally.
Compiler::Status Compiler::compile_map_binding(const ValueMap& pattern,
                                               const std::optional<Span>& span) {
  const MapPatternParts parts = LV_TRY(parse_map_pattern(pattern, span));
  absl::flat_hash_map<std::string_view, const Value*> defaults;
  for (const auto& [name, fallback] : parts.defaults) {
    if (const Symbol* symbol = as_symbol(*name)) defaults.insert_or_assign(*symbol->name, fallback);
  }
  if (parts.as) {
    fn().emit(OpCode::Dup);
    const uint8_t slot =
        LV_TRY(fn().declare_local(intern(*as_symbol(*parts.as)->name), span_of(*parts.as)));
    fn().emit(OpCode::SetLocal, slot);
  }
  enum class KeyKind { Keyword, String, Symbol };
  const std::pair<const std::vector<const Value*>&, KeyKind> groups[] = {
      {parts.keys, KeyKind::Keyword}, {parts.strs, KeyKind::String}, {parts.syms, KeyKind::Symbol}};
  for (const auto& [names, kind] : groups) {
    for (const Value* name_form : names) {
      const std::string& name = *as_symbol(*name_form)->name;
      fn().emit(OpCode::Dup);
      switch (kind) {
        case KeyKind::Keyword:
          LV_TRY(emit_constant(VMValue::keyword(intern(name))));
          break;
        case KeyKind::String:
          LV_TRY(emit_constant(VMValue::heap_ref(heap_.intern_string(name))));
          break;
        case KeyKind::Symbol:
          LV_TRY(emit_constant(VMValue::symbol(intern(name))));
          break;
      }
      const auto fallback = defaults.find(name);
      if (fallback != defaults.end()) {
        // Evaluated each time the binding runs, and used by get only when the key is absent.
        const bool tail = fn().set_tail_position(false);
        LV_TRY(compile_expr(*fallback->second));
        fn().set_tail_position(tail);
      }
      const std::optional<Span> at = span_or(*name_form, span);
      emit_native_call(fn(), kNativeGet, fallback != defaults.end() ? 3 : 2, at);
      const uint8_t slot = LV_TRY(fn().declare_local(intern(name), span_of(*name_form)));
      fn().emit(OpCode::SetLocal, slot);
    }
  }
  for (const auto& [binding, key] : parts.pairs) {
    fn().emit(OpCode::Dup);
    LV_TRY(emit_quoted(*key));
    emit_native_call(fn(), kNativeGet, 2, span_or(*binding, span));
    LV_TRY(compile_pattern_binding(*binding));
  }
  fn().emit(OpCode::Pop);
  return {};
}

// (Name p1 ... pn): each field read by its name with get, which answers for any value that
// knows the keyword; the value's variant itself is not checked.
Compiler::Status Compiler::compile_variant_destructure(const ValueVec& items,
                                                       const VariantConstructor& variant,
                                                       const std::optional<Span>& span) {
  const std::string& name = *as_symbol(items[0])->name;
  if (items.size() - 1 != variant.field_count) {
    return fail(CompileError::invalid_syntax(fmt::format("variant {} expects {} fields, got {}",
                                                         name, variant.field_count,
                                                         items.size() - 1))
                    .with_span(span));
  }
  const TypeDef* type = vm_.type_registry().get(variant.type_id);
  if (!type || variant.variant_idx >= type->variants.size()) {
    return fail(
        CompileError::invalid_syntax("unknown type in variant destructuring").with_span(span));
  }
  const VariantDef& fields = type->variants[variant.variant_idx];
  fn().emit(OpCode::Dup);
  const uint8_t instance = LV_TRY(fn().declare_local(intern("__destruct_variant__"), span));
  fn().emit(OpCode::SetLocal, instance);
  for (size_t i = 1; i < items.size(); ++i) {
    fn().emit(OpCode::GetLocal, instance);
    LV_TRY(emit_constant(VMValue::keyword(fields.field_names[i - 1])));
    emit_native_call(fn(), kNativeGet, 2, span_or(items[i], span));
    LV_TRY(compile_pattern_binding(items[i]));
  }
  fn().emit(OpCode::Pop);
  return {};
}

}  // namespace lv
