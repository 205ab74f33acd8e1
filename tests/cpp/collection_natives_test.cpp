// Collection natives on values the language cannot build from source yet or at all: variant
// instances, the rarer object kinds, references to freed objects, and an atom collected while
// swap! runs its function. Setup objects are inserted without a collection point and natives are
// called through VM::apply, so nothing is collected unless a test asks for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/collections_variants.hpp"
#include "vm/vm.hpp"
#include "stdlib/natives.hpp"

namespace lv {
namespace {

VMValue num(int64_t i) { return VMValue::integer(i); }

class CollectionNativesTest : public ::testing::Test {
 protected:
  VMValue insert(HeapObject obj) {
    return VMValue::heap_ref(vm.heap().insert_constant(std::move(obj)));
  }
  VMValue keyword(std::string_view name) { return VMValue::keyword(vm.intern(name)); }
  Result<VMValue, VMError> call(std::string_view native, std::vector<VMValue> args) {
    return vm.apply(*vm.get_global(vm.intern(native)), args);
  }
  // The display text of the call's error, or a note that it did not fail.
  std::string error_of(std::string_view native, std::vector<VMValue> args) {
    const auto result = call(native, std::move(args));
    return result ? "no error" : result.error().display();
  }

  VM vm{native_table()};
};

// Variant types are registered by defdata; a tag whose type identifier is not registered reads as
// an opaque value: no fields to get, none to assoc, and only the generic type keyword.
TEST_F(CollectionNativesTest, VariantOfAnUnknownTypeHasNoFields) {
  const VMValue variant = insert(HeapObject(VariantInstance{(7u << 8) | 1u, {num(1), num(2)}}));
  EXPECT_EQ(call("get", {variant, keyword("x"), keyword("d")}).value(), keyword("d"));
  EXPECT_EQ(call("get", {variant, keyword("x")}).value(), VMValue());
  EXPECT_EQ(call("get", {variant, num(0), keyword("d")}).value(), keyword("d"));
  EXPECT_EQ(call("type", {variant}).value(), keyword("variant"));
  EXPECT_EQ(error_of("assoc", {variant, keyword("x"), num(3)}), "Type error: unknown variant type");
  // Unknown before any key is looked at, even a key that could never name a field.
  EXPECT_EQ(error_of("assoc", {variant, num(0), num(3)}), "Type error: unknown variant type");
}

TEST(CollectionVariantDecl, FieldPositionIsTheLastDeclarationOfAName) {
  const VariantDecl decl{1, {10, 20, 10}};
  EXPECT_EQ(field_position(decl, 10), 2u);
  EXPECT_EQ(field_position(decl, 20), 1u);
  EXPECT_EQ(field_position(decl, 30), std::nullopt);
  EXPECT_EQ(field_position(VariantDecl{}, 10), std::nullopt);
}

struct KindCase {
  const char* type;
  bool is_fn;
  std::function<HeapObject()> make;
};

TEST_F(CollectionNativesTest, TypeAndFnOfKindsSourceCannotBuild) {
  const KindCase cases[] = {
      {"fn", true, [] { return HeapObject(std::make_unique<Closure>()); }},
      {"closure-template", false, [] { return HeapObject(ClosureTemplate{}); }},
      {"continuation", false, [] { return HeapObject(std::make_unique<Continuation>()); }},
      {"keybox", false, [] { return HeapObject(KeyBox{num(1)}); }},
      {"regex", false, [] { return HeapObject(Regex::compile("a+").value()); }},
      {"variant", false, [] { return HeapObject(VariantInstance{}); }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.type);
    const VMValue v = insert(c.make());
    EXPECT_EQ(call("type", {v}).value(), keyword(c.type));
    EXPECT_EQ(call("fn?", {v}).value(), VMValue::boolean(c.is_fn));
    EXPECT_EQ(call("coll?", {v}).value(), VMValue::boolean(false));
  }
}

// A reference whose object was freed never reads as a live object: release builds treat it
// exactly like a value of the wrong kind; checked builds stop at the read, since only an engine
// bug can leave such a reference where a native sees it.
TEST_F(CollectionNativesTest, FreedObjectActsAsAWrongKind) {
  const VMValue one[] = {num(1)};
  const VMValue vec = insert(HeapObject(SeqData::from_range(SeqKind::Vector, one)));
  const VMValue map = insert(HeapObject(VMMap().assoc(num(1), num(2))));
  const VMValue atom = insert(HeapObject(AtomCell{num(1)}));
  vm.collect_garbage();  // none of the three is rooted
  ASSERT_EQ(vm.heap().try_get(vec.as_key()), nullptr);
  ASSERT_EQ(vm.heap().try_get(map.as_key()), nullptr);
  ASSERT_EQ(vm.heap().try_get(atom.as_key()), nullptr);
  if (LORVANE_CHECKED) {
    EXPECT_DEATH((void)call("type", {vec}), "stale heap key");
    return;
  }

  EXPECT_EQ(call("type", {vec}).value(), keyword("unknown"));
  EXPECT_EQ(call("vector?", {vec}).value(), VMValue::boolean(false));
  EXPECT_EQ(call("coll?", {map}).value(), VMValue::boolean(false));
  EXPECT_EQ(call("get", {map, num(1), keyword("d")}).value(), keyword("d"));
  EXPECT_EQ(call("get", {vec, num(0), keyword("d")}).value(), keyword("d"));

  struct Failing {
    std::string_view native;
    std::vector<VMValue> args;
    std::string_view message;
  };
  const Failing failing[] = {
      {"first", {vec}, "first requires a sequence"},
      {"nth", {vec, num(0)}, "nth requires a sequence"},
      {"conj", {vec, num(2)}, "conj requires a collection"},
      {"set", {vec}, "seqable required"},
      {"count", {map}, "count requires a collection"},
      {"assoc", {map, num(1), num(3)}, "assoc requires a map, vector, or variant"},
      {"dissoc", {map, num(1)}, "dissoc requires a map"},
      {"keys", {map}, "keys requires a map"},
      {"contains?", {map, num(1)}, "contains? requires a map, set, or vector"},
      {"deref", {atom}, "deref requires an atom"},
      {"reset!", {atom, num(2)}, "reset! requires an atom"},
      {"swap!", {atom, keyword("a")}, "swap! expects an atom"},
  };
  for (const Failing& f : failing) {
    EXPECT_EQ(error_of(f.native, f.args), "Type error: " + std::string(f.message)) << f.native;
  }
}

// The function swap! calls may run arbitrary code, collections included: swap!'s own frame keeps
// the atom alive meanwhile (stress builds collect at every point, after the callback too), so
// swap! succeeds on an atom nothing else holds; one a global holds shows the stored value.
TEST_F(CollectionNativesTest, SwapKeepsItsAtomAliveWhileItsFunctionRuns) {
  const auto two = vm.register_dynamic_native(
      "two", [](VM&, std::span<const VMValue>) -> Result<VMValue, VMError> { return num(2); });
  ASSERT_TRUE(two.has_value());
  const VMValue swap = *vm.get_global(vm.intern("swap!"));
  for (const bool held : {false, true}) {
    const VMValue atom = insert(HeapObject(AtomCell{num(1)}));
    if (held) vm.set_global(vm.intern("held"), atom);
    const VMValue args[] = {atom, VMValue::native_fn(*two)};
    const auto result = vm.apply(swap, args);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, num(2));
    if (held) {
      EXPECT_EQ(vm.heap().get_as<AtomCell>(atom)->value, num(2));
    }
  }
}

}  // namespace
}  // namespace lv
