// Binding patterns of let and of handler parameters, compiled to straight-line code: the value
// to take apart sits on the stack (or in a hidden local) and each part is fetched with the
// natives nth, get and drop, then bound in turn. A binding never fails by itself: a missing
// element or key is whatever those natives give for it (nil, or an :or default).
#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"

namespace lv {

namespace {

// The extracting natives, called by their fixed places in the native table.
constexpr uint16_t kNativeNth = 0;
constexpr uint16_t kNativeGet = 8;
constexpr uint16_t kNativeDrop = 67;

constexpr std::string_view kOnlySimpleSymbols = "only simple symbol patterns supported in let bindings";

void emit_native_call(FunctionBuilder& fn, uint16_t native, uint8_t argc,
                      const std::optional<Span>& span) {
  fn.record_span(span);
  fn.emit_u16(OpCode::CallNative, native, argc);
}

[[gnu::noinline]] CompileError pattern_error(std::string message, const Value& at) {
  std::optional<Span> span;
  if (at.kind() == ValueKind::Meta) span = at.meta_span();
  return CompileError::invalid_syntax(std::move(message)).with_span(span);
}

// The names of :keys, :strs or :syms: a vector of symbols without namespace.
Result<std::vector<const Value*>, CompileError> extract_symbol_names(const Value& form) {
  const Value& v = form.unwrap_meta();
  if (v.kind() != ValueKind::Vector) return fail(pattern_error("expected vector of symbols", form));
  std::vector<const Value*> names;
  for (const Value& name : v.as_vector()) {
    if (!as_plain_symbol(name)) return fail(pattern_error("expected symbol in binding list", name));
    names.push_back(&name);
  }
  return names;
}

// The default forms of :or, by name.
Result<absl::flat_hash_map<std::string, const Value*>, CompileError> extract_defaults_for_binding(
    const Value& form) {
  const Value& v = form.unwrap_meta();
  if (v.kind() != ValueKind::Map) return fail(pattern_error("expected map after :or", form));
  absl::flat_hash_map<std::string, const Value*> defaults;
  for (const auto& entry : v.as_map()) {
    if (const Symbol* name = as_symbol(entry.key)) defaults.insert_or_assign(*name->name, &entry.value);
  }
  return defaults;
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
      case ValueKind::List:
        return fail(pattern_error(
            "list patterns in let bindings are only supported for ADT variant destructuring",
            pattern));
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
  std::vector<const Value*> positional;
  const Value* rest = nullptr;
  const Value* whole = nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    if (is_plain_keyword(item, "as")) {
      if (i + 1 == items.size() || !as_plain_symbol(items[i + 1])) {
        return fail(pattern_error("expected symbol after :as", item));
      }
      whole = &items[++i];
    } else if (is_plain_symbol(item, "&")) {
      if (rest) return fail(pattern_error("multiple & in pattern", item));
      if (i + 1 == items.size()) return fail(pattern_error("expected pattern after &", item));
      rest = &items[++i];
    } else if (rest) {
      return fail(pattern_error("only :as allowed after rest parameter", item));
    } else {
      positional.push_back(&item);
    }
  }

  fn().emit(OpCode::Dup);
  const uint8_t coll = LV_TRY(fn().declare_local(intern("__destruct_coll__"), span));
  fn().emit(OpCode::SetLocal, coll);
  if (whole) {
    fn().emit(OpCode::GetLocal, coll);
    const uint8_t slot =
        LV_TRY(fn().declare_local(intern(*as_symbol(*whole)->name), span_of(*whole)));
    fn().emit(OpCode::SetLocal, slot);
  }
  for (size_t i = 0; i < positional.size(); ++i) {
    fn().emit(OpCode::GetLocal, coll);
    LV_TRY(emit_constant(VMValue::integer(static_cast<int64_t>(i))));
    emit_native_call(fn(), kNativeNth, 2, span_of(*positional[i]) ? span_of(*positional[i]) : span);
    LV_TRY(compile_pattern_binding(*positional[i]));
  }
  if (rest) {
    // drop takes the count first.
    LV_TRY(emit_constant(VMValue::integer(static_cast<int64_t>(positional.size()))));
    fn().emit(OpCode::GetLocal, coll);
    emit_native_call(fn(), kNativeDrop, 2, span_of(*rest) ? span_of(*rest) : span);
    LV_TRY(compile_pattern_binding(*rest));
  }
  fn().emit(OpCode::Pop);
  return {};
}

// {:keys [a] :strs [b] :syms [c] :or {a 1} :as m, pattern key ...}: each name or pattern through
// (get m key), with the name's :or default as get's fallback. Explicit keys are taken literally.
Compiler::Status Compiler::compile_map_binding(const ValueMap& pattern,
                                               const std::optional<Span>& span) {
  struct NameGroup {
    std::string_view option;
    std::vector<const Value*> names;
  };
  NameGroup groups[] = {{"keys", {}}, {"strs", {}}, {"syms", {}}};
  absl::flat_hash_map<std::string, const Value*> defaults;
  const Value* whole = nullptr;
  std::vector<const MapEntry<Value, Value>*> pairs;
  for (const auto& entry : pattern) {
    NameGroup* group = nullptr;
    for (NameGroup& g : groups) {
      if (is_plain_keyword(entry.key, g.option)) group = &g;
    }
    if (group) {
      group->names = LV_TRY(extract_symbol_names(entry.value));
    } else if (is_plain_keyword(entry.key, "or")) {
      defaults = LV_TRY(extract_defaults_for_binding(entry.value));
    } else if (is_plain_keyword(entry.key, "as")) {
      if (!as_symbol(entry.value)) return fail(pattern_error("expected symbol after :as", entry.value));
      whole = &entry.value;
    } else {
      pairs.push_back(&entry);
    }
  }

  if (whole) {
    fn().emit(OpCode::Dup);
    const uint8_t slot =
        LV_TRY(fn().declare_local(intern(*as_symbol(*whole)->name), span_of(*whole)));
    fn().emit(OpCode::SetLocal, slot);
  }
  for (const NameGroup& group : groups) {
    for (const Value* name_form : group.names) {
      const std::string& name = *as_symbol(*name_form)->name;
      fn().emit(OpCode::Dup);
      if (group.option == "keys") {
        LV_TRY(emit_constant(VMValue::keyword(intern(name))));
      } else if (group.option == "strs") {
        LV_TRY(emit_constant(VMValue::heap_ref(heap_.intern_string(name))));
      } else {
        LV_TRY(emit_constant(VMValue::symbol(intern(name))));
      }
      const auto fallback = defaults.find(name);
      if (fallback != defaults.end()) {
        // Evaluated each time the binding runs, and used by get only when the key is absent.
        const bool tail = fn().set_tail_position(false);
        LV_TRY(compile_expr(*fallback->second));
        fn().set_tail_position(tail);
      }
      const std::optional<Span> at = span_of(*name_form) ? span_of(*name_form) : span;
      emit_native_call(fn(), kNativeGet, fallback != defaults.end() ? 3 : 2, at);
      const uint8_t slot = LV_TRY(fn().declare_local(intern(name), span_of(*name_form)));
      fn().emit(OpCode::SetLocal, slot);
    }
  }
  for (const auto* pair : pairs) {
    fn().emit(OpCode::Dup);
    LV_TRY(emit_quoted(pair->value));
    emit_native_call(fn(), kNativeGet, 2, span_of(pair->key) ? span_of(pair->key) : span);
    LV_TRY(compile_pattern_binding(pair->key));
  }
  fn().emit(OpCode::Pop);
  return {};
}

}  // namespace lv
