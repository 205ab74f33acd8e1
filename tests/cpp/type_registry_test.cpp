// The registry of defdata types: identifiers, re-declaration, the latest declaration of each
// variant name, the shared instances of variants without fields (kept alive by the VM across
// collections), and the end of the 16-bit type identifier space.
#include "vm/type_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "stdlib/print.hpp"
#include "vm/heap.hpp"

namespace lv {
namespace {

VariantDef variant(InternKey name, std::vector<InternKey> fields) {
  VariantDef def{name, fields, {}, std::nullopt};
  for (size_t i = 0; i < fields.size(); ++i) def.field_index[fields[i]] = static_cast<uint8_t>(i);
  return def;
}

TEST(TypeRegistry, IdentifiersTagsAndRedeclaration) {
  Heap heap;
  TypeRegistry types;
  // Names are plain numbers here: the registry never reads their texts.
  constexpr InternKey kShape = 1, kOpt = 2, kCircle = 10, kRect = 11, kNone = 12, kSome = 13;
  constexpr InternKey kR = 20, kW = 21, kH = 22;
  ASSERT_EQ(types.register_type(heap, kShape, {variant(kCircle, {kR}), variant(kRect, {kW, kH})}),
            TypeId{0});
  ASSERT_EQ(types.register_type(heap, kOpt, {variant(kNone, {}), variant(kSome, {kR})}), TypeId{1});
  // A second Shape is a new type; the name now means it, the first stays reachable by its tag.
  ASSERT_EQ(types.register_type(heap, kShape, {variant(kCircle, {kR, kR})}), TypeId{2});

  EXPECT_EQ(types.type_count(), 3u);
  EXPECT_EQ(types.get(3), nullptr);
  EXPECT_EQ(types.get_by_name(kShape)->first, 2);
  EXPECT_EQ(types.get_by_name(99), std::nullopt);
  EXPECT_EQ(types.find(variant_tag(0, 1)).variant->name, kRect);
  EXPECT_EQ(types.find(variant_tag(0, 0)).type->name, kShape);
  EXPECT_EQ(types.find(variant_tag(0, 2)).variant, nullptr);  // Shape had two variants
  EXPECT_EQ(types.find(variant_tag(3, 0)).variant, nullptr);
  EXPECT_EQ(types.field_count(0, 1), 2u);
  EXPECT_EQ(types.field_count(1, 0), 0u);
  EXPECT_EQ(types.field_count(1, 2), std::nullopt);

  // The compiler's view: every name at its latest declaration.
  const VariantConstructors& latest = types.constructors();
  EXPECT_EQ(latest.size(), 4u);
  EXPECT_EQ(latest.at(kCircle).type_id, 2);
  EXPECT_EQ(latest.at(kCircle).field_count, 2);
  EXPECT_EQ(latest.at(kRect).type_id, 0);
  EXPECT_EQ(latest.at(kRect).variant_idx, 1);
  EXPECT_EQ(latest.at(kSome).type_id, 1);

  // Only None has no fields: one shared instance, canonical, tagged 1 * 256 + 0.
  ASSERT_EQ(types.singleton_keys().size(), 1u);
  const HeapKey none = types.singleton_keys()[0];
  EXPECT_EQ(types.find(variant_tag(1, 0)).variant->singleton_key, none);
  EXPECT_TRUE(heap.cell(none)->content_hash.has_value());
  EXPECT_EQ(heap.get_as<VariantInstance>(none)->tag, 256u);
}

TEST(TypeRegistry, FieldLookupByNameKeepsTheLastOfARepeatedName) {
  Heap heap;
  TypeRegistry types;
  constexpr InternKey kT = 1, kV = 2, kA = 3, kB = 4, kMissing = 5;
  ASSERT_TRUE(types.register_type(heap, kT, {variant(kV, {kA, kB, kA})}));
  const VariantInstance instance{variant_tag(0, 0), {VMValue::integer(1), VMValue::integer(2),
                                                     VMValue::integer(3)}};
  const auto a = variant_field_lookup(types, instance, kA);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, VMValue::integer(3));
  EXPECT_EQ(a->second, 2);
  EXPECT_EQ(variant_field_lookup(types, instance, kB)->first, VMValue::integer(2));
  EXPECT_EQ(variant_field_lookup(types, instance, kMissing), std::nullopt);
  const VariantInstance unregistered{variant_tag(7, 0), instance.fields};
  EXPECT_EQ(variant_field_lookup(types, unregistered, kA), std::nullopt);
}

TEST(TypeRegistry, SingletonsSurviveCollectionAsRoots) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(defdata Opt (None) (Some [v]))"));
  VM& vm = runtime.vm();
  const HeapKey none = vm.type_registry().singleton_keys()[0];
  // Nothing but the registry refers to the instance: no constructor has run yet.
  for (int i = 0; i < 3; ++i) vm.collect_garbage();
  ASSERT_TRUE(vm.heap().is_valid(none));
  const auto made = runtime.eval_str("(def made [(None) (None) (Some (None))])");
  ASSERT_TRUE(made);
  vm.collect_garbage();  // `made` is rooted by its global
  const auto& items = *vm.heap().get_as<SeqData>(*made);
  EXPECT_EQ(items[0].as_key(), none);
  EXPECT_EQ(items[1].as_key(), none);
  EXPECT_EQ(value_to_pr_string(vm, *made), "[#Opt/None #Opt/None #Opt/Some{v: #Opt/None}]");
}

// Type identifiers are 16 bits wide: the 65,536th declaration is the last one, and the next fails
// at compile time, registering and defining nothing, instead of wrapping onto type 0.
TEST(TypeRegistry, TheTypeAfterTheLastIdentifierFailsToCompile) {
  Runtime runtime;
  VM& vm = runtime.vm();
  while (vm.type_registry().type_count() < kMaxTypes - 1) {
    ASSERT_TRUE(vm.type_registry().register_type(vm.heap(), vm.intern("Filler"), {}));
  }
  const auto last = runtime.eval_str("(defdata Last (L [x])) (L 1)");
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(vm.heap().get_as<VariantInstance>(*last)->tag, variant_tag(65535, 0));

  const auto over = runtime.eval_str("(defdata Over (O [x]))");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(),
            "compile error: invalid syntax: cannot declare Over: all 65536 type identifiers are in "
            "use");
  EXPECT_EQ(vm.type_registry().type_count(), kMaxTypes);
  EXPECT_EQ(vm.type_registry().get_by_name(vm.intern("Over")), std::nullopt);
  EXPECT_EQ(vm.get_global(vm.intern("O")), std::nullopt);
  EXPECT_TRUE(runtime.eval_str("(L 2)"));  // earlier types still work
}

}  // namespace
}  // namespace lv
