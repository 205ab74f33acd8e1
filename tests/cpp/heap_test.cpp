// The VM heap: generational keys (stale after free and after slot reuse), interning (one object
// per equal constant, none for unhashable or NaN-bearing ones), content hashes and structural
// equality, including values nested far deeper than the native stack and values that share
// substructure exponentially.
#include "heap_builders.hpp"
#include "vm/heap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lv {
namespace {

using test::map_of;
using test::num;
using test::ref;
using test::seq_of;
using test::set_of;
HeapKey closure(Heap& heap, const ClauseList& clauses) {
  return heap.insert_constant(std::make_unique<Closure>(Closure{clauses, {}}));
}
ClauseList one_clause() { return std::make_shared<const std::vector<ClauseInfo>>(1); }

TEST(HeapTest, IdentityHashAgreesWithIdentityEquality) {
  EXPECT_EQ(identity_hash(VMValue::floating(0.0)), identity_hash(VMValue::floating(-0.0)));
  const VMSet zeros = set_of({VMValue::floating(0.0), VMValue::floating(-0.0)});
  EXPECT_EQ(zeros.size(), 1u);
  const VMSet distinct =
      set_of({num(1), VMValue::floating(1.0), VMValue::ratio(1, 1), VMValue::symbol(1),
              VMValue::keyword(1), VMValue::native_fn(1), ref(HeapKey{1, 1}), ref(HeapKey{1, 3}),
              VMValue::boolean(true), VMValue::nil()});
  EXPECT_EQ(distinct.size(), 10u);
}

// ---- keys
// -----------------------------------------------------------------------------------------

TEST(HeapTest, KeysGoStaleWhenFreedAndStayStaleAfterReuse) {
  Heap heap;
  const HeapKey first = heap.insert_constant(std::string("a"));
  // Index 0 is held by a sentinel, so the first object inserted into an empty heap lands at index
  // 1.
  EXPECT_EQ(first.index, 1u) << "slot 0 is the sentinel";
  ASSERT_NE(heap.get_as<std::string>(first), nullptr);

  // A collection with no roots frees every object, which is what turns `first` stale.
  heap.collect({});
  EXPECT_EQ(heap.try_get(first), nullptr);
  EXPECT_FALSE(heap.is_valid(first));
  EXPECT_EQ(heap.live_count(), 0u);

  // Reuse takes the slot just freed at the same index, but under a new version, so the old key's
  // version no longer matches.
  const HeapKey reused = heap.insert_constant(std::string("b"));
  EXPECT_EQ(reused.index, first.index) << "the free slot is taken again";
  EXPECT_NE(reused.version, first.version);
  EXPECT_EQ(heap.try_get(first), nullptr) << "a stale key never reaches the new occupant";
  EXPECT_EQ(*heap.get_as<std::string>(reused), "b");

  // Covers the sentinel under two versions, the live slot with versions one above and one below
  // its own, and an index past every slot; each must be refused quietly rather than read.
  for (const HeapKey bogus :
       {HeapKey{0, 0}, HeapKey{0, 1}, HeapKey{reused.index, reused.version + 1},
        HeapKey{reused.index, reused.version - 1}, HeapKey{999, 1}}) {
    EXPECT_FALSE(heap.is_valid(bogus)) << bogus.index << "/" << bogus.version;
    EXPECT_EQ(heap.try_get(bogus), nullptr);
  }
  // get_as checks the object's kind and answers null on a mismatch, even for a valid key.
  EXPECT_EQ(heap.get_as<SeqData>(reused), nullptr) << "wrong kind";
}

// get on a freed key aborts with "stale heap key" in checked builds and returns null otherwise;
// the default HeapKey is the one key that returns null in both.
TEST(HeapTest, ReadingThroughAStaleKeyIsLoudInCheckedBuilds) {
  Heap heap;
  const HeapKey key = heap.insert_constant(std::string("a"));
  heap.collect({});
  EXPECT_EQ(heap.get(HeapKey{}), nullptr) << "the null key is the explicit 'no object'";
  // LORVANE_CHECKED is an ordinary value tested at run time, so both branches must compile in
  // every build.
  if (LORVANE_CHECKED) {
    EXPECT_DEATH((void)heap.get(key), "stale heap key");
    EXPECT_DEATH((void)heap.get_as<std::string>(VMValue::heap_ref(key)), "stale heap key");
  } else {
    EXPECT_EQ(heap.get(key), nullptr);
  }
}

// Slots do not move as the heap grows: a pointer taken before 10000 more insertions still matches
// what get returns afterwards.
TEST(HeapTest, ObjectAddressesSurviveLaterInsertions) {
  Heap heap;
  const HeapKey key = heap.insert_constant(std::string("stable"));
  const HeapObject* before = heap.get(key);
  for (int i = 0; i < 10000; ++i) heap.insert_constant(std::string("filler"));
  EXPECT_EQ(heap.get(key), before);
  // 10001 is the first string plus 10000 fillers; insert_constant never merges equal constants, so
  // every filler is its own object.
  EXPECT_EQ(heap.live_count(), 10001u);
}

// A moved-from heap keeps no slots (the old key is invalid there) yet still accepts new objects.
TEST(HeapTest, MovedFromHeapIsEmptyAndUsable) {
  Heap a;
  const HeapKey key = a.intern_string("x");
  Heap b(std::move(a));
  EXPECT_EQ(*b.get_as<std::string>(key), "x");
  EXPECT_EQ(a.live_count(), 0u);  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_FALSE(a.is_valid(key));
  EXPECT_EQ(*a.get_as<std::string>(a.intern_string("y")), "y");
}

// ---- interning
// ------------------------------------------------------------------------------------

TEST(HeapTest, InternStringGivesOneObjectPerText) {
  Heap heap;
  const HeapKey abc = heap.intern_string("abc");
  EXPECT_EQ(heap.intern_string("abc"), abc);
  EXPECT_NE(heap.intern_string("abd"), abc);
  // The empty string is a text like any other and gets its own interned object.
  EXPECT_NE(heap.intern_string(""), abc);
  // insert_constant bypasses the intern table, so the same text yields a second object with a
  // different key.
  EXPECT_NE(heap.insert_constant(std::string("abc")), abc) << "constants are not interned";
  // Interned objects carry a stored content hash, which lookups in the intern table compare
  // against.
  EXPECT_TRUE(heap.cell(abc)->content_hash.has_value());
}

// Each case builds two constants on one heap; same_object says whether the second call must return
// the first call's key.
struct InternCase {
  const char* name;
  std::function<HeapKey(Heap&)> make_a, make_b;
  bool same_object;
};

class HeapInternTest : public ::testing::TestWithParam<InternCase> {};

TEST_P(HeapInternTest, EqualConstantsShareOneObject) {
  Heap heap;
  const InternCase& c = GetParam();
  const HeapKey a = c.make_a(heap);
  const HeapKey b = c.make_b(heap);
  EXPECT_EQ(a == b, c.same_object);
  // Both sides hold only plain numbers, so the count is 1 exactly when interning returned the
  // existing object and dropped the duplicate.
  EXPECT_EQ(heap.live_count(), c.same_object ? 1u : 2u) << "a merged duplicate is not kept";
}

// A quiet NaN never equals itself, so a map keyed by it has no equal partner and cannot be merged.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The last argument names each instance after its case, so every name must be unique and made only
// of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    HeapKinds, HeapInternTest,
    ::testing::Values(
        InternCase{"VectorAndListDiffer",
                   [](Heap& h) {
                     return h.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
                   },
                   [](Heap& h) {
                     // Same elements as the vector, but the sequence kind is part of identity.
                     return h.intern_seq_constant(seq_of(SeqKind::List, {num(1), num(2)}));
                   },
                   false},
        InternCase{"EqualVectors",
                   [](Heap& h) {
                     return h.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
                   },
                   [](Heap& h) {
                     return h.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
                   },
                   true},
        InternCase{"OrderMattersInVectors",
                   [](Heap& h) {
                     return h.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
                   },
                   [](Heap& h) {
                     return h.intern_seq_constant(seq_of(SeqKind::Vector, {num(2), num(1)}));
                   },
                   false},
        InternCase{"SetsInAnyOrder",
                   [](Heap& h) {
                     return h.intern_set_constant(set_of({num(1), num(2)}));
                   },
                   [](Heap& h) {
                     // Sets compare as unordered, so insertion order does not block the merge.
                     return h.intern_set_constant(set_of({num(2), num(1)}));
                   },
                   true},
        InternCase{"EqualMaps",
                   [](Heap& h) {
                     return h.intern_map_constant(map_of({{num(1), num(2)}, {num(3), num(4)}}));
                   },
                   [](Heap& h) {
                     return h.intern_map_constant(map_of({{num(3), num(4)}, {num(1), num(2)}}));
                   },
                   true},
        InternCase{"MapsDifferingInAValue",
                   [](Heap& h) {
                     return h.intern_map_constant(map_of({{num(1), num(2)}}));
                   },
                   [](Heap& h) {
                     return h.intern_map_constant(map_of({{num(1), num(3)}}));
                   },
                   false},
        InternCase{"NaNKeyedMapsNeverMerge",
                   [](Heap& h) {
                     // Two maps built from the same NaN key still stay two objects, because the
                     // keys never compare equal.
                     return h.intern_map_constant(map_of({{VMValue::floating(kNaN), num(1)}}));
                   },
                   [](Heap& h) {
                     return h.intern_map_constant(map_of({{VMValue::floating(kNaN), num(1)}}));
                   },
                   false},
        InternCase{"EqualVariants",
                   [](Heap& h) {
                     return h.intern_variant(VariantInstance{257, {num(1)}});
                   },
                   [](Heap& h) {
                     return h.intern_variant(VariantInstance{257, {num(1)}});
                   },
                   true},
        InternCase{"VariantsDifferingInTag",
                   [](Heap& h) {
                     return h.intern_variant(VariantInstance{257, {num(1)}});
                   },
                   [](Heap& h) {
                     // The variant tag counts toward equality just as the fields do.
                     return h.intern_variant(VariantInstance{258, {num(1)}});
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A closure has no content hash, so a list holding one gets none and is inserted fresh each time;
// equality still holds because both lists refer to the same closure key.
TEST(HeapTest, SeqHoldingAClosureIsNeverInterned) {
  Heap heap;
  const VMValue fn = ref(closure(heap, one_clause()));
  const HeapKey a = heap.intern_seq_constant(seq_of(SeqKind::List, {num(1), fn}));
  const HeapKey b = heap.intern_seq_constant(seq_of(SeqKind::List, {num(1), fn}));
  EXPECT_NE(a, b);
  EXPECT_FALSE(heap.cell(a)->content_hash.has_value());
  EXPECT_TRUE(heap.values_equal(ref(a), ref(b))) << "still structurally equal: same closure";
}

// Each inner piece interns to its existing key first, so on the second build the outer map's refs
// match exactly and the lookup finds the first map without adding objects.
TEST(HeapTest, NestedConstantsInternBottomUp) {
  Heap heap;
  auto build = [&heap] {
    const HeapKey inner =
        heap.intern_seq_constant(seq_of(SeqKind::Vector, {ref(heap.intern_string("s"))}));
    return heap.intern_map_constant(
        map_of({{ref(inner), ref(heap.intern_set_constant(set_of({num(7)})))}}));
  };
  const HeapKey first = build();
  const size_t live = heap.live_count();
  EXPECT_EQ(build(), first);
  EXPECT_EQ(heap.live_count(), live);
}

// ---- hashing ----------------------------------------------------------------------------------

TEST(HeapTest, ContentHashDependsOnContentNotIdentity) {
  Heap heap;
  // s1 and s2 are different objects holding the same text, one loose and one interned.
  const VMValue s1 = ref(heap.insert_constant(std::string("k")));
  const VMValue s2 = ref(heap.intern_string("k"));
  const VMValue interned = ref(heap.intern_seq_constant(seq_of(SeqKind::Vector, {s1, num(1)})));
  const VMValue loose = ref(heap.insert_constant(seq_of(SeqKind::Vector, {s2, num(1)})));
  // The interned vector's stored hash must equal the hash computed on demand for the loose one,
  // even though their elements are different keys; the hash follows content through refs.
  ASSERT_TRUE(heap.hash_vmvalue(interned).has_value());
  EXPECT_EQ(heap.hash_vmvalue(interned), heap.hash_vmvalue(loose))
      << "stored hash == computed hash";
  EXPECT_EQ(heap.hash_vmvalue(s1), heap.hash_vmvalue(s2));

  // Same elements as `loose` but of list kind, so the kind feeds the hash.
  const VMValue list = ref(heap.insert_constant(seq_of(SeqKind::List, {s2, num(1)})));
  EXPECT_NE(heap.hash_vmvalue(list), heap.hash_vmvalue(loose));
  // The value's tag feeds the hash: integer 1 differs from float 1.0, and symbol 3 from keyword 3.
  EXPECT_NE(heap.hash_vmvalue(num(1)), heap.hash_vmvalue(VMValue::floating(1.0)));
  EXPECT_NE(heap.hash_vmvalue(VMValue::symbol(3)), heap.hash_vmvalue(VMValue::keyword(3)));
  // A set or map hashes alike whatever order its entries were added in.
  EXPECT_EQ(heap.compute_collection_hash(set_of({num(1), num(2), num(3)})),
            heap.compute_collection_hash(set_of({num(3), num(1), num(2)})));
  // Keys and values are hashed in their roles, so swapping them ({1:2} against {2:1}) changes the
  // hash.
  EXPECT_NE(heap.compute_collection_hash(map_of({{num(1), num(2)}})),
            heap.compute_collection_hash(map_of({{num(2), num(1)}})));
}

// Closures and atoms give no content hash, and its absence passes upward: a vector holding a
// vector holding a closure has none either.
TEST(HeapTest, ValuesWithoutContentHash) {
  Heap heap;
  const VMValue fn = ref(closure(heap, one_clause()));
  const VMValue atom = ref(heap.insert_constant(AtomCell{num(1)}));
  const VMValue deep_fn = ref(heap.insert_constant(
      seq_of(SeqKind::Vector, {ref(heap.insert_constant(seq_of(SeqKind::Vector, {num(1), fn})))})));
  for (const VMValue& v : {fn, atom, deep_fn})
    EXPECT_FALSE(heap.hash_vmvalue(v).has_value());
  // Asking for a collection hash of an object that is not a collection gives no hash rather than a
  // value.
  EXPECT_FALSE(heap.compute_collection_hash(std::string("not a collection")).has_value());
}

// ---- structural equality ----------------------------------------------------------------------

TEST(HeapTest, ValuesEqual) {
  Heap heap;
  const ClauseList clauses = one_clause();
  const VMValue fn1 = ref(closure(heap, clauses));
  const VMValue fn2 = ref(closure(heap, clauses));
  // Helpers insert without interning, so equal contents sit under distinct keys and equality has
  // to be structural.
  auto loose = [&heap](SeqKind kind, std::initializer_list<VMValue> items) {
    return ref(heap.insert_constant(seq_of(kind, items)));
  };
  const VMValue one_a = loose(SeqKind::Vector, {num(1)});
  const VMValue one_b = loose(SeqKind::Vector, {num(1)});
  auto set = [&heap](std::initializer_list<VMValue> items) {
    return ref(heap.insert_constant(set_of(items)));
  };
  auto map = [&heap](std::initializer_list<std::pair<VMValue, VMValue>> entries) {
    return ref(heap.insert_constant(map_of(entries)));
  };
  const VMValue nan = VMValue::floating(kNaN);

  // Closures compare by identity (two made from one clause list differ), floats by value (signed
  // zeros equal, NaN unequal), and collections by structure.
  const struct {
    const char* what;
    VMValue a, b;
    bool equal;
  } cases[] = {
      {"nil", VMValue::nil(), VMValue::nil(), true},
      {"nil vs false", VMValue::nil(), VMValue::boolean(false), false},
      {"int vs float", num(1), VMValue::floating(1.0), false},
      {"signed zeros", VMValue::floating(0.0), VMValue::floating(-0.0), true},
      {"NaN", nan, nan, false},
      {"ratios", VMValue::ratio(1, 2), VMValue::ratio(1, 2), true},
      {"ratios differ", VMValue::ratio(1, 2), VMValue::ratio(1, 3), false},
      {"symbol vs keyword", VMValue::symbol(4), VMValue::keyword(4), false},
      {"natives", VMValue::native_fn(9), VMValue::native_fn(9), true},
      {"closures from one template", fn1, fn2, false},
      {"one closure", fn1, fn1, true},
      {"strings by bytes", ref(heap.intern_string("s")),
       ref(heap.insert_constant(std::string("s"))), true},
      {"distinct equal vectors", one_a, one_b, true},
      {"list vs vector", loose(SeqKind::List, {num(1)}), one_a, false},
      {"lengths differ", loose(SeqKind::Vector, {num(1), num(1)}), one_a, false},
      {"nested", loose(SeqKind::Vector, {one_a, fn1}), loose(SeqKind::Vector, {one_b, fn1}), true},
      {"set members found only structurally", set({one_a, num(2)}), set({num(2), one_b}), true},
      {"sets differ", set({one_a, num(2)}), set({one_a, num(3)}), false},
      {"map keys found only structurally", map({{one_a, num(5)}}), map({{one_b, num(5)}}), true},
      {"map values differ", map({{one_a, num(5)}}), map({{one_b, num(6)}}), false},
      {"same key, values equal structurally", map({{num(0), one_a}}), map({{num(0), one_b}}), true},
      {"NaN keys", map({{nan, num(1)}}), map({{nan, num(1)}}), false},
      {"variants", ref(heap.insert_constant(VariantInstance{256, {one_a}})),
       ref(heap.insert_constant(VariantInstance{256, {one_b}})), true},
      {"variant tags", ref(heap.insert_constant(VariantInstance{256, {}})),
       ref(heap.insert_constant(VariantInstance{512, {}})), false},
  };
  // Each pair is also checked swapped, so a comparison that walks only one side's members cannot
  // pass.
  for (const auto& c : cases) {
    EXPECT_EQ(heap.values_equal(c.a, c.b), c.equal) << c.what;
    EXPECT_EQ(heap.values_equal(c.b, c.a), c.equal) << c.what << " (swapped)";
  }
}

// ---- deep and shared values
// ----------------------------------------------------------------------

constexpr int kDeep = 200'000;

// (((... (leaf) ...))) nested kDeep levels, none of them interned, so nothing is hashed ahead.
VMValue nest(Heap& heap, VMValue leaf) {
  // Every level is a fresh one-element list around the previous value; none is interned, so no
  // stored hash shortens the walk.
  VMValue v = leaf;
  for (int i = 0; i < kDeep; ++i) v = ref(heap.insert_constant(seq_of(SeqKind::List, {v})));
  return v;
}

// Hash and equality must walk all 200000 levels by explicit work lists, since recursing once per
// level would run out of native stack.
TEST(HeapTest, DeepValuesHashAndCompareWithoutRecursion) {
  Heap heap;
  const VMValue a = nest(heap, num(0));
  const VMValue b = nest(heap, num(0));
  const VMValue c = nest(heap, num(1));
  const auto hash_a = heap.hash_vmvalue(a);
  ASSERT_TRUE(hash_a.has_value());
  EXPECT_EQ(hash_a, heap.hash_vmvalue(b));
  EXPECT_NE(hash_a, heap.hash_vmvalue(c));
  EXPECT_TRUE(heap.values_equal(a, b));
  EXPECT_FALSE(heap.values_equal(a, c));
  // Nothing is rooted, so this frees every nested object and the interned run below starts on an
  // empty heap.
  heap.collect({});

  // Interned level by level, the second copy is the first object.
  auto intern_nest = [&heap] {
    VMValue v = num(0);
    // Each level's lookup finds the level below under its earlier key, so the second chain merges
    // into the first at every depth.
    for (int i = 0; i < kDeep; ++i) v = ref(heap.intern_seq_constant(seq_of(SeqKind::List, {v})));
    return v;
  };
  const VMValue interned = intern_nest();
  EXPECT_EQ(intern_nest(), interned);
  // The stored hash at the top of the interned chain matches the hash computed for the loose chain
  // a.
  EXPECT_EQ(heap.hash_vmvalue(interned), hash_a);
}

// x(n+1) = [x(n) x(n)]: 2^100 leaves when unfolded, 100 objects in the heap.
TEST(HeapTest, SharedSubstructureIsWalkedOncePerObject) {
  // Each level refers to the previous one twice, so a walk that does not remember visited objects
  // would touch 2^100 leaves.
  Heap heap;
  auto doubling = [&heap](int64_t leaf) {
    VMValue v = num(leaf);
    for (int i = 0; i < 100; ++i) v = ref(heap.insert_constant(seq_of(SeqKind::Vector, {v, v})));
    return v;
  };
  // a and b are separate objects of equal structure; c differs only at its leaf, which lies 100
  // levels down.
  const VMValue a = doubling(1), b = doubling(1), c = doubling(2);
  ASSERT_TRUE(heap.hash_vmvalue(a).has_value());
  EXPECT_EQ(heap.hash_vmvalue(a), heap.hash_vmvalue(b));
  EXPECT_TRUE(heap.values_equal(a, b));
  EXPECT_FALSE(heap.values_equal(a, c));
  // Sets whose members are found only by structure take the linear search.
  const VMValue sa = ref(heap.insert_constant(set_of({a, num(0)})));
  const VMValue sb = ref(heap.insert_constant(set_of({num(0), b})));
  EXPECT_TRUE(heap.values_equal(sa, sb));
}

// A cycle cannot be built from immutable values, but a hash must not loop if one exists.
TEST(HeapTest, CyclicSeqHasNoHash) {
  Heap heap;
  const HeapKey a = heap.insert_constant(seq_of(SeqKind::Vector, {num(0)}));
  const HeapKey b = heap.insert_constant(seq_of(SeqKind::Vector, {ref(a)}));
  // get_mut replaces a's contents with a ref to b, closing the cycle a -> b -> a.
  std::get<SeqData>(*heap.get_mut(a)) = seq_of(SeqKind::Vector, {ref(b)});
  // Hashing meets a again while still inside it and answers no hash instead of looping.
  EXPECT_FALSE(heap.hash_vmvalue(ref(a)).has_value());
  // Starting from b's object gives the same outcome, since the cycle passes back through b.
  EXPECT_FALSE(heap.compute_collection_hash(*heap.get(b)).has_value());
}

}  // namespace
}  // namespace lv
