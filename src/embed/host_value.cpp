// Equality, hashing and display text of host values.
#include "embed/host_value.hpp"

#include <bit>
#include <cstring>

#include "common/float_format.hpp"
#include "common/siphash.hpp"

namespace lv::embed {

// Only indices 5, 6, 7 and 13 hold text; for any other kind std::get<13> throws
// std::bad_variant_access, so callers must check the kind first.
const std::string& Value::text() const {
  // String, Keyword, Symbol and Opaque share the text layout; they differ by index only.
  switch (rep_.index()) {
    case 5: return *std::get<5>(rep_);
    case 6: return *std::get<6>(rep_);
    case 7: return *std::get<7>(rep_);
    default: return *std::get<13>(rep_);
  }
}

const ValueVec& Value::items() const {
  // Any kind other than List is read as a Vector, and std::get<9> throws std::bad_variant_access
  // for a value that is not a sequence.
  return kind() == Kind::List ? std::get<8>(rep_) : std::get<9>(rep_);
}

// ---- equality ---------------------------------------------------------------------------------

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first, so the same payload under two kinds is unequal: the String "a" never
  // equals the Keyword :a, nor the Int 1 the Float 1.0.
  if (a.kind() != b.kind()) return false;
  using K = Value::Kind;
  switch (a.kind()) {
    case K::Nil: return true;
    case K::Bool: return a.as_bool() == b.as_bool();
    case K::Int: return a.as_int() == b.as_int();
    // Bitwise, so equality agrees with hashing: NaN equals the same NaN, 0.0 differs from -0.0.
    case K::Float:
      return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    case K::Ratio: return a.as_ratio() == b.as_ratio();
    case K::String:
    case K::Keyword:
    case K::Symbol:
    case K::Opaque: return a.text() == b.text();
    case K::List:
    case K::Vector: return a.items() == b.items();
    case K::Map: return a.as_map() == b.as_map();
    case K::Set: return a.as_set() == b.as_set();
    // Regexes are equal when their pattern texts are, which matches the hash, since it also reads
    // only the pattern.
    case K::Regex: return a.as_regex().pattern() == b.as_regex().pattern();
  }
  // Reached only for a kind outside the enum.
  return false;
}

// ---- hashing ----------------------------------------------------------------------------------

namespace {

void write_text(ContentHasher& h, std::string_view text) {
  h.write(text.data(), text.size());
  // The 0xFF byte after the text marks where the text ends in the hashed stream.
  h.write_u8(0xFF);
}

}  // namespace

uint64_t Value::hash() const {
  ContentHasher h;
  // The kind number leads the stream, so the same payload under two kinds hashes apart, just as
  // equality keeps them apart.
  h.write_u32(static_cast<uint32_t>(kind()));
  switch (kind()) {
    case Kind::Nil: break;
    case Kind::Bool: h.write_u8(as_bool() ? 1 : 0); break;
    case Kind::Int: h.write_i64(as_int()); break;
    case Kind::Float: h.write_f64_bits(as_float()); break;
    case Kind::Ratio:
      h.write_i64(as_ratio().numer);
      h.write_i64(as_ratio().denom);
      break;
    case Kind::String:
    case Kind::Keyword:
    case Kind::Symbol:
    case Kind::Opaque: write_text(h, text()); break;
    case Kind::Regex: write_text(h, as_regex().pattern()); break;
    case Kind::List:
    case Kind::Vector:
      // Each item's own hash is fed in order, so [1 2] and [2 1] hash differently, and an empty
      // sequence hashes its kind alone.
      for (const Value& item : items()) h.write_u64(item.hash());
      break;
    // Entries are combined with xor so the hash does not depend on iteration order.
    case Kind::Map: {
      uint64_t combined = 0;
      as_map().for_each([&](const Value& k, const Value& v) {
        // Each entry is hashed on its own, key hash then value hash, so swapping the values of two
        // keys changes the result even though xor ignores entry order.
        ContentHasher entry;
        entry.write_u64(k.hash());
        entry.write_u64(v.hash());
        combined ^= entry.finish();
      });
      h.write_u64(combined);
      break;
    }
    case Kind::Set: {
      // Member hashes are xored directly; an empty set feeds 0, as an empty map does above.
      uint64_t combined = 0;
      as_set().for_each([&](const Value& m) { combined ^= m.hash(); });
      h.write_u64(combined);
      break;
    }
  }
  return h.finish();
}

// ---- display ----------------------------------------------------------------------------------

namespace {

template <class Items>
void append_joined(std::string& out, const Items& items, std::string_view sep, auto&& append_one) {
  // The separator goes only between items, never after the last: items 1, 2, 3 with " " give "1 2
  // 3", and no items give nothing.
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    first = false;
    append_one(item);
  }
}

}  // namespace

void Value::append_display(std::string& out) const {
  switch (kind()) {
    case Kind::Nil: out += "nil"; break;
    case Kind::Bool: out += as_bool() ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(as_int()); break;
    case Kind::Float: out += format_float_display(as_float()); break;
    case Kind::Ratio:
      out += std::to_string(as_ratio().numer);
      out += '/';
      out += std::to_string(as_ratio().denom);
      break;
    // The text goes between the quotes as stored, without escaping.
    case Kind::String: out += '"'; out += text(); out += '"'; break;
    case Kind::Keyword: out += ':'; out += text(); break;
    case Kind::Symbol: out += text(); break;
    case Kind::List:
    case Kind::Vector: {
      const bool list = kind() == Kind::List;
      out += list ? '(' : '[';
      append_joined(out, items(), " ", [&](const Value& v) { v.append_display(out); });
      out += list ? ')' : ']';
      break;
    }
    case Kind::Map: {
      out += '{';
      bool first = true;
      // Entries are separated by ", " and each key from its value by a space, e.g. {:a 1, :b 2},
      // in the order for_each visits them.
      as_map().for_each([&](const Value& k, const Value& v) {
        if (!first) out += ", ";
        first = false;
        k.append_display(out);
        out += ' ';
        v.append_display(out);
      });
      out += '}';
      break;
    }
    case Kind::Set:
      out += "#{";
      append_joined(out, as_set(), " ", [&](const Value& v) { v.append_display(out); });
      out += '}';
      break;
    // Regexes show as #"pattern" and opaque values as #<description>, e.g. #<closure>.
    case Kind::Regex: out += "#\""; out += as_regex().pattern(); out += '"'; break;
    case Kind::Opaque: out += "#<"; out += text(); out += '>'; break;
  }
}

// Nested collections append into this one string through append_display rather than each returning
// its own.
std::string Value::display() const {
  std::string out;
  append_display(out);
  return out;
}

}  // namespace lv::embed
