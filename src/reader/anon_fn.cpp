// Anonymous-function desugaring. A nested #(...) has already become (fn [%1 …] …) when the outer
// literal is rewritten, so the outer one sees the inner parameters as its own and counts them.
#include "reader/anon_fn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace lv {

// Example: "%12" gives 12 and "%0" gives 0. "%" is rejected by the size check, and "%&" by the
// digit check. "%4294967296" makes from_chars report out of range, so it gives nullopt.
std::optional<uint32_t> parse_percent_index(std::string_view name) noexcept {
  if (name.size() < 2 || name[0] != '%') return std::nullopt;
  std::string_view digits = name.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint32_t index = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return index;
}

namespace {

Value rewrite_symbol(const Value& value, AnonFnState& state) {
  // A symbol without a name passes through untouched.
  if (!value.as_symbol().name) return value;
  const std::string& name = *value.as_symbol().name;
  // Renaming bare % to %1 makes it share the first parameter, so #(+ % %1) takes a single
  // argument.
  if (name == "%") {
    state.used_percent = true;
    return Value::symbol("%1");
  }
  if (name == "%&") {
    state.used_rest = true;
  } else if (auto index = parse_percent_index(name)) {
    // A %3 raises max_index to 3, so %1 and %2 become parameters even when unused. A %0 leaves the
    // count unchanged.
    state.max_index = std::max<size_t>(state.max_index, *index);
  }
  return value;
}

ValueVec rewrite_items(const ValueVec& items, AnonFnState& state) {
  auto builder = ValueVec().transient();
  for (const Value& item : items) builder.push_back(rewrite_anon_args(item, state));
  return std::move(builder).persistent();
}

}  // namespace

Value rewrite_anon_args(const Value& value, AnonFnState& state) {
  switch (value.kind()) {
    case ValueKind::Symbol:
      return rewrite_symbol(value, state);
    case ValueKind::List:
      return Value::list(List(rewrite_items(value.as_list().items(), state)));
    case ValueKind::Vector:
      return Value::vector(rewrite_items(value.as_vector(), state));
    case ValueKind::Map: {
      auto builder = ValueMap().transient();
      // Keys are rewritten as well as values, so a % used as a key is renamed too.
      value.as_map().for_each([&](const Value& k, const Value& v) {
        Value key = rewrite_anon_args(k, state);
        builder.assoc(std::move(key), rewrite_anon_args(v, state));
      });
      return Value::map(std::move(builder).persistent());
    }
    case ValueKind::Set: {
      auto builder = ValueSet().transient();
      value.as_set().for_each([&](const Value& m) { builder.insert(rewrite_anon_args(m, state)); });
      return Value::set(std::move(builder).persistent());
    }
    case ValueKind::Meta:
      // Only the inner form is rewritten; the span it wraps is kept.
      return Value::meta(rewrite_anon_args(value.meta_inner(), state), value.meta_span());
    case ValueKind::Nil:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Ratio:
    case ValueKind::Float:
    case ValueKind::String:
    case ValueKind::Keyword:
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Regex:
    case ValueKind::Effect:
    case ValueKind::Atom:
      // These kinds cannot contain symbols, so they are returned as they are.
      return value;
  }
  return value;
}

Result<Value, std::string> desugar_anon_fn(const ValueVec& body) {
  AnonFnState state;
  ValueVec rewritten = rewrite_items(body, state);
  // The limit is checked only after the whole body has been walked, so a too-large %N in any
  // nested form fails.
  if (state.max_index > kMaxAnonFnParams) {
    return fail(fmt::format("Anonymous fn parameter index above {}", kMaxAnonFnParams));
  }
  // Worked counts: % and %3 give [%1 %2 %3]; only % gives [%1]; only %& gives [& %&].
  size_t count = std::max<size_t>(state.max_index, state.used_percent ? 1 : 0);
  auto params = ValueVec().transient();
  for (size_t i = 1; i <= count; ++i) params.push_back(Value::symbol(fmt::format("%{}", i)));
  if (state.used_rest) {
    params.push_back(Value::symbol("&"));
    params.push_back(Value::symbol("%&"));
  }
  // The body forms become one list, so #(+ % 1) reads as (fn [%1] (+ %1 1)).
  Value parts[] = {Value::symbol("fn"), Value::vector(std::move(params).persistent()),
                   Value::list(List(std::move(rewritten)))};
  return Value::list_from_iter(parts);
}

}  // namespace lv
