// Reader values: equality and hashing edge cases (Meta transparency, numeric kinds, list vs
// vector, order independence, namespaces), payload sharing, type names, list helpers, and
// destruction of trees far deeper than any native stack could recurse through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/regex.hpp"
#include "common/siphash.hpp"
#include "reader/value.hpp"

namespace lv {
namespace {

Value i(int64_t x) { return Value::integer(x); }
Value sym(std::string name) { return Value::symbol(std::move(name)); }
Value qsym(std::string ns, std::string name) {
  return Value::symbol(Symbol{make_text(name), make_text(ns)});
}
Value kw(std::string name) { return Value::keyword(Keyword{make_text(name), nullptr}); }
Value list(std::vector<Value> items) { return Value::list_from_iter(items); }
Value vec(std::vector<Value> items) {
  auto b = ValueVec().transient();
  for (auto& v : items) b.push_back(v);
  return Value::vector(std::move(b).persistent());
}
Value map(std::vector<std::pair<Value, Value>> entries) {
  auto b = ValueMap().transient();
  for (auto& [k, v] : entries) b.assoc(k, v);
  return Value::map(std::move(b).persistent());
}
Value set(std::vector<Value> members) {
  auto b = ValueSet().transient();
  for (auto& m : members) b.insert(m);
  return Value::set(std::move(b).persistent());
}
// Wraps v in a Meta node whose span starts at start and, as the accessor test checks, has source
// id 3. Callers pass different starts so that two wraps of the same value differ only in their
// span.
Value wrap(Value v, size_t start) {
  return Value::meta(std::move(v), Span{start, start + 1, 0, start, 3});
}
// Sets payload in the low bits of a quiet NaN, so payloads 1 and 2 give NaNs with different bits.
// The cases expect float equality to follow those bits: equal bits are equal, payloads 1 and 2 are
// not.
Value nan_with_payload(uint64_t payload) {
  return Value::floating(std::bit_cast<double>(0x7ff8000000000000ULL | payload));
}

// One row of the table: what labels a failure, and equal is the expected result of a == b in both
// directions.
struct EqualityCase {
  const char* what;
  Value a, b;
  bool equal;
};

TEST(ValueEquality, EdgeCases) {
  // Two separate compilations of one pattern, so "regex by pattern" compares two distinct objects.
  auto re1 = *Regex::compile("a+");
  auto re2 = *Regex::compile("a+");
  // Both optic values in "optic by identity" hold this one pointer. A second make_shared<int>(1)
  // has the same contents but is a different object, and it must compare unequal.
  auto optic_desc = std::make_shared<int>(1);
  const std::vector<EqualityCase> cases = {
      {"meta is transparent", wrap(wrap(i(1), 0), 4), i(1), true},
      {"spans never matter", wrap(i(1), 0), wrap(i(1), 9), true},
      {"int vs float", i(1), Value::floating(1.0), false},
      {"int vs ratio", i(1), Value::ratio(1, 1), false},
      {"float vs ratio", Value::floating(1.0), Value::ratio(1, 1), false},
      {"ratios are not normalised", Value::ratio(2, 4), Value::ratio(1, 2), false},
      {"zero signs differ", Value::floating(0.0), Value::floating(-0.0), false},
      {"nan equals the same bits", nan_with_payload(1), nan_with_payload(1), true},
      {"nan payloads differ", nan_with_payload(1), nan_with_payload(2), false},
      {"list vs vector", list({i(1), i(2)}), vec({i(1), i(2)}), false},
      {"lists compare elements through meta", list({wrap(i(1), 0)}), list({i(1)}), true},
      {"vector length", vec({i(1)}), vec({i(1), i(1)}), false},
      {"map order", map({{kw("a"), i(1)}, {kw("b"), i(2)}}),
       map({{kw("b"), i(2)}, {kw("a"), i(1)}}), true},
      {"map values", map({{kw("a"), i(1)}}), map({{kw("a"), i(2)}}), false},
      {"set order", set({i(1), i(2), i(3)}), set({i(3), i(1), i(2)}), true},
      {"namespace vs slash in name", qsym("a", "b"), sym("a/b"), false},
      {"same namespace", qsym("a", "b"), qsym("a", "b"), true},
      {"empty namespace is a namespace", Value::symbol(Symbol{make_text("b"), make_text("")}),
       sym("b"), false},
      {"symbol vs keyword", sym("a"), kw("a"), false},
      {"string vs symbol", Value::string("a"), sym("a"), false},
      {"nil vs false", Value::nil(), Value::boolean(false), false},
      {"regex by pattern", Value::regex(re1), Value::regex(re2), true},
      {"native fn by name", Value::native_fn("inc"), Value::native_fn("inc"), true},
      {"effect by id only", Value::effect(7, make_text("log"), {}), Value::effect(7, nullptr, {}),
       true},
      {"effect ids", Value::effect(7, nullptr, {}), Value::effect(8, nullptr, {}), false},
      {"optic by identity", Value::optic(optic_desc), Value::optic(optic_desc), true},
      {"distinct optics", Value::optic(optic_desc), Value::optic(std::make_shared<int>(1)), false},
      {"distinct atoms", Value::atom(i(1)), Value::atom(i(1)), false},
  };
  // Each case is checked both ways round to catch an asymmetric operator==.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what << " (swapped)";
    // Hashes are compared only for equal pairs: equal values must hash alike, while unequal values
    // may legitimately collide.
    if (c.equal) {
      EXPECT_EQ(hash_value(c.a), hash_value(c.b)) << c.what;
    }
  }
}

// Copies of an atom share one cell. A store through the copy is visible through the original. This
// differs from "distinct atoms" above, where two separately made atoms with equal contents are
// unequal.
TEST(ValueEquality, AtomIsEqualToItselfAndSharesItsCell) {
  Value a = Value::atom(i(1));
  Value copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_EQ(hash_value(a), hash_value(copy));
  copy.atom_store(i(2));
  EXPECT_EQ(a.atom_load(), i(2));
}

// Hashing cannot guarantee distinct hashes for unequal values. These specific pairs, which
// equality tells apart, are expected to hash differently.
TEST(ValueHash, DistinguishesWhatEqualityDistinguishes) {
  const std::vector<std::pair<Value, Value>> pairs = {
      {i(1), Value::floating(1.0)},
      {list({i(1)}), vec({i(1)})},
      {qsym("a", "b"), sym("a/b")},
      // The 0xFF terminator frames texts: ("ab" "c") and ("a" "bc") must not collide.
      {list({Value::string("ab"), Value::string("c")}),
       list({Value::string("a"), Value::string("bc")})},
      {map({{i(1), i(2)}}), map({{i(2), i(1)}})},
      {set({i(1), i(2)}), set({i(1), i(3)})},
  };
  for (const auto& [a, b] : pairs) EXPECT_NE(hash_value(a), hash_value(b));
}

// The byte layout is shared with the other content hashes: the variant number as 32 bits, then
// the payload, texts ending in 0xFF.
TEST(ValueHash, FeedsTheDocumentedBytes) {
  // An int hashes as variant number 2 followed by its 64-bit value, here -5.
  ContentHasher int_hash;
  int_hash.write_u32(2);
  int_hash.write_i64(-5);
  EXPECT_EQ(hash_value(i(-5)), int_hash.finish());

  ContentHasher sym_hash;
  // A qualified symbol is variant 6, then a 1 byte, then the namespace "a" and the name "b", each
  // followed by 0xFF.
  sym_hash.write_u32(6);
  sym_hash.write_u8(1);
  sym_hash.write("a", 1);
  sym_hash.write_u8(0xFF);
  sym_hash.write("b", 1);
  sym_hash.write_u8(0xFF);
  EXPECT_EQ(hash_value(qsym("a", "b")), sym_hash.finish());

  // A set hashes as variant 11 followed by each member's own finished hash written as a u64. With
  // one member, the order members are combined in has no effect.
  ContentHasher element;
  element.write_u32(2);
  element.write_i64(1);
  ContentHasher set_hash;
  set_hash.write_u32(11);
  set_hash.write_u64(element.finish());
  EXPECT_EQ(hash_value(set({i(1)})), set_hash.finish());
}

// type_name looks through every Meta layer, so the doubly wrapped keyword reports "keyword". An
// optic with a null descriptor still reports "optic".
TEST(ValueTypeName, EveryKind) {
  const std::vector<std::pair<Value, std::string_view>> cases = {
      {Value::nil(), "nil"},
      {Value::boolean(true), "bool"},
      {i(1), "int"},
      {Value::ratio(1, 2), "ratio"},
      {Value::floating(1.5), "float"},
      {Value::string("s"), "string"},
      {sym("s"), "symbol"},
      {kw("k"), "keyword"},
      {list({}), "list"},
      {vec({}), "vector"},
      {map({}), "map"},
      {set({}), "set"},
      {Value::native_fn("f"), "native-fn"},
      {wrap(wrap(kw("k"), 0), 1), "keyword"},
      {Value::optic(nullptr), "optic"},
      {Value::regex(*Regex::compile("x")), "regex"},
      {Value::effect(1, nullptr, {}), "effect"},
      {Value::atom(Value::nil()), "atom"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(v.type_name(), name);
}

TEST(ValueAccess, PayloadsRoundTrip) {
  // A ratio built from the int64 minimum comes back unchanged, with no normalisation or negation.
  EXPECT_EQ(Value::ratio(std::numeric_limits<int64_t>::min(), 3).as_ratio(),
            (Ratio{std::numeric_limits<int64_t>::min(), 3}));
  // full_text joins namespace and name with "/". Without a namespace, it is the bare name.
  EXPECT_EQ(qsym("ns", "n").as_symbol().full_text(), "ns/n");
  EXPECT_EQ(kw("n").as_keyword().full_text(), "n");
  Value m = wrap(i(4), 2);
  EXPECT_EQ(m.kind(), ValueKind::Meta);
  EXPECT_EQ(m.meta_inner().as_int(), 4);
  EXPECT_EQ(m.meta_span().start, 2u);
  EXPECT_EQ(m.meta_span().source_id, 3u);
  // unwrap_meta strips all layers, not just the outermost one.
  EXPECT_EQ(wrap(wrap(i(4), 0), 1).unwrap_meta().kind(), ValueKind::Int);
  EXPECT_EQ(Value::native_fn("inc").native_name(), "inc");
  EXPECT_EQ(*Value::effect(9, make_text("log"), {}).effect_name(), "log");
}

// Copying a string value shares its text buffer. Moving leaves the source as Nil. Self-assignment
// through an alias keeps the 100-byte text intact.
TEST(ValueAccess, CopiesShareAndMovesEmpty) {
  Value s = Value::string(std::string(100, 'x'));
  Value copy = s;
  EXPECT_EQ(&copy.as_string(), &s.as_string());  // the text is shared, not copied
  Value moved = std::move(s);
  EXPECT_EQ(s.kind(), ValueKind::Nil);  // NOLINT(bugprone-use-after-move): documented state
  const Value& alias = copy;
  copy = alias;  // self-assignment must not free the shared text first
  EXPECT_EQ(copy.as_string().size(), 100u);
}

// Names made from texts live in their value's allocation; a copy of the name keeps it alive.
TEST(ValueAccess, NameTextsOutliveTheirValue) {
  // The Text and the Symbol copy are taken inside the block and read after both values in it are
  // destroyed.
  Text name;
  Symbol symbol_copy;
  {
    Value v = Value::symbol("outlives", make_text("ns"));
    Value shared = v;
    name = v.as_symbol().name;
    symbol_copy = shared.as_symbol();
  }
  EXPECT_EQ(*name, "outlives");
  EXPECT_EQ(symbol_copy.full_text(), "ns/outlives");
  // Reassigning k drops one reference, and k2 still reads "k". It also equals and hashes like a
  // keyword built from a fresh make_text, so comparison goes by content, not by text pointer.
  Value k = Value::keyword("k", nullptr);
  Value k2 = k;
  k = Value::nil();
  EXPECT_EQ(k2.as_keyword().full_text(), "k");
  EXPECT_EQ(k2, Value::keyword(Keyword{make_text("k"), nullptr}));
  EXPECT_EQ(hash_value(k2), hash_value(Value::keyword(Keyword{make_text("k"), nullptr})));
}

TEST(ValueList, RestAndArgs) {
  Value f = sym("f");
  // rest drops the head element f, and args_vec gives the same tail as a std::vector.
  List call(ValueVec().push_back(f).push_back(i(1)).push_back(i(2)));
  EXPECT_EQ(Value::list(call.rest()), list({i(1), i(2)}));
  EXPECT_EQ(call.args_vec(), (std::vector<Value>{i(1), i(2)}));
  List single(ValueVec().push_back(f));
  // A one-element list and an empty list both yield an empty tail rather than failing.
  EXPECT_TRUE(single.rest().empty());
  EXPECT_TRUE(single.args_vec().empty());
  EXPECT_TRUE(List().rest().empty());
  EXPECT_TRUE(List().args_vec().empty());
}

// A tree deeper than any native stack: destruction must not recurse once per level. (Only
// destruction: hashing and comparing recurse, which the reader's depth limit keeps safe.)
TEST(ValueDestruction, DeepTreesFreeWithoutRecursion) {
  // 300,000 levels cycle through vector, Meta, list and atom, so each kind sits in the chain that
  // is freed.
  constexpr int kDepth = 300'000;
  Value v = i(0);
  for (int d = 0; d < kDepth; ++d) {
    switch (d % 4) {
      case 0:
        v = Value::vector(ValueVec().push_back(std::move(v)));
        break;
      case 1:
        v = wrap(std::move(v), static_cast<size_t>(d));
        break;
      case 2:
        v = list({std::move(v)});
        break;
      default:
        v = Value::atom(std::move(v));
        break;
    }
  }
  // Dropping the only reference to the outer value frees the whole chain at once. A destructor
  // that recursed per level would overflow the stack here.
  v = Value::nil();
  Value m = i(0);
  // Each map holds the previous one as a value under key d, building a second chain of the same
  // depth that nests through map values.
  for (int d = 0; d < kDepth; ++d) m = map({{i(d), std::move(m)}});
  m = Value::nil();
  // The test passes by reaching this line without a crash.
  SUCCEED();
}

}  // namespace
}  // namespace lv
