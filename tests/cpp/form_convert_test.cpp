// Form <-> value conversions: quoted forms round-trip through the compiler heap and the VM heap,
// names split at their first "/", equal quoted literals share one object, unquotable values and
// values without a form fail with their exact texts, and a conversion into a VM heap that is due
// for collection keeps every element it has built alive.
#include "vm/form_convert.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/regex.hpp"
#include "compiler/compile_error.hpp"
#include "reader/reader.hpp"
#include "vm/vm.hpp"
#include "stdlib/natives.hpp"

namespace lv {
namespace {

// A conversion's failure as the compiler reports it (the texts users see).
std::string shown(const FormError& error) { return compile_error_from(error).display(); }

Value read_one(std::string_view source) {
  auto forms = Reader(source).read_all();
  if (!forms || forms->size() != 1) {
    ADD_FAILURE() << "expected one form: " << source;
    return Value::nil();
  }
  return forms->front();
}

// Reader equality looks through spans; the kinds of sequences are compared separately because
// equality does not tell a list from a vector of the same elements.
void expect_same_form(const Value& actual, const Value& expected, std::string_view context) {
  EXPECT_EQ(actual, expected) << context;
  EXPECT_EQ(actual.unwrap_meta().kind(), expected.unwrap_meta().kind()) << context;
}

const char* const kQuotable[] = {
    "42",
    "nil",
    "true",
    "-1.5",
    "3/4",
    "\"text\"",
    "sym",
    "ns/sym",
    ":kw",
    ":ns/kw",
    "()",
    "[]",
    "{}",
    "#{}",
    "(a b)",
    "[1 [2 (3 ns/x)]]",
    "{:a 1 \"b\" [2] [3] #{4}}",
    "#{1 :x \"s\" (1)}",
    "(quote (unquote x))",
};

TEST(ConstantsQuote, RoundTripThroughTheCompilerHeap) {
  Heap heap;
  Interner names;
  for (const char* source : kQuotable) {
    const Value form = read_one(source);
    auto constant = value_to_constant(form, heap, names);
    ASSERT_TRUE(constant.has_value()) << source << ": " << shown(constant.error());
    auto back = vmvalue_to_value(*constant, heap, names);
    ASSERT_TRUE(back.has_value()) << source << ": " << shown(back.error());
    expect_same_form(*back, form, source);
    EXPECT_NE(back->kind(), ValueKind::Meta) << source;  // produced forms carry no spans
  }
}

TEST(ConstantsQuote, RoundTripThroughTheVmHeap) {
  VM vm(native_table());
  for (const char* source : kQuotable) {
    const Value form = read_one(source);
    auto value = value_to_vm_constant(form, vm);
    ASSERT_TRUE(value.has_value()) << source << ": " << shown(value.error());
    auto back = vmvalue_to_value(*value, vm.heap(), vm.interner());
    ASSERT_TRUE(back.has_value()) << source << ": " << shown(back.error());
    expect_same_form(*back, form, source);
  }
  EXPECT_EQ(vm.heap().gc_inhibit_depth(), 0u);
}

TEST(ConstantsQuote, EqualQuotedLiteralsShareOneObject) {
  Heap heap;
  Interner names;
  for (const char* source : {"[1 [2]]", "(a b)", "{:k [1]}", "#{[1]}", "\"s\""}) {
    auto first = value_to_constant(read_one(source), heap, names);
    auto second = value_to_constant(read_one(source), heap, names);
    ASSERT_TRUE(first.has_value() && second.has_value()) << source;
    EXPECT_EQ(*first, *second) << source;  // identity: the same heap key
  }
  // A list and a vector of the same elements stay two objects.
  auto list = value_to_constant(read_one("(1)"), heap, names);
  auto vector = value_to_constant(read_one("[1]"), heap, names);
  EXPECT_NE(*list, *vector);
}

TEST(ConstantsQuote, RegexSharesItsCompiledPattern) {
  Heap heap;
  Interner names;
  const Value form = read_one("#\"a+b\"");
  auto constant = value_to_constant(form, heap, names);
  ASSERT_TRUE(constant.has_value());
  const auto* stored = heap.get_as<std::shared_ptr<const Regex>>(*constant);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->get(), form.unwrap_meta().as_regex().get());
  auto back = vmvalue_to_value(*constant, heap, names);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->as_regex().get(), form.unwrap_meta().as_regex().get());
}

