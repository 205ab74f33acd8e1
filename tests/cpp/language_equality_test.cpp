// The language's equality (Heap::language_equal) against the heap's structural one
// (Heap::values_equal, what interning may merge): numbers across kinds, lists against vectors,
// set members and map entries found by equality, key boxes and regular expressions by content.
// Each row gives both verdicts, so the rules that only the language's equality has are pinned
// from both sides.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/regex.hpp"
#include "heap_builders.hpp"
#include "number_outcomes.hpp"
#include "vm/heap.hpp"

namespace lv {
namespace {

using test::F;
using test::I;
using test::kNaN;
using test::map_of;
using test::R;
using test::ref;
using test::seq_of;
using test::set_of;

// Each row is checked in three ways. The language verdict is checked with a and b in both orders,
// which pins symmetry. The structural verdict is checked only with a first. The what label appears
// in every failure message.
struct EqualityCase {
  const char* what;
  VMValue a, b;
  bool language, structural;
};

// Each row gives three expectations. A row whose language verdict is true and structural verdict
// is false marks a rule that only the language's equality applies.
void check(const Heap& heap, const std::vector<EqualityCase>& cases) {
  for (const EqualityCase& c : cases) {
    EXPECT_EQ(heap.language_equal(c.a, c.b), c.language) << c.what;
    EXPECT_EQ(heap.language_equal(c.b, c.a), c.language) << c.what << " (swapped)";
    EXPECT_EQ(heap.values_equal(c.a, c.b), c.structural) << c.what << " (structural)";
  }
}

// The row for 2^53 + 1 expects true. The Int 9007199254740993 has no exact double, and the nearest
// one is 9007199254740992.0, so this pair is judged equal. The row for 1/3 equals only the double
// that 1.0 / 3.0 gives, not 0.3. Signed zeros are equal under both equalities, and NaN is equal
// under neither.
TEST(LanguageEquality, NumbersAcrossKinds) {
  Heap heap;
  check(heap, {
      {"1 = 1.0", I(1), F(1.0), true, false},
      {"1 = 1.5", I(1), F(1.5), false, false},
      {"0 = -0.0", I(0), F(-0.0), true, false},
      {"2^53 + 1 equals its double", I((int64_t{1} << 53) + 1), F(9007199254740992.0), true, false},
      {"1/2 = 0.5", R(1, 2), F(0.5), true, false},
      {"1/3 = its float view", R(1, 3), F(1.0 / 3.0), true, false},
      {"1/3 = 0.3", R(1, 3), F(0.3), false, false},
      {"3/2 = 1", R(3, 2), I(1), false, false},
      // A literal such as 4/2 is a Ratio that was never narrowed: compared exactly.
      {"4/2 = 2", R(4, 2), I(2), true, false},
      {"4/2 = 2/1", R(4, 2), R(2, 1), false, false},
      {"same ratio", R(1, 2), R(1, 2), true, true},
      {"NaN", F(kNaN), F(kNaN), false, false},
      {"NaN against an Int", F(kNaN), I(0), false, false},
      {"signed zeros", F(0.0), F(-0.0), true, true},
      {"1 = true", I(1), VMValue::boolean(true), false, false},
      {"1 = :k", I(1), VMValue::keyword(1), false, false},
      {"0 = nil", I(0), VMValue::nil(), false, false},
  });
}

// Every compound operand is inserted into the heap as a constant and compared through the
// reference that comes back. Only rows that hold the same reference twice are structurally equal.
TEST(LanguageEquality, CompoundValues) {
  Heap heap;
  // put moves the object into the heap and wraps the returned handle with ref, so all operands
  // live in the one heap that check reads.
  auto put = [&heap](HeapObject obj) { return ref(heap.insert_constant(std::move(obj))); };
  // value() is called on the compile result without a check, so each pattern used here must
  // compile.
  auto regex = [&put](const char* pattern) { return put(Regex::compile(pattern).value()); };
  const VMValue vector12 = put(seq_of(SeqKind::Vector, {I(1), I(2)}));
  // One clause list, shared by every closure built below, so "closures of one template" differ
  // only by identity.
  const ClauseList clauses = std::make_shared<const std::vector<ClauseInfo>>(1);
  // Each call builds a new Closure object with no captured values. Two calls therefore give two
  // distinct references that the language's equality still tells apart.
  auto closure = [&put, &clauses] { return put(std::make_unique<Closure>(Closure{clauses, {}})); };
  const VMValue fn = closure();
  check(heap, {
      {"list and vector", vector12, put(seq_of(SeqKind::List, {I(1), I(2)})), true, false},
      {"elements across kinds", vector12, put(seq_of(SeqKind::Vector, {I(1), F(2.0)})), true,
       false},
      {"different elements", vector12, put(seq_of(SeqKind::List, {I(1), I(3)})), false, false},
      {"lengths differ", vector12, put(seq_of(SeqKind::Vector, {I(1)})), false, false},
      {"set members found by equality", put(set_of({I(1), I(2)})),
       put(set_of({F(2.0), I(1)})), true, false},
      {"sets differ", put(set_of({I(1)})), put(set_of({I(2)})), false, false},
      {"map keys across kinds", put(map_of({{I(1), I(5)}})), put(map_of({{F(1.0), I(5)}})),
       true, false},
      {"map values across kinds", put(map_of({{I(1), vector12}})),
       put(map_of({{I(1), put(seq_of(SeqKind::List, {I(1), F(2.0)}))}})), true, false},
      // 1 equals both keys of the other map; any entry with an equal value will do.
      {"key equal to two keys", put(map_of({{I(1), I(5)}, {F(1.0), I(6)}})),
       put(map_of({{I(1), I(6)}, {F(1.0), I(5)}})), true, false},
      {"key equal to two keys, no value matching", put(map_of({{I(1), I(5)}, {F(1.0), I(6)}})),
       put(map_of({{I(1), I(6)}, {F(1.0), I(7)}})), false, false},
      {"key boxes by contents", put(KeyBox{I(1)}), put(KeyBox{F(1.0)}), true, false},
      {"key boxes differ", put(KeyBox{I(1)}), put(KeyBox{I(2)}), false, false},
      {"regexes by pattern", regex("a+"), regex("a+"), true, false},
      {"regexes differ", regex("a+"), regex("a*"), false, false},
      {"variant fields across kinds", put(VariantInstance{256, {I(1)}}),
       put(VariantInstance{256, {F(1.0)}}), true, false},
      {"variant tags differ", put(VariantInstance{256, {I(1)}}),
       put(VariantInstance{257, {I(1)}}), false, false},
      {"closures of one template", fn, closure(), false, false},
      {"one closure", fn, fn, true, true},
      {"string and vector", put(std::string("ab")), vector12, false, false},
  });
}

}  // namespace
}  // namespace lv
