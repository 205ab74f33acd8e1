// Reader-level values: the immutable tree the reader builds, macros receive and return, and host
// values are made from. A Value is 16 bytes: a kind tag plus either an inline scalar (nil, bool,
// int, float) or one pointer to a reference-counted box that is never mutated once built (an
// Atom's cell excepted), so copies share payloads. Counts are not atomic: values stay on the
// thread of the engine that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collections/champ.hpp"
#include "collections/pvec.hpp"

namespace lv {

class Regex;
class Value;
class List;

// Shared immutable text; a null Text stands for "absent" where a name is optional.
using Text = std::shared_ptr<const std::string>;
Text make_text(std::string_view text);

struct ValueHash {
  uint64_t operator()(const Value& v) const;
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const;
};
struct TextHash {
  uint64_t operator()(const Text& t) const;
};
struct TextEq {
  bool operator()(const Text& a, const Text& b) const;
};

using ValueVec = PVec<Value>;
using ValueMap = ChampMap<Value, Value, ValueHash, ValueEq>;
using ValueSet = ChampSet<Value, ValueHash, ValueEq>;

// A source range. Offsets are bytes; line and col (in characters) are zero-based and describe
// `start`. source_id is an interned source name, copied around and never interpreted here.
struct Span {
  size_t start = 0, end = 0, line = 0, col = 0;
  std::optional<uint32_t> source_id;
  friend bool operator==(const Span&, const Span&) = default;
};

// Symbols and keywords are not interned at this level: equal texts make equal names.
struct Symbol {
  Text name;
  Text ns;                        // nullptr: no namespace
  std::string full_text() const;  // "ns/name" or "name"
  friend bool operator==(const Symbol& a, const Symbol& b);
};
struct Keyword {
  Text name;
  Text ns;
  std::string full_text() const;
  friend bool operator==(const Keyword& a, const Keyword& b);
};

using EffectId = uint64_t;

struct OpSignature {
  Text name;
  std::vector<Text> params;
};
using OpMap = ChampMap<Text, OpSignature, TextHash, TextEq>;

struct Ratio {
  int64_t numer, denom;
  friend bool operator==(const Ratio&, const Ratio&) = default;
};

// Declaration order is the variant number that hashing feeds in.
enum class ValueKind : uint8_t {
  Nil,
  Bool,
  Int,
  Ratio,
  Float,
  String,
  Symbol,
  Keyword,
  List,
  Vector,
  Map,
  Set,
  NativeFn,
  Meta,
  Optic,
  Regex,
  Effect,
  Atom,
};

namespace detail {
// Header of every boxed payload. `kind` lets a dying box be destroyed without its Value;
// `name_owns_box` marks a symbol or keyword box that shares one allocation with its name text.
struct Box {
  uint32_t refs = 1;
  ValueKind kind;
  bool name_owns_box = false;
  explicit Box(ValueKind k) noexcept : kind(k) {}
};
void destroy_box(Box* box) noexcept;
[[noreturn]] void kind_mismatch(ValueKind expected, ValueKind actual) noexcept;
}  // namespace detail

class Value {
 public:
  Value() noexcept = default;  // nil
  Value(const Value& other) noexcept : kind_(other.kind_), payload_(other.payload_) { retain(); }
  Value(Value&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
    other.kind_ = ValueKind::Nil;
  }
  Value& operator=(const Value& other) noexcept {
    Value copy(other);
    swap(copy);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    Value taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Value() { release(); }

  ValueKind kind() const noexcept { return kind_; }

  // ---- construction ----
  static Value nil() noexcept { return Value(); }
  static Value boolean(bool b) noexcept;
  static Value integer(int64_t i) noexcept;
  static Value ratio(int64_t numer, int64_t denom);  // stored as given, not normalised
  static Value floating(double f) noexcept;
  static Value string(std::string text);
  static Value symbol(std::string name);  // no namespace
  static Value symbol(Symbol sym);
  static Value keyword(Keyword kw);
  // The same from texts, with the name stored in the value's own allocation (the reader's way:
  // one allocation instead of two per name). `ns` may be null.
  static Value symbol(std::string_view name, Text ns);
  static Value keyword(std::string_view name, Text ns);
  static Value list(List list);
  template <class Range>
  static Value list_from_iter(Range&& items);
  static Value vector(ValueVec items);
  static Value map(ValueMap entries);
  static Value set(ValueSet members);
  static Value meta(Value inner, Span span);
  static Value regex(std::shared_ptr<const Regex> re);
  static Value native_fn(std::string name);
  // An optic is opaque here: equal only to itself (the identity of `description`).
  static Value optic(std::shared_ptr<const void> description);
  static Value effect(EffectId id, Text name, OpMap ops);  // name may be null
  static Value atom(Value initial);                        // a fresh cell: equal only to itself

  // ---- access: each requires the matching kind; Meta is not looked through (unwrap_meta
  // first). A mismatch is a caller bug and stops the process with a message, never a bad read.
  bool as_bool() const noexcept;
  int64_t as_int() const noexcept;
  Ratio as_ratio() const noexcept;
  double as_float() const noexcept;
  const std::string& as_string() const noexcept;
  const Symbol& as_symbol() const noexcept;
  const Keyword& as_keyword() const noexcept;
  const List& as_list() const noexcept;
  const ValueVec& as_vector() const noexcept;
  const ValueMap& as_map() const noexcept;
  const ValueSet& as_set() const noexcept;
  const Value& meta_inner() const noexcept;
  const Span& meta_span() const noexcept;
  const std::shared_ptr<const Regex>& as_regex() const noexcept;
  std::string_view native_name() const noexcept;
  const std::shared_ptr<const void>& optic_description() const noexcept;
  EffectId effect_id() const noexcept;
  const Text& effect_name() const noexcept;
  const OpMap& effect_ops() const noexcept;
  Value atom_load() const noexcept;
  void atom_store(Value v) const noexcept;     // the one mutation: atoms are cells
  const void* atom_identity() const noexcept;  // the cell's address

  const Value& unwrap_meta() const noexcept;  // strips every Meta layer
  // The fixed lower-case name of the kind ("int", "native-fn", ...); Meta reports its inner
  // value's.
  std::string_view type_name() const noexcept;

  friend bool operator==(const Value& a, const Value& b);

  void swap(Value& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(payload_, other.payload_);
  }

 private:
  static constexpr bool is_boxed(ValueKind k) noexcept {
    return k == ValueKind::Ratio || k >= ValueKind::String;
  }
  template <ValueKind K, class... Args>
  static Value boxed(Args&&... args);
  template <ValueKind K>
  static Value named(std::string_view name, Text ns);
  template <ValueKind K>
  const auto& payload() const noexcept;

  void retain() const noexcept {
    if (is_boxed(kind_)) ++payload_.box->refs;
  }
  void release() noexcept {
    if (is_boxed(kind_) && --payload_.box->refs == 0) detail::destroy_box(payload_.box);
  }
  void expect(ValueKind k) const noexcept {
    if (kind_ != k) [[unlikely]]
      detail::kind_mismatch(k, kind_);
  }

  ValueKind kind_ = ValueKind::Nil;
  union Payload {
    bool b;
    int64_t i;
    double f;
    detail::Box* box;
  } payload_{.i = 0};
};
// 16 bytes rather than 24 with the ratio inline: ratios are rare, and the larger Value made
// reading 10 MB of nested data 5-15% slower (every element slot and Meta box grows).
static_assert(sizeof(Value) == 16, "a Value is a tag and one word");

// The value-model hash (SipHash-1-3, zero keys); consistent with ==.
uint64_t hash_value(const Value& v);

// A list is a vector under another name: indexed access and the same structure sharing.
// rest() and args_vec() copy the tail (O(n)); the forms they are used on are short.
class List {
 public:
  List() = default;
  explicit List(ValueVec items) noexcept : items_(std::move(items)) {}
  const ValueVec& items() const noexcept { return items_; }
  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  List rest() const;                    // everything after the first; empty for 0 or 1 elements
  std::vector<Value> args_vec() const;  // the same as a plain array