TEST(ConstantsQuote, UnquotableValuesFail) {
  Heap heap;
  Interner names;
  const Value unquotable[] = {
      Value::native_fn("first"),
      Value::optic(nullptr),
      Value::effect(3, nullptr, OpMap()),
      Value::atom(Value::nil()),
      // the first failing element fails the whole form
      Value::vector(ValueVec().push_back(Value::integer(1)).push_back(Value::atom(Value::nil()))),
  };
  VM vm(native_table());
  for (const Value& form : unquotable) {
    auto constant = value_to_constant(form, heap, names);
    ASSERT_FALSE(constant.has_value()) << form.type_name();
    EXPECT_EQ(compile_error_from(constant.error()).kind(), CompileErrorKind::UnsupportedExpression);
    EXPECT_EQ(shown(constant.error()), "unsupported expression: cannot quote this value");
    auto in_vm = value_to_vm_constant(form, vm);
    ASSERT_FALSE(in_vm.has_value()) << form.type_name();
    EXPECT_EQ(shown(in_vm.error()), "unsupported expression: cannot quote this value");
  }
  EXPECT_EQ(vm.heap().gc_inhibit_depth(), 0u);
}

// ---- names ----------------------------------------------------------------------------------

TEST(ConstantsNames, SplitAtTheFirstSlash) {
  Heap heap;
  Interner names;
  struct Case {
    const char* text;
    const char* ns;  // null: none
    const char* name;
  };
  const Case cases[] = {
      {"plain", nullptr, "plain"}, {"ns/name", "ns", "name"}, {"a/b/c", "a", "b/c"},
      {"/", nullptr, "/"},         {"a//", "a", "/"},
  };
  for (const Case& c : cases) {
    const InternKey key = names.intern(c.text);
    for (const bool keyword : {false, true}) {
      auto form =
          vmvalue_to_value(keyword ? VMValue::keyword(key) : VMValue::symbol(key), heap, names);
      ASSERT_TRUE(form.has_value()) << c.text;
      const Symbol* sym = keyword ? nullptr : &form->as_symbol();
      const Keyword* kw = keyword ? &form->as_keyword() : nullptr;
      const Text& ns = keyword ? kw->ns : sym->ns;
      const Text& name = keyword ? kw->name : sym->name;
      EXPECT_EQ(*name, c.name) << c.text;
      if (c.ns) {
        ASSERT_NE(ns, nullptr) << c.text;
        EXPECT_EQ(*ns, c.ns) << c.text;
      } else {
        EXPECT_EQ(ns, nullptr) << c.text;
      }
    }
  }
}

// ---- values without a form -------------------------------------------------------------------

