// The printers over every kind of run-time value, including the kinds source text cannot build
// yet (closures, continuations, atoms, key boxes, variants, stale references); variant names come
// from a stand-in for the type registry. Also: nesting far deeper than the native stack allows.
#include "stdlib/print.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "heap_builders.hpp"
#include "vm/vm.hpp"
#include "stdlib/natives.hpp"

namespace lv {
namespace {

using test::map_of;
using test::num;
using test::ref;
using test::seq_of;
using test::set_of;

// Stores the object among the heap's constants and returns a reference value to it; every
// composite case below is built this way.
VMValue put(VM& vm, HeapObject obj) { return ref(vm.heap().insert_constant(std::move(obj))); }
// Allocates the text as a string constant of the VM.
VMValue str(VM& vm, std::string text) { return vm.alloc_string_constant(std::move(text)); }

// One printable kind: a builder run against a fresh VM, the expected display form
// (value_to_string) and the expected readable form (value_to_pr_string).
struct PrintCase {
  const char* name;
  std::function<VMValue(VM&)> build;
  const char* display;
  const char* readable;
};

// The display form prints nil as an empty string, strings without quotes and collections only as
// placeholders such as <seq>, while the readable form spells out contents; floats print in plain
// decimal with no exponent, so 1e21 becomes twenty-two digits and 1.5e-7 becomes 0.00000015, and
// an integral float such as 1.0 prints as 1.
const PrintCase kCases[] = {
    {"Nil", [](VM&) { return VMValue::nil(); }, "", "nil"},
    {"True", [](VM&) { return VMValue::boolean(true); }, "true", "true"},
    {"False", [](VM&) { return VMValue::boolean(false); }, "false", "false"},
    {"MinInt", [](VM&) { return num(std::numeric_limits<int64_t>::min()); }, "-9223372036854775808",
     "-9223372036854775808"},
    {"IntegralFloat", [](VM&) { return VMValue::floating(1.0); }, "1", "1"},
    {"FractionFloat", [](VM&) { return VMValue::floating(0.1); }, "0.1", "0.1"},
    {"HugeFloat", [](VM&) { return VMValue::floating(1e21); }, "1000000000000000000000",
     "1000000000000000000000"},
    {"TinyFloat", [](VM&) { return VMValue::floating(1.5e-7); }, "0.00000015", "0.00000015"},
    {"NegativeZero", [](VM&) { return VMValue::floating(-0.0); }, "-0", "-0"},
    {"NaN", [](VM&) { return VMValue::floating(std::nan("")); }, "NaN", "NaN"},
    {"Infinity", [](VM&) { return VMValue::floating(INFINITY); }, "inf", "inf"},
    {"NegativeInfinity", [](VM&) { return VMValue::floating(-INFINITY); }, "-inf", "-inf"},
    {"Ratio", [](VM&) { return VMValue::ratio(-3, 4); }, "-3/4", "-3/4"},
    {"Symbol", [](VM& vm) { return VMValue::symbol(vm.intern("ns/sym")); }, "ns/sym", "ns/sym"},
    {"Keyword", [](VM& vm) { return VMValue::keyword(vm.intern("ns/k")); }, ":ns/k", ":ns/k"},
    {"NativeFn", [](VM&) { return VMValue::native_fn(3); }, "<native-fn>", "<native-fn>"},
    // Only backslashes and double quotes are escaped; a newline stays a newline.
    {"String", [](VM& vm) { return str(vm, "a\\b\"c\nd"); }, "a\\b\"c\nd", "\"a\\\\b\\\"c\nd\""},
    {"EmptyList", [](VM& vm) { return put(vm, seq_of(SeqKind::List, {})); }, "<seq>", "()"},
    {"List",
     [](VM& vm) {
       // The default-constructed value prints as nil inside the list.
       return put(vm, seq_of(SeqKind::List, {num(1), str(vm, "x"), VMValue()}));
     },
     "<seq>", "(1 \"x\" nil)"},
    {"Vector",
     [](VM& vm) {
       const VMValue inner = put(vm, seq_of(SeqKind::List, {num(2)}));
       // The inner list keeps its own parentheses inside the vector's brackets.
       return put(vm, seq_of(SeqKind::Vector, {num(1), inner, VMValue::keyword(vm.intern("k"))}));
     },
     "<seq>", "[1 (2) :k]"},
    {"EmptySet", [](VM& vm) { return put(vm, set_of({})); }, "<set>", "#{}"},
    {"Set", [](VM& vm) { return put(vm, set_of({str(vm, "s")})); }, "<set>", "#{\"s\"}"},
    {"EmptyMap", [](VM& vm) { return put(vm, map_of({})); }, "<map>", "{}"},
    {"Map",
     [](VM& vm) {
       const VMValue value = put(vm, seq_of(SeqKind::Vector, {VMValue()}));
       return put(vm, map_of({{VMValue::keyword(vm.intern("a")), value}}));
     },
     "<map>", "{:a [nil]}"},
    {"Closure", [](VM& vm) { return put(vm, std::make_unique<Closure>()); }, "<fn>", "<fn>"},
    {"ClosureTemplate", [](VM& vm) { return put(vm, ClosureTemplate{}); }, "<closure-template>",
     "<closure-template>"},
    {"Continuation", [](VM& vm) { return put(vm, std::make_unique<Continuation>()); },
     "<continuation>", "<continuation>"},
    {"Atom", [](VM& vm) { return put(vm, AtomCell{num(1)}); }, "<atom>", "<atom>"},
    {"Optic", [](VM& vm) { return put(vm, std::make_unique<OpticKind>()); }, "<optic>", "<optic>"},
    // A key box reads as the value it boxes.
    {"KeyBox", [](VM& vm) { return put(vm, KeyBox{str(vm, "k")}); }, "<keybox>", "\"k\""},
    {"Regex", [](VM& vm) { return put(vm, *Regex::compile("a+")); }, "<regex>", "<regex>"},
    {"Effect",
     [](VM& vm) {
       auto effect = std::make_unique<EffectObject>();
       // The id prints in decimal in both forms.
       effect->id = 4294901762;
       return put(vm, std::move(effect));
     },
     "<effect #4294901762>", "<effect #4294901762>"},
    // No type is registered, so an instance prints by its tag.
    {"VariantOfUnknownType",
     [](VM& vm) {
       return put(vm, VariantInstance{512, {num(1)}});
     },
     "<variant(tag=512)>", "<variant(tag=512)>"},
};

// Value-parameterised fixture: each PrintCase becomes its own test.
class PrintKinds : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintKinds, DisplayAndReadableForms) {
  VM vm(native_table());
  const VMValue value = GetParam().build(vm);
  EXPECT_EQ(value_to_string(vm, value), GetParam().display);
  EXPECT_EQ(value_to_pr_string(vm, value), GetParam().readable);
}

// Each generated test is named after its case, so a failure reports the kind, for example
// Print/PrintKinds.DisplayAndReadableForms/Ratio.
INSTANTIATE_TEST_SUITE_P(Print, PrintKinds, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Print, CollectionElementsAreSeparatedBySingleSpaces) {
  VM vm(native_table());
  const VMValue a = VMValue::keyword(vm.intern("a"));
  const VMValue b = VMValue::keyword(vm.intern("b"));
  const std::string map = value_to_pr_string(vm, put(vm, map_of({{a, num(1)}, {b, num(2)}})));
  // Map and set iteration order is not fixed, so either order passes; what is checked is one space
  // between entries and between a key and its value.
  EXPECT_TRUE(map == "{:a 1 :b 2}" || map == "{:b 2 :a 1}") << map;
  const std::string set = value_to_pr_string(vm, put(vm, set_of({num(1), num(2)})));
  EXPECT_TRUE(set == "#{1 2}" || set == "#{2 1}") << set;
}

// ---- variants with names ----------------------------------------------------------------------

// Stands in for the type registry: type 2 is Shape with Circle [r] and Rect [w h]; type 3 is Opt
// with None []; any other type is unknown.
std::optional<VariantNames> test_names(const VM&, uint32_t tag) {
  // A tag packs the type number times 256 plus the variant's index: 2 * 256 + 1 = 513 is
  // Shape/Rect, and 3 * 256 + 0 = 768 is Opt/None.
  switch (tag) {
    case 2 * 256 + 0:
      return VariantNames{"Shape", "Circle", {"r"}};
    case 2 * 256 + 1:
      return VariantNames{"Shape", "Rect", {"w", "h"}};
    case 3 * 256 + 0:
      return VariantNames{"Opt", "None", {}};
    default:
      return std::nullopt;
  }
}

// Prints with test_names as the name lookup, appending the result to an initially empty string.
std::string print_with_names(const VM& vm, VMValue v, PrintForm form) {
  std::string out;
  print_to(out, vm, v, form, test_names);
  return out;
}

TEST(PrintVariant, FieldsInDeclarationOrderInEachForm) {
  VM vm(native_table());
  const VMValue rect = put(vm, VariantInstance{2 * 256 + 1, {num(1), str(vm, "x")}});
  // Display prints the string field bare (x) and Readable quotes it ("x"); fields are labelled
  // with the names the lookup gives, in their order.
  EXPECT_EQ(print_with_names(vm, rect, PrintForm::Display), "#Shape/Rect{w: 1, h: x}");
  EXPECT_EQ(print_with_names(vm, rect, PrintForm::Readable), "#Shape/Rect{w: 1, h: \"x\"}");
}

TEST(PrintVariant, NoFieldsNoBraces) {
  VM vm(native_table());
  // Opt/None declares no fields, so neither form adds braces.
  const VMValue none = put(vm, VariantInstance{3 * 256, {}});
  EXPECT_EQ(print_with_names(vm, none, PrintForm::Display), "#Opt/None");
  EXPECT_EQ(print_with_names(vm, none, PrintForm::Readable), "#Opt/None");
}

TEST(PrintVariant, NestedInsideCollectionsAndEachOther) {
  VM vm(native_table());
  const VMValue none = put(vm, VariantInstance{3 * 256, {}});
  const VMValue circle = put(vm, VariantInstance{2 * 256, {none}});
  const VMValue list = put(vm, seq_of(SeqKind::List, {circle, num(7)}));
  const VMValue rect = put(vm, VariantInstance{2 * 256 + 1, {list, VMValue()}});
  EXPECT_EQ(print_with_names(vm, rect, PrintForm::Readable),
            "#Shape/Rect{w: (#Shape/Circle{r: #Opt/None} 7), h: nil}");
  // In Display form the fields are printed in display form too: the list becomes <seq> and nil
  // becomes nothing, leaving "h: " with an empty value.
  EXPECT_EQ(print_with_names(vm, rect, PrintForm::Display), "#Shape/Rect{w: <seq>, h: }");
}

// An instance whose field count disagrees with its type's declaration cannot be labelled field
// by field; it prints as an unknown one rather than dropping or misnaming fields.
TEST(PrintVariant, FieldCountMismatchPrintsByTag) {
  VM vm(native_table());
  // Tag 513 names Rect, which declares w and h, but this instance holds one field, so it falls
  // back to printing by tag.
  const VMValue odd = put(vm, VariantInstance{2 * 256 + 1, {num(1)}});
  EXPECT_EQ(print_with_names(vm, odd, PrintForm::Readable), "<variant(tag=513)>");
  const VMValue unknown = put(vm, VariantInstance{9 * 256, {}});
  // Tag 2304 is 9 * 256; type 9 is not in test_names, so the lookup returns nothing.
  EXPECT_EQ(print_with_names(vm, unknown, PrintForm::Readable), "<variant(tag=2304)>");
}

// ---- depth ------------------------------------------------------------------------------------

// The printers keep their own work stack: a value nested far deeper than the native stack could
// follow by recursion prints completely.
TEST(Print, NestingDeeperThanTheNativeStackPrints) {
  // With 200,000 levels, even steps wrap in a one-element vector and odd steps in a key box; the
  // last step, i = 199,999, is odd, so the outermost value is a key box.
  constexpr size_t kDepth = 200'000;
  VM vm(native_table());
  VMValue v = num(1);
  for (size_t i = 0; i < kDepth; ++i) {
    v = i % 2 == 0 ? put(vm, seq_of(SeqKind::Vector, {v})) : put(vm, KeyBox{v});
  }
  const std::string readable = value_to_pr_string(vm, v);
  // Key boxes read as their contents, so only the 100,000 vectors add brackets around the 1.
  EXPECT_EQ(readable, std::string(kDepth / 2, '[') + "1" + std::string(kDepth / 2, ']'));
  // The display form shows the outer key box as a placeholder without descending into it.
  EXPECT_EQ(value_to_string(vm, v), "<keybox>");

  VMValue variant = num(2);
  // Each level is a Circle (tag 512) whose r is the level below, so even Display must walk 200,000
  // variants.
  for (size_t i = 0; i < kDepth; ++i) variant = put(vm, VariantInstance{2 * 256, {variant}});
  std::string expected;
  for (size_t i = 0; i < kDepth; ++i) expected += "#Shape/Circle{r: ";
  expected += "2";
  expected.append(kDepth, '}');
  EXPECT_EQ(print_with_names(vm, variant, PrintForm::Display), expected);
}

}  // namespace
}  // namespace lv
