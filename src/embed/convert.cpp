// Reader value -> host value.
#include "embed/convert.hpp"

namespace lv::embed {

// Recurses into every element, map key, map value and set member, and calls unwrap_meta at each
// level, so metadata wrappers are dropped all the way down, not only at the top.
Value from_ast(const lv::Value& wrapped) {
  const lv::Value& value = wrapped.unwrap_meta();
  switch (value.kind()) {
    case ValueKind::Nil: return Value::nil();
    case ValueKind::Bool: return Value::boolean(value.as_bool());
    case ValueKind::Int: return Value::integer(value.as_int());
    case ValueKind::Ratio: return Value::ratio(value.as_ratio().numer, value.as_ratio().denom);
    case ValueKind::Float: return Value::floating(value.as_float());
    case ValueKind::String: return Value::string(value.as_string());
    case ValueKind::Symbol: return Value::symbol(value.as_symbol().full_text());
    case ValueKind::Keyword: return Value::keyword(value.as_keyword().full_text());
    case ValueKind::List:
    // Lists and vectors share one loop: the items are read from whichever the value is, converted
    // into a transient host vector, and the kind is tested again to build a list or a vector; [1
    // (2)] becomes a vector holding 1 and a list holding 2.
    case ValueKind::Vector: {
      const lv::ValueVec& source =
          value.kind() == ValueKind::List ? value.as_list().items() : value.as_vector();
      auto items = ValueVec().transient();
      for (const lv::Value& item : source) items.push_back(from_ast(item));
      return value.kind() == ValueKind::List ? Value::list(std::move(items).persistent())
                                             : Value::vector(std::move(items).persistent());
    }
    case ValueKind::Map: {
      auto entries = ValueMap().transient();
      value.as_map().for_each([&](const lv::Value& k, const lv::Value& v) {
        entries.assoc(from_ast(k), from_ast(v));
      });
      return Value::map(std::move(entries).persistent());
    }
    case ValueKind::Set: {
      auto members = ValueSet().transient();
      value.as_set().for_each([&](const lv::Value& m) { members.insert(from_ast(m)); });
      return Value::set(std::move(members).persistent());
    }
    case ValueKind::Regex: return Value::regex(value.as_regex());
    // These runtime kinds become an opaque value that keeps only the type name, so a host can tell
    // what it was but gets nothing it can use.
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom: return Value::opaque(std::string(value.type_name()));
    case ValueKind::Meta: break;  // unwrapped above
  }
  // Reached only when a case breaks out of the switch, as Meta does.
  return Value::nil();
}

}  // namespace lv::embed
