// The native table's fixed shape: names in index order (indices are baked into compiled code),
// the documentation format the doc lookup relies on, and the placeholder body's error.
#include "stdlib/natives.hpp"
#include "vm/vm.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lv {
namespace {

// This is the expected name at each table index. Each row's comment gives the index of its first
// name. For example, the row starting at 10 with "dissoc" puts "+" at 10 + 8 = 18, which the spot
// checks below confirm.
constexpr std::string_view kNamesInOrder[] = {
      /*   0 */ "nth", "first", "rest", "cons", "conj", "count", "empty?", "seq", "get", "assoc",
      /*  10 */ "dissoc", "keys", "vals", "contains?", "atom", "deref", "reset!", "swap!", "+", "-",
      /*  20 */ "*", "/", "=", "<", "<=", ">", ">=", "nil?", "number?", "string?",
      /*  30 */ "keyword?", "symbol?", "fn?", "list?", "vector?",
      /*  35 */ "map?", "set?", "coll?", "seq?", "ratio?",
      /*  40 */ "str", "subs", "string-length", "pr-str", "re-pattern",
      /*  45 */ "re-find", "re-matches", "re-seq", "view", "view-all",
      /*  50 */ "over", "sett", "*>", "<*", "_idx", "filtered", "_slice", "_when", "_first", "lens",
      /*  60 */ "xpath", "println", "print", "map", "filter",
      /*  65 */ "reduce", "take", "drop", "split", "join",
      /*  70 */ "upper-case", "lower-case", "__subvec", "__throw-arity", "__make_effect__",
      /*  75 */ "effect?", "list", "assert-failed", "symbol", "keyword",
      /*  80 */ "name", "namespace", "concat", "vec", "vector",
      /*  85 */ "set", "apply", "type", "hash-map", "hash-set",
      /*  90 */ "empty", "last", "into", "reverse", "drop-last",
      /*  95 */ "repeat", "range", "mod", "read-string", "even?",
      /* 100 */ "odd?", "floor", "ceil", "round", "pow", "sqrt", "exp", "log", "log2", "log10",
      /* 110 */ "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh",
      /* 120 */ "asinh", "acosh", "atanh", "hypot", "signum",
      /* 125 */ "quot", "rem", "gcd", "lcm", "numerator",
      /* 130 */ "denominator", "parse-int", "parse-double", "bit-and", "bit-or",
      /* 135 */ "bit-xor", "bit-not", "bit-shift-left", "bit-shift-right", "pi",
      /* 140 */ "e", "Infinity", "-Infinity", "NaN", "int?",
      /* 145 */ "float?", "optic?", "trim", "triml", "trimr",
      /* 150 */ "starts-with?", "ends-with?", "replace", "replace-first", "format",
      /* 155 */ "prn", "sort", "sort-by", "nano-time",
};

TEST(NativeTable, NamesInIndexOrder) {
  // The static_assert ties the array's length to kNativeCount at compile time. The runtime check
  // pins the count itself at 159. Adding a native therefore means updating both the array and this
  // number.
  static_assert(std::size(kNamesInOrder) == kNativeCount);
  const auto& table = native_table();
  ASSERT_EQ(table.size(), 159u);
  for (size_t i = 0; i < kNativeCount; ++i) {
    EXPECT_EQ(table[i].name, kNamesInOrder[i]) << "index " << i;
  }
}

// These check selected indices directly against the table, independent of kNamesInOrder, so one
// shifted entry fails by name here as well.
TEST(NativeTable, IndicesOtherPartsRelyOn) {
  const std::vector<std::pair<std::string_view, size_t>> cases = {
      {"nth", 0}, {"+", 18}, {"sett", 51}, {"map", 63}, {"__subvec", 72},
      {"assert-failed", 77}, {"set", 85}, {"nano-time", 158},
  };
  const auto& table = native_table();
  for (const auto& [name, index] : cases) {
    EXPECT_EQ(table[index].name, name);
  }
}

TEST(NativeTable, NamesAreUnique) {
  // insert returns false as its second member when the name is already present. Each duplicate is
  // then reported once for every repeat.
  std::set<std::string_view> seen;
  for (const auto& entry : native_table()) {
    EXPECT_TRUE(seen.insert(entry.name).second) << "duplicate name " << entry.name;
  }
}

// A new VM binds every row as a global under its own name, to its own index.
TEST(NativeTable, EveryNativeIsBoundUnderItsName) {
  // Each name is interned in this VM and looked up as a global. The bound value must be a native
  // function whose payload is the row's index narrowed to uint16_t, and all 159 indices fit in
  // that type.
  VM vm(native_table());
  const auto& table = native_table();
  for (size_t i = 0; i < table.size(); ++i) {
    const auto bound = vm.get_global(vm.intern(table[i].name));
    ASSERT_TRUE(bound) << table[i].name;
    EXPECT_EQ(*bound, VMValue::native_fn(static_cast<uint16_t>(i))) << table[i].name;
  }
}

// These are the four names exempt from documentation. The test below requires exactly these to
// have empty docs, and the format test skips them.
bool is_intrinsic(std::string_view name) {
  return name == "__subvec" || name == "__throw-arity" || name == "__make_effect__" ||
         name == "assert-failed";
}

TEST(NativeTable, OnlyIntrinsicsLackDocs) {
  size_t undocumented = 0;
  for (const auto& entry : native_table()) {
    if (entry.doc.empty()) ++undocumented;
    EXPECT_EQ(entry.doc.empty(), is_intrinsic(entry.name)) << entry.name;
  }
  // The count of 4 must match the names listed in is_intrinsic.
  EXPECT_EQ(undocumented, 4u);
}

// Every doc is one signature line and one description line in the shared notation: parameters
// separated by a spaced U+00D7, "->" before the result, a description that is one sentence.
TEST(NativeTable, DocsAreSignatureThenDescription) {
  // U+00D7 takes two bytes in UTF-8, so times.size() is 2 and spaced_times.size() is 4.
  const std::string_view times = "\u00d7";
  const std::string_view spaced_times = " \u00d7 ";
  for (const auto& entry : native_table()) {
    if (is_intrinsic(entry.name)) continue;
    SCOPED_TRACE(std::string(entry.name));
    const std::string_view doc = entry.doc;
    // Exactly one newline is allowed. The first find must succeed, and a second search starting
    // just past it must fail.
    const size_t newline = doc.find('\n');
    ASSERT_NE(newline, std::string_view::npos);
    EXPECT_EQ(doc.find('\n', newline + 1), std::string_view::npos);
    const std::string_view signature = doc.substr(0, newline);
    const std::string_view description = doc.substr(newline + 1);
    ASSERT_FALSE(signature.empty());
    ASSERT_FALSE(description.empty());
    // A signature with no parameters starts with the arrow, as in "-> Float" for NaN. Every other
    // signature has the arrow with a space on both sides.
    EXPECT_TRUE(signature.starts_with("-> ") || signature.find(" -> ") != std::string_view::npos);
    // This visits every occurrence of the multiplication sign. It steps past each one by its
    // two-byte width so the same occurrence is not found again.
    for (size_t at = signature.find(times); at != std::string_view::npos;
         at = signature.find(times, at + times.size())) {
      // This guard keeps at - 1 from wrapping around when the sign is the signature's first byte.
      ASSERT_GT(at, 0u);
      // The four bytes taken from one before the sign must be a space, the sign and a space, as in
      // "Atom a × (a -> a) -> a".
      EXPECT_EQ(signature.substr(at - 1, spaced_times.size()), spaced_times);
    }
    EXPECT_EQ(signature.find(" x "), std::string_view::npos) << "an ASCII x used as separator";
    EXPECT_NE(description.front(), ' ');
    EXPECT_EQ(description.back(), '.');
  }
}

// For each case the whole table is scanned by name. found makes a missing name fail instead of
// passing silently.
TEST(NativeTable, DocsVerbatim) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"count", "Coll a -> Int\nReturns number of elements."},
      {"swap!", "Atom a \u00d7 (a -> a) -> a\nApplies f to atom value and sets result."},
      {"+", "Num ... -> Num\nAddition."},
      {"NaN", "-> Float\nNot a number."},
      {"signum", "Num -> Int\nSign: -1, 0, or 1."},
      {"str", "a ... -> String\nConcatenates arguments as strings."},
      {"prn", "a ... -> <console> Nil\nPrints readable representation with newline."},
      {"view", "Optic s a \u00d7 s -> a\nReads value at optic focus."},
      {"lens",
       "(s -> a) \u00d7 (s \u00d7 a -> s) -> Optic s a\nCreates a lens from getter and setter."},
      {"sett", "Optic s a \u00d7 a \u00d7 s -> s\nSets value at optic focus."},
      {"xpath", "String -> Optic s a\nCreates optic from XPath-like path."},
      {"sort-by", "(a -> b) \u00d7 Coll a -> Vector a\nSorts by key function."},
  };
  const auto& table = native_table();
  for (const auto& [name, doc] : cases) {
    bool found = false;
    for (const auto& entry : table) {
      if (entry.name != name) continue;
      found = true;
      EXPECT_EQ(entry.doc, doc) << name;
    }
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace lv