TEST(ConstantsBack, ValuesWithoutAFormFailWithTheirTexts) {
  Heap heap;
  Interner names;
  struct Case {
    HeapObject object;
    std::string display;
  };
  std::vector<Case> cases;
  cases.push_back(
      {std::make_unique<Closure>(), "invalid macro result: cannot convert closure to AST"});
  cases.push_back(
      {ClosureTemplate{}, "invalid macro result: cannot convert closure template to AST"});
  cases.push_back({std::make_unique<Continuation>(),
                   "invalid macro result: cannot convert continuation to AST"});
  cases.push_back({AtomCell{}, "invalid macro result: cannot convert atom to AST"});
  cases.push_back(
      {std::make_unique<OpticKind>(), "invalid macro result: cannot convert optic to AST"});
  cases.push_back(
      {std::make_unique<EffectObject>(), "invalid macro result: cannot convert effect to AST"});
  cases.push_back({VariantInstance{}, "invalid macro result: cannot convert variant to AST"});
  for (Case& c : cases) {
    const VMValue value = VMValue::heap_ref(heap.insert_constant(std::move(c.object)));
    auto form = vmvalue_to_value(value, heap, names);
    ASSERT_FALSE(form.has_value()) << c.display;
    EXPECT_EQ(compile_error_from(form.error()).kind(), CompileErrorKind::InvalidMacroResult);
    EXPECT_EQ(shown(form.error()), c.display);
    // Inside a collection the element's error is the whole conversion's.
    const VMValue items[] = {VMValue::integer(1), value};
    const VMValue wrapped =
        VMValue::heap_ref(heap.intern_seq_constant(SeqData::from_range(SeqKind::List, items)));
    auto nested = vmvalue_to_value(wrapped, heap, names);
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(shown(nested.error()), c.display);
  }
  auto native = vmvalue_to_value(VMValue::native_fn(3), heap, names);
  ASSERT_FALSE(native.has_value());
  EXPECT_EQ(shown(native.error()),
            "invalid macro result: cannot convert native function to AST");
  auto stale = heap_ref_to_value(HeapKey{4242, 7}, heap, names);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(shown(stale.error()), "invalid macro result: invalid heap reference");
}

TEST(ConstantsBack, KeyBoxesAreLookedThrough) {
  Heap heap;
  Interner names;
  const HeapKey inner = heap.intern_string("boxed");
  const HeapKey box = heap.insert_constant(KeyBox{VMValue::heap_ref(inner)});
  auto form = heap_ref_to_value(box, heap, names);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(*form, Value::string("boxed"));
}

// A value built at run time can be nested far deeper than any form the reader accepts; turning it
// back into a form must fail cleanly instead of exhausting the native stack.
TEST(ConstantsBack, DeeplyNestedValuesFailInsteadOfOverflowing) {
  Heap heap;
  Interner names;
  VMValue value = VMValue::integer(0);
  for (int i = 0; i < 200'000; ++i) {
    const VMValue inner[] = {value};
    value = VMValue::heap_ref(heap.insert_constant(SeqData::from_range(SeqKind::Vector, inner)));
  }
  auto form = vmvalue_to_value(value, heap, names);
  ASSERT_FALSE(form.has_value());
  EXPECT_EQ(shown(form.error()), "invalid macro result: value nested too deeply");

  VMValue shallow = VMValue::integer(0);
  for (size_t i = 0; i < kMaxReaderDepth; ++i) {
    shallow = VMValue::heap_ref(heap.insert_constant(SeqData(SeqKind::List).cons(shallow)));
  }
  EXPECT_TRUE(vmvalue_to_value(shallow, heap, names).has_value());
}

// ---- conversion into a VM heap that is due for collection ------------------------------------

TEST(ConstantsVm, ElementsSurviveAHeapAtItsCollectionThreshold) {
  VM vm(native_table());
  while (!vm.heap().collection_due()) vm.alloc_string_constant("garbage");  // unreachable objects
  const Value form = read_one("(f [1 \"two\" (3 [4])] {:k #{\"v\" [5]}} #{(6)} \"seven\")");
  auto value = value_to_vm_constant(form, vm);
  ASSERT_TRUE(value.has_value()) << shown(value.error());
  EXPECT_EQ(vm.heap().gc_inhibit_depth(), 0u);
  auto back = vmvalue_to_value(*value, vm.heap(), vm.interner());
  ASSERT_TRUE(back.has_value()) << shown(back.error());
  EXPECT_EQ(*back, form);
}

TEST(ConstantsVm, MapKeysAreCanonical) {
  VM vm(native_table());
  auto map = value_to_vm_constant(read_one("{[1 \"a\"] :v}"), vm);
  ASSERT_TRUE(map.has_value());
  const VMMap* entries = vm.heap().get_as<VMMap>(*map);
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->size(), 1u);
  // An equal key built independently and canonicalised finds the entry by identity.
  auto key = value_to_vm_constant(read_one("[1 \"a\"]"), vm);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(entries->contains(vm.canonicalize_key(*key)));
}

}  // namespace
}  // namespace lv
