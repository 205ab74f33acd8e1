// Small tests of a form's shape shared by the form compilers. Each looks through Meta wrappers,
// so a form read with spans and one built by a macro answer alike.
#pragma once

#include <string_view>

#include "reader/value.hpp"

namespace lv {

// The symbol `v` is, or null.
inline const Symbol* as_symbol(const Value& v) {
  const Value& form = v.unwrap_meta();
  return form.kind() == ValueKind::Symbol ? &form.as_symbol() : nullptr;
}

// The symbol `v` is when it has no namespace, or null.
inline const Symbol* as_plain_symbol(const Value& v) {
  const Symbol* symbol = as_symbol(v);
  return symbol && !symbol->ns ? symbol : nullptr;
}

inline bool is_plain_symbol(const Value& v, std::string_view name) {
  const Symbol* symbol = as_plain_symbol(v);
  return symbol && *symbol->name == name;
}

inline bool is_plain_keyword(const Value& v, std::string_view name) {
  const Value& form = v.unwrap_meta();
  return form.kind() == ValueKind::Keyword && !form.as_keyword().ns &&
         *form.as_keyword().name == name;
}

// The items of a list form, or null when `v` is not a list.
inline const ValueVec* list_items(const Value& v) {
  const Value& form = v.unwrap_meta();
  return form.kind() == ValueKind::List ? &form.as_list().items() : nullptr;
}

}  // namespace lv
