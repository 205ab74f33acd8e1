/*
 * Takes vector and map binding patterns apart without compiling them, checking only their shape.
 * parse_vector_pattern reads items left to right: positional patterns until an &, whose next item
 * is the rest pattern, with :as accepted anywhere. parse_map_pattern sorts each entry by its key
 * into name lists, :or defaults, :as or explicit pairs. Every failure is an InvalidSyntax error at
 * the offending element's span when it carries one, else at the whole pattern's span. The parts
 * point into the given forms, so those forms must outlive them.
 */
#include "compiler/pattern_syntax.hpp"

namespace lv {

namespace {

// An InvalidSyntax error at `element`'s own span when it has one, else at `fallback`.
CompileError error_at(const Value* element, const std::optional<Span>& fallback,
                      std::string message) {
  std::optional<Span> at = fallback;
  // Only a Meta-wrapped element carries its own span; a bare element falls back to the pattern's
  // span.
  if (element && element->kind() == ValueKind::Meta) at = element->meta_span();
  return CompileError::invalid_syntax(std::move(message)).with_span(at);
}

// The symbols of a :keys, :strs or :syms vector.
Result<std::vector<const Value*>, CompileError> symbol_names(const Value& form,
                                                             const std::optional<Span>& span) {
  const Value& v = form.unwrap_meta();
  if (v.kind() != ValueKind::Vector) return fail(error_at(&form, span, "expected vector of symbols"));
  std::vector<const Value*> names;
  for (const Value& element : v.as_vector()) {
    const Value& name = element.unwrap_meta();
    // A namespaced symbol such as a/b is rejected, so only simple names reach the callers.
    if (name.kind() != ValueKind::Symbol || name.as_symbol().ns) {
      return fail(error_at(&element, span, "expected symbol in binding list"));
    }
    // The element is kept with its metadata, so later errors can still point at its span.
    names.push_back(&element);
  }
  return names;
}

}  // namespace

Result<VectorPatternParts, CompileError> parse_vector_pattern(const ValueVec& items,
                                                              const std::optional<Span>& span) {
  VectorPatternParts parts;
  bool rest_seen = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& element = items[i];
    if (is_plain_symbol(element, "&")) {
      if (rest_seen) return fail(error_at(&element, span, "multiple & in pattern"));
      if (i + 1 >= items.size()) return fail(error_at(&element, span, "expected pattern after &"));
      // The index is advanced past the rest pattern: [a & r :as m] gives positional a, rest r,
      // then :as m.
      parts.rest = &items[++i];
      rest_seen = true;
    } else if (is_plain_keyword(element, "as")) {
      if (i + 1 >= items.size()) return fail(error_at(&element, span, "expected symbol after :as"));
      const Value& name = items[++i];
      if (name.unwrap_meta().kind() != ValueKind::Symbol) {
        return fail(error_at(&name, span, "expected symbol after :as"));
      }
      parts.as = &name;  // a later :as replaces an earlier one
    } else if (rest_seen) {
      // Only :as may follow the rest pattern: [a & r b] fails at b.
      return fail(error_at(&element, span, "only :as allowed after rest parameter"));
    } else {
      parts.positional.push_back(&element);
    }
  }
  return parts;
}

Result<MapPatternParts, CompileError> parse_map_pattern(const ValueMap& map,
                                                        const std::optional<Span>& span) {
  MapPatternParts parts;
  for (const auto& entry : map) {
    const Value& key = entry.key;
    const Value& value = entry.value;
    if (is_plain_keyword(key, "keys")) {
      parts.keys = LV_TRY(symbol_names(value, span));
    } else if (is_plain_keyword(key, "strs")) {
      parts.strs = LV_TRY(symbol_names(value, span));
    } else if (is_plain_keyword(key, "syms")) {
      parts.syms = LV_TRY(symbol_names(value, span));
    } else if (is_plain_keyword(key, "or")) {
      if (value.unwrap_meta().kind() != ValueKind::Map) {
        return fail(error_at(&value, span, "expected map after :or"));
      }
      for (const auto& fallback : value.unwrap_meta().as_map()) {
        parts.defaults.emplace_back(&fallback.key, &fallback.value);
      }
    } else if (is_plain_keyword(key, "as")) {
      if (value.unwrap_meta().kind() != ValueKind::Symbol) {
        return fail(error_at(&value, span, "expected symbol after :as"));
      }
      parts.as = &value;
    } else {
      // The entry's key is the pattern and its value the lookup key, so {x :k} gives the pair (x,
      // :k); an unrecognised keyword key lands here too.
      parts.pairs.emplace_back(&key, &value);
    }
  }
  return parts;
}

}  // namespace lv