 private:
  ValueVec items_;
};

// ---- boxes: one payload type per boxed kind ----
struct MetaPayload {
  Value inner;
  Span span;
};
struct EffectPayload {
  EffectId id;
  Text name;
  OpMap ops;
};

namespace detail {
template <ValueKind K>
struct PayloadOf;
template <>
struct PayloadOf<ValueKind::Ratio> {
  using type = Ratio;
};
template <>
struct PayloadOf<ValueKind::String> {
  using type = std::string;
};
template <>
struct PayloadOf<ValueKind::Symbol> {
  using type = Symbol;
};
template <>
struct PayloadOf<ValueKind::Keyword> {
  using type = Keyword;
};
template <>
struct PayloadOf<ValueKind::List> {
  using type = List;
};
template <>
struct PayloadOf<ValueKind::Vector> {
  using type = ValueVec;
};
template <>
struct PayloadOf<ValueKind::Map> {
  using type = ValueMap;
};
template <>
struct PayloadOf<ValueKind::Set> {
  using type = ValueSet;
};
template <>
struct PayloadOf<ValueKind::NativeFn> {
  using type = std::string;
};
template <>
struct PayloadOf<ValueKind::Meta> {
  using type = MetaPayload;
};
template <>
struct PayloadOf<ValueKind::Optic> {
  using type = std::shared_ptr<const void>;
};
template <>
struct PayloadOf<ValueKind::Regex> {
  using type = std::shared_ptr<const Regex>;
};
template <>
struct PayloadOf<ValueKind::Effect> {
  using type = EffectPayload;
};
template <>
struct PayloadOf<ValueKind::Atom> {
  using type = Value;
};

template <ValueKind K>
struct BoxOf : Box {
  typename PayloadOf<K>::type payload;
  template <class... Args>
  explicit BoxOf(Args&&... args) : Box(K), payload{std::forward<Args>(args)...} {}
};
}  // namespace detail

template <ValueKind K, class... Args>
Value Value::boxed(Args&&... args) {
  Value v;
  v.payload_.box = new detail::BoxOf<K>(std::forward<Args>(args)...);
  v.kind_ = K;
  return v;
}

template <ValueKind K>
const auto& Value::payload() const noexcept {
  expect(K);
  return static_cast<const detail::BoxOf<K>*>(payload_.box)->payload;
}

template <class Range>
Value Value::list_from_iter(Range&& items) {
  auto builder = ValueVec().transient();
  for (auto&& item : items) builder.push_back(Value(item));
  return list(List(std::move(builder).persistent()));
}

// ---- inline accessors (the hot ones) ----
inline Value Value::boolean(bool b) noexcept {
  Value v;
  v.kind_ = ValueKind::Bool;
  v.payload_.b = b;
  return v;
}
inline Value Value::integer(int64_t i) noexcept {
  Value v;
  v.kind_ = ValueKind::Int;
  v.payload_.i = i;
  return v;
}
inline Value Value::floating(double f) noexcept {
  Value v;
  v.kind_ = ValueKind::Float;
  v.payload_.f = f;
  return v;
}
inline bool Value::as_bool() const noexcept {
  expect(ValueKind::Bool);
  return payload_.b;
}
inline int64_t Value::as_int() const noexcept {
  expect(ValueKind::Int);
  return payload_.i;
}
inline double Value::as_float() const noexcept {
  expect(ValueKind::Float);
  return payload_.f;
}
inline Ratio Value::as_ratio() const noexcept { return payload<ValueKind::Ratio>(); }
inline const std::string& Value::as_string() const noexcept { return payload<ValueKind::String>(); }
inline const Symbol& Value::as_symbol() const noexcept { return payload<ValueKind::Symbol>(); }
inline const Keyword& Value::as_keyword() const noexcept { return payload<ValueKind::Keyword>(); }
inline const List& Value::as_list() const noexcept { return payload<ValueKind::List>(); }
inline const ValueVec& Value::as_vector() const noexcept { return payload<ValueKind::Vector>(); }
inline const ValueMap& Value::as_map() const noexcept { return payload<ValueKind::Map>(); }
inline const ValueSet& Value::as_set() const noexcept { return payload<ValueKind::Set>(); }
inline const Value& Value::meta_inner() const noexcept { return payload<ValueKind::Meta>().inner; }
inline const Span& Value::meta_span() const noexcept { return payload<ValueKind::Meta>().span; }
inline const std::shared_ptr<const Regex>& Value::as_regex() const noexcept {
  return payload<ValueKind::Regex>();
}
inline const Value& Value::unwrap_meta() const noexcept {
  const Value* v = this;
  while (v->kind_ == ValueKind::Meta) v = &v->meta_inner();
  return *v;
}

}  // namespace lv
