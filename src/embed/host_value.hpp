// The host value: a self-contained, immutable, reference-counted value that crosses between the
// language and a host program. It owns all its parts, so it stays valid whatever the VM does next.
// The variant order is fixed (it is the value's kind number and feeds its hash).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "collections/champ.hpp"
#include "collections/pvec.hpp"
#include "common/regex.hpp"

namespace lv::embed {

class Value;

struct ValueHash {
  uint64_t operator()(const Value& v) const;
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const;
};

using ValueVec = PVec<Value>;
using ValueMap = ChampMap<Value, Value, ValueHash, ValueEq>;
using ValueSet = ChampSet<Value, ValueHash, ValueEq>;
using SharedText = std::shared_ptr<const std::string>;

class Value {
 public:
  enum class Kind : uint8_t {
    Nil, Bool, Int, Float, Ratio, String, Keyword, Symbol, List, Vector, Map, Set, Regex, Opaque
  };
  struct Ratio {
    int64_t numer, denom;
    bool operator==(const Ratio&) const = default;
  };

  Value() = default;  // nil
  static Value nil() { return Value(); }
  static Value boolean(bool b) { return Value(Rep(std::in_place_index<1>, b)); }
  static Value integer(int64_t i) { return Value(Rep(std::in_place_index<2>, i)); }
  static Value floating(double d) { return Value(Rep(std::in_place_index<3>, d)); }
  static Value ratio(int64_t numer, int64_t denom) {
    return Value(Rep(std::in_place_index<4>, Ratio{numer, denom}));
  }
  static Value string(std::string text) { return Value(Rep(std::in_place_index<5>, share(std::move(text)))); }
  static Value keyword(std::string text) { return Value(Rep(std::in_place_index<6>, share(std::move(text)))); }
  static Value symbol(std::string text) { return Value(Rep(std::in_place_index<7>, share(std::move(text)))); }
  static Value list(ValueVec items) { return Value(Rep(std::in_place_index<8>, std::move(items))); }
  static Value vector(ValueVec items) { return Value(Rep(std::in_place_index<9>, std::move(items))); }
  static Value map(ValueMap entries) { return Value(Rep(std::in_place_index<10>, std::move(entries))); }
  static Value set(ValueSet members) { return Value(Rep(std::in_place_index<11>, std::move(members))); }
  static Value regex(std::shared_ptr<const lv::Regex> re) {
    return Value(Rep(std::in_place_index<12>, std::move(re)));
  }
  static Value opaque(std::string description) {
    return Value(Rep(std::in_place_index<13>, share(std::move(description))));
  }

  Kind kind() const noexcept { return static_cast<Kind>(rep_.index()); }
  bool as_bool() const { return std::get<1>(rep_); }
  int64_t as_int() const { return std::get<2>(rep_); }
  double as_float() const { return std::get<3>(rep_); }
  Ratio as_ratio() const { return std::get<4>(rep_); }
  // The text of a String, Keyword, Symbol or Opaque value.
  const std::string& text() const;
  // The elements of a List or Vector.
  const ValueVec& items() const;
  const ValueMap& as_map() const { return std::get<10>(rep_); }
  const ValueSet& as_set() const { return std::get<11>(rep_); }
  const lv::Regex& as_regex() const { return *std::get<12>(rep_); }
  const std::shared_ptr<const lv::Regex>& regex_ptr() const { return std::get<12>(rep_); }

  friend bool operator==(const Value& a, const Value& b);
  uint64_t hash() const;
  // The one-line display text used by agent text output.
  std::string display() const;

 private:
  // Index order is the kind order above; String, Keyword, Symbol and Opaque share a layout, so
  // they are distinguished by index only.
  using Rep = std::variant<std::monostate, bool, int64_t, double, Ratio, SharedText, SharedText,
                           SharedText, ValueVec, ValueVec, ValueMap, ValueSet,
                           std::shared_ptr<const lv::Regex>, SharedText>;
  explicit Value(Rep rep) : rep_(std::move(rep)) {}
  static SharedText share(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
  }
  void append_display(std::string& out) const;

  Rep rep_;
};

inline uint64_t ValueHash::operator()(const Value& v) const { return v.hash(); }
inline bool ValueEq::operator()(const Value& a, const Value& b) const { return a == b; }

}  // namespace lv::embed
