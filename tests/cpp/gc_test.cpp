// Collection and heap import: what survives a collection (through every kind that holds keys),
// intern entries of freed objects, the threshold rule, inhibition, very deep structures; and
// importing a compiler's heap: references rewritten, equal constants merged into existing objects,
// map keys and set members canonical, templates' prototype indices shifted.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "heap_builders.hpp"
#include "vm/heap.hpp"

namespace lv {
namespace {

using test::map_of;
using test::num;
using test::ref;
using test::seq_of;
using test::set_of;
// Returns an optic with only its tag set; each caller fills in whichever of key, setter, parts or
// value that tag uses.
std::unique_ptr<OpticKind> optic(OpticKind::Tag tag) {
  auto o = std::make_unique<OpticKind>();
  o->tag = tag;
  return o;
}

// ---- what survives
// -------------------------------------------------------------------------------

// Each case builds a holder given two keys, `child` and `other`; a collection rooted at the holder
// alone must keep the ones it holds and free the rest.
struct TraceCase {
  // Names the case; it also becomes the test's name suffix, so each kind must be unique and a
  // valid identifier.
  const char* kind;
  // Builds the object under test from the two keys; the test inserts the result and makes it the
  // only root of the collection.
  std::function<HeapObject(HeapKey child, HeapKey other)> holder;
  // How many of the two keys the holder keeps alive; the test expects exactly 1 + held live
  // objects afterwards.
  int held = 2;  // 2: both; 1: `child` only; 0: neither
};

// Helper for tags that store one key in `key`; the same field is expected to be traced for some
// tags and ignored for Index.
HeapObject single_key_optic(OpticKind::Tag tag, HeapKey key) {
  auto p = optic(tag);
  p->key = key;
  return p;
}

const TraceCase kTraceCases[] = {
    {"Seq",
     [](HeapKey c, HeapKey o) -> HeapObject {
       return seq_of(SeqKind::List, {num(1), ref(c), ref(o)});
     }},
    {"Set",
     [](HeapKey c, HeapKey o) -> HeapObject {
       return set_of({ref(c), ref(o)});
     }},
    {"Map",
     [](HeapKey c, HeapKey o) -> HeapObject {
       return map_of({{ref(c), ref(o)}});
     }},
    {"Closure",
     [](HeapKey c, HeapKey o) -> HeapObject {
       // The upvalues mix plain numbers with references; only the two references name heap objects
       // that must stay.
       return std::make_unique<Closure>(Closure{nullptr, {ref(c), num(2), ref(o)}});
     }},
    {"ContinuationStackAndFrame",
     [](HeapKey c, HeapKey o) -> HeapObject {
       auto k = std::make_unique<Continuation>();
       k->stack_segment = {num(0), ref(c)};
       // A frame's closure key counts as a reference, so `other` survives through the frame rather
       // than the stack segment.
       k->frames.emplace_back().closure = o;
       return k;
     }},
    {"ContinuationHandler",
     [](HeapKey c, HeapKey o) -> HeapObject {
       auto k = std::make_unique<Continuation>();
       CapturedHandler& h = k->handlers.emplace_back();
       h.handler_closure = c;
       h.dispatch_table = o;
       return k;
     }},
    {"Atom", [](HeapKey c, HeapKey) -> HeapObject { return AtomCell{ref(c)}; }, 1},
    {"KeyBox", [](HeapKey c, HeapKey) -> HeapObject { return KeyBox{ref(c)}; }, 1},
    {"Variant",
     [](HeapKey c, HeapKey o) -> HeapObject {
       // A variant's field values are traced the same way as a sequence's elements; the 256 is
       // only the variant's tag.
       return VariantInstance{256, {ref(c), ref(o)}};
     }},
    {"OpticCustom",
     [](HeapKey c, HeapKey o) -> HeapObject {
       auto p = optic(OpticKind::Tag::Custom);
       p->key = c;
       p->setter = o;
       return p;
     }},
    {"OpticCompose",
     [](HeapKey c, HeapKey o) -> HeapObject {
       auto p = optic(OpticKind::Tag::Compose);
       p->parts = {c, o};
       return p;
     }},
    {"OpticCompare",
     [](HeapKey c, HeapKey o) -> HeapObject {
       auto p = optic(OpticKind::Tag::Compare);
       p->key = c;
       p->value = ref(o);
       return p;
     }},
    {"OpticKey", [](HeapKey c, HeapKey) { return single_key_optic(OpticKind::Tag::Key, c); }, 1},
    {"OpticFiltered",
     [](HeapKey c, HeapKey) { return single_key_optic(OpticKind::Tag::Filtered, c); }, 1},
    {"OpticWhen", [](HeapKey c, HeapKey) { return single_key_optic(OpticKind::Tag::When, c); }, 1},
    {"OpticFirst", [](HeapKey c, HeapKey) { return single_key_optic(OpticKind::Tag::First, c); },
     1},
    {"OpticFalsyKey",
     [](HeapKey c, HeapKey) { return single_key_optic(OpticKind::Tag::FalsyKey, c); }, 1},
    // Kinds that hold no keys: the string must go.
    {"OpticIndex", [](HeapKey c, HeapKey) { return single_key_optic(OpticKind::Tag::Index, c); },
     0},
};

// Runs HolderKeepsWhatItRefersTo once for every entry of kTraceCases.
class GcTraceTest : public ::testing::TestWithParam<TraceCase> {};

// `child` is inserted plainly and `other` is interned, so the cases also show that an intern entry
// alone does not keep `other` alive.
TEST_P(GcTraceTest, HolderKeepsWhatItRefersTo) {
  Heap heap;
  const HeapKey child = heap.insert_constant(std::string("child"));
  const HeapKey other = heap.intern_string("other");
  const HeapKey garbage = heap.insert_constant(std::string("garbage"));
  const HeapKey holder = heap.insert_constant(GetParam().holder(child, other));
  const HeapKey roots[] = {holder};
  heap.collect(roots);
  const int held = GetParam().held;
  EXPECT_TRUE(heap.is_valid(holder));
  EXPECT_EQ(heap.is_valid(child), held >= 1);
  EXPECT_EQ(heap.is_valid(other), held == 2);
  EXPECT_FALSE(heap.is_valid(garbage));
  // For example, the Atom case keeps the holder and `child`: 1 + 1 = 2 live objects, with `other`
  // and `garbage` freed.
  EXPECT_EQ(heap.live_count(), size_t(1 + held));
}

// The lambda turns each case's kind into its printed test name.
INSTANTIATE_TEST_SUITE_P(GcKinds, GcTraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const auto& info) { return std::string(info.param.kind); });

// Builds the chain leaf <- box <- lens <- outer <- atom, then a cycle between atom and fn, all
// reached from the single root atom.
TEST(GcTest, ChainsThroughAtomsKeyBoxesAndOpticsSurvive) {
  Heap heap;
  const HeapKey leaf = heap.insert_constant(std::string("leaf"));
  const HeapKey box = heap.insert_constant(KeyBox{ref(leaf)});
  auto key_optic = optic(OpticKind::Tag::Key);
  key_optic->key = box;
  const HeapKey lens = heap.insert_constant(std::move(key_optic));
  auto first = optic(OpticKind::Tag::First);
  first->key = lens;
  const HeapKey outer = heap.insert_constant(std::move(first));
  const HeapKey atom = heap.insert_constant(AtomCell{ref(outer)});
  // An atom that refers to itself through a closure: a cycle the marker must not chase forever.
  const HeapKey fn = heap.insert_constant(std::make_unique<Closure>(Closure{nullptr, {ref(atom)}}));
  // Closes the cycle: the atom now points at fn, which already points back at the atom.
  std::get<AtomCell>(*heap.get_mut(atom)).value = ref(fn);
  // fn also refers to outer directly, so outer can be reached along two paths and must be marked
  // once.
  std::get<std::unique_ptr<Closure>>(*heap.get_mut(fn))->upvalues.push_back(ref(outer));
  // A seventh object that nothing refers to; the count of 6 below only holds if it is freed.
  heap.insert_constant(optic(OpticKind::Tag::Each));  // unreachable

  // The same key given twice as a root must not double-count or break marking.
  const HeapKey roots[] = {atom, atom};  // a duplicate root is harmless
  heap.collect(roots);
  for (const HeapKey k : {leaf, box, lens, outer, atom, fn}) EXPECT_TRUE(heap.is_valid(k));
  EXPECT_EQ(heap.live_count(), 6u);

  // With no roots, everything goes; if marks from the first collection had stayed set, the six
  // objects would wrongly survive.
  heap.collect({});
  EXPECT_EQ(heap.live_count(), 0u) << "marks were cleared by the previous sweep";
}

// Freed interned objects must leave their intern tables, or a later intern would hand back a dead
// key.
TEST(GcTest, FreedInternedObjectLeavesItsTable) {
  Heap heap;
  const HeapKey vec = heap.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
  const HeapKey str = heap.intern_string("s");
  const HeapKey kept = heap.intern_set_constant(set_of({num(3)}));
  const HeapKey roots[] = {kept};
  heap.collect(roots);
  EXPECT_FALSE(heap.is_valid(vec));
  EXPECT_FALSE(heap.is_valid(str));

  // Interning equal contents after the free gives new keys, so the old entries are gone and were
  // not reused.
  const HeapKey vec2 = heap.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
  const HeapKey str2 = heap.intern_string("s");
  EXPECT_NE(vec2, vec);
  EXPECT_NE(str2, str);
  EXPECT_EQ(heap.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)})), vec2);
  EXPECT_EQ(heap.intern_string("s"), str2);
  // The set was a root, so its intern entry must still map equal contents to the same key.
  EXPECT_EQ(heap.intern_set_constant(set_of({num(3)})), kept) << "a surviving entry is rebuilt";
}

// ---- policy ----------------------------------------------------------------------------------

TEST(GcTest, ThresholdIsTwiceTheSurvivorsButNeverBelowTheMinimum) {
  // Each case expects max(1024, 2 * survivors): 512 gives 1024, but 513 gives 1026 and 3000 gives
  // 6000.
  const struct {
    size_t survivors, threshold;
  } cases[] = {{0, 1024}, {100, 1024}, {512, 1024}, {513, 1026}, {3000, 6000}};
  for (const auto& c : cases) {
    Heap heap;
    std::vector<HeapKey> roots;
    for (size_t i = 0; i < c.survivors; ++i) roots.push_back(heap.insert_constant(AtomCell{}));
    // Fifty unrooted atoms that the collection frees, so only the rooted atoms are counted as
    // survivors.
    for (int i = 0; i < 50; ++i) heap.insert_constant(AtomCell{});
    heap.collect(roots);
    EXPECT_EQ(heap.live_count(), c.survivors);
    EXPECT_EQ(heap.gc_threshold(), c.threshold) << c.survivors << " survivors";
  }
}

// A collection that walked many values waits for as many allocations: one vector of 100,000
// numbers is one survivor, but walking it on every thousandth allocation would be quadratic.
TEST(GcTest, ThresholdCoversTheValuesTheLastCollectionWalked) {
  // One survivor alone would give the minimum threshold; the vector's values push it higher.
  Heap heap;
  std::vector<VMValue> numbers(100'000, VMValue::integer(7));
  const HeapKey big = heap.insert_constant(SeqData::from_range(SeqKind::Vector, numbers));
  const HeapKey roots[] = {big};
  heap.collect(roots);
  EXPECT_EQ(heap.live_count(), 1u);
  // 100,001 is the one root plus its 100,000 walked values, well above both 2 * 1 and the 1024
  // minimum.
  EXPECT_EQ(heap.gc_threshold(), 100'001u);  // the root and the vector's values
}

// A fresh heap starts at the minimum threshold, and a collection is due once the object count
// reaches it.
TEST(GcTest, CollectionDueOnlyAtThresholdAndWhenNotInhibited) {
  Heap heap;
  EXPECT_EQ(heap.gc_threshold(), Heap::kMinThreshold);
  // This loop inserts kMinThreshold - 1 objects, one short of the threshold; the next insert
  // reaches it.
  for (size_t i = 0; i + 1 < Heap::kMinThreshold; ++i) heap.insert_constant(AtomCell{});
  EXPECT_FALSE(heap.collection_due());
  heap.insert_constant(AtomCell{});
  EXPECT_TRUE(heap.collection_due());
  {
    // While a guard lives, collection_due stays false however many objects are added.
    GcInhibit outer(heap);
    for (int i = 0; i < 5000; ++i) heap.insert_constant(AtomCell{});
    EXPECT_FALSE(heap.collection_due());
    {
      GcInhibit inner(heap);
      // Guards nest: each one raises the depth by one, and the inner guard's exit leaves the outer
      // one still in force.
      EXPECT_EQ(heap.gc_inhibit_depth(), 2u);
    }
    EXPECT_FALSE(heap.collection_due()) << "the outer guard still holds";
  }
  EXPECT_TRUE(heap.collection_due());
  // One call more than the guards made; the depth stays at zero instead of wrapping around.
  heap.uninhibit();
  EXPECT_EQ(heap.gc_inhibit_depth(), 0u) << "lowering stops at zero";
}

// 200,000 nested lists are far deeper than a recursive marker could follow on the native stack.
TEST(GcTest, DeepListCollectsWithoutRecursion) {
  constexpr int kDeep = 200'000;
  Heap heap;
  VMValue list = num(0);
  for (int i = 0; i < kDeep; ++i) list = ref(heap.insert_constant(seq_of(SeqKind::List, {list})));
  const HeapKey roots[] = {list.as_key()};
  heap.collect(roots);
  // Each level is one heap object; the innermost number is not a heap object, so exactly kDeep
  // survive.
  EXPECT_EQ(heap.live_count(), size_t{kDeep});
  heap.collect({});
  EXPECT_EQ(heap.live_count(), 0u);
}

// ---- import ------------------------------------------------------------------------------------

TEST(ImportTest, MutuallyReferringObjectsReferToEachOthersNewKeys) {
  Heap vm;
  // Five objects already in the target heap, so imported objects cannot simply keep their old
  // keys.
  for (int i = 0; i < 5; ++i) vm.insert_constant(AtomCell{num(i)});  // so keys shift
  Heap compiled;
  const HeapKey a = compiled.insert_constant(AtomCell{});
  const HeapKey b = compiled.insert_constant(std::make_unique<Closure>(Closure{nullptr, {ref(a)}}));
  std::get<AtomCell>(*compiled.get_mut(a)).value = ref(b);
  // This key is not in the compiled heap; it is expected to pass through the import unchanged.
  const HeapKey foreign = HeapKey{4000, 1};
  const HeapKey box = compiled.insert_constant(KeyBox{ref(foreign)});

  // The compiled heap is consumed, and the returned map gives each imported object's new key from
  // its old key.
  const KeyRemap remap = vm.import_from(std::move(compiled));
  EXPECT_EQ(compiled.live_count(), 0u);  // NOLINT(bugprone-use-after-move): consumed
  // Three entries, one for each of a, b and box; the foreign key gets none.
  ASSERT_EQ(remap.size(), 3u);
  const HeapKey new_a = remap.at(a), new_b = remap.at(b);
  EXPECT_EQ(vm.get_as<AtomCell>(new_a)->value, ref(new_b));
  EXPECT_EQ(vm.get_as<std::unique_ptr<Closure>>(new_b)->get()->upvalues.at(0), ref(new_a));
  EXPECT_EQ(vm.get_as<KeyBox>(remap.at(box))->value, ref(foreign)) << "keys outside the table stay";
  // 5 existing objects + 3 imported = 8.
  EXPECT_EQ(vm.live_count(), 8u);
}

TEST(ImportTest, EqualConstantBecomesTheExistingObject) {
  Heap vm;
  // Interns a string, a vector holding it, and a list holding the vector, so equal structures in
  // two heaps can be matched.
  auto build = [](Heap& h) {
    const HeapKey s = h.intern_string("x");
    const HeapKey inner = h.intern_seq_constant(seq_of(SeqKind::Vector, {ref(s), num(1)}));
    return h.intern_seq_constant(seq_of(SeqKind::List, {ref(inner), VMValue::keyword(3)}));
  };
  const HeapKey existing = build(vm);
  const size_t live = vm.live_count();
  for (int round = 0; round < 2; ++round) {
    Heap compiled;
    const HeapKey constant = build(compiled);
    // Equal in content to the interned "x", but inserted plainly, so the import must add it as a
    // separate object.
    const HeapKey loose = compiled.insert_constant(std::string("x"));  // not interned: stays apart
    const KeyRemap remap = vm.import_from(std::move(compiled));
    EXPECT_EQ(remap.at(constant), existing) << "round " << round;
    EXPECT_EQ(*vm.get_as<std::string>(remap.at(loose)), "x");
    // The loose string is the only addition each round: live + 1 after round 0 and live + 2 after
    // round 1.
    EXPECT_EQ(vm.live_count(), live + round + 1) << "only the un-interned string was added";
  }
  // The target's intern table must still map this list's contents to the original object after
  // both imports.
  EXPECT_EQ(vm.intern_seq_constant(std::get<SeqData>(*vm.get(existing))), existing);
}

TEST(ImportTest, EqualConstantsWithinOneImportMerge) {
  Heap vm;
  Heap compiled;
  // The compiler heap holds two equal constants (one made before the other was interned there).
  const HeapKey first = compiled.intern_seq_constant(seq_of(SeqKind::Vector, {num(1)}));
  // Equal in content to `first` but inserted without interning, so the import must keep it as its
  // own object.
  const HeapKey second = compiled.insert_constant(seq_of(SeqKind::Vector, {num(1)}));
  const HeapKey third = compiled.intern_set_constant(set_of({num(2)}));
  const KeyRemap remap = vm.import_from(std::move(compiled));
  EXPECT_NE(remap.at(first), remap.at(second)) << "an un-interned object is never merged";
  EXPECT_EQ(vm.intern_seq_constant(seq_of(SeqKind::Vector, {num(1)})), remap.at(first));
  EXPECT_EQ(vm.intern_set_constant(set_of({num(2)})), remap.at(third));
}

TEST(ImportTest, MapKeysAndSetMembersBecomeCanonical) {
  Heap vm;
  const HeapKey key = vm.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
  const HeapKey member = vm.intern_string("m");

  Heap compiled;
  const HeapKey their_key = compiled.intern_seq_constant(seq_of(SeqKind::Vector, {num(1), num(2)}));
  const HeapKey their_member = compiled.intern_string("m");
  // The map's key and value are compiler-heap keys; after import they must be the VM's own
  // interned keys, because lookups compare keys by identity.
  const HeapKey map = compiled.intern_map_constant(map_of({{ref(their_key), ref(their_member)}}));
  const HeapKey set = compiled.intern_set_constant(set_of({ref(their_member), ref(their_key)}));
  const HeapKey both = compiled.intern_seq_constant(seq_of(SeqKind::Vector, {ref(map), ref(set)}));

  const KeyRemap remap = vm.import_from(std::move(compiled));
  EXPECT_EQ(remap.at(their_key), key);
  EXPECT_EQ(remap.at(their_member), member);
  const VMMap& imported_map = *vm.get_as<VMMap>(remap.at(map));
  // The lookup uses the VM's original key, which only succeeds if the import replaced the map's
  // key with it.
  ASSERT_NE(imported_map.find(ref(key)), nullptr) << "found by identity with the VM's own key";
  EXPECT_EQ(*imported_map.find(ref(key)), ref(member));
  const VMSet& imported_set = *vm.get_as<VMSet>(remap.at(set));
  EXPECT_TRUE(imported_set.contains(ref(key)));
  EXPECT_TRUE(imported_set.contains(ref(member)));
  const SeqData& outer = *vm.get_as<SeqData>(remap.at(both));
  EXPECT_EQ(outer[0], ref(remap.at(map)));
  EXPECT_EQ(outer[1], ref(remap.at(set)));
  // Built afresh in the VM, the same map interns to the imported object.
  EXPECT_EQ(vm.intern_map_constant(map_of({{ref(key), ref(member)}})), remap.at(map));
}

// The template's clause indices are shifted, while the closure sharing the same list is left as it
// is.
TEST(ImportTest, TemplatesMapTheirPrototypeIndicesAlone) {
  Heap vm;
  // Two clauses: clause 0 has only a body prototype, and clause 1 has a body and a guard.
  auto clauses = std::make_shared<std::vector<ClauseInfo>>(2);
  (*clauses)[0].proto_idx = 1;
  (*clauses)[1].proto_idx = 2;
  (*clauses)[1].guard_proto_idx = 3;
  // The template and the closure share this one clause list object.
  const ClauseList shared = clauses;
  Heap compiled;
  const HeapKey tmpl = compiled.insert_constant(ClosureTemplate{shared});
  const HeapKey fn = compiled.insert_constant(std::make_unique<Closure>(Closure{shared, {}}));
  const KeyRemap remap = vm.import_from(std::move(compiled));

  const HeapKey keys[] = {remap.at(tmpl), remap.at(fn)};
  // Compiled prototype index i becomes installed[i]: 1 -> 11, 2 -> 12 and 3 -> 13; slot 0 is not
  // used by any clause.
  const uint32_t installed[] = {9, 11, 12, 13};
  ASSERT_TRUE(vm.remap_proto_refs(installed, keys).has_value());
  const auto& shifted = *vm.get_as<ClosureTemplate>(remap.at(tmpl))->clauses;
  EXPECT_EQ(shifted[0].proto_idx, 11u);
  EXPECT_EQ(shifted[1].proto_idx, 12u);
  EXPECT_EQ(shifted[1].guard_proto_idx, 13u);
  EXPECT_FALSE(shifted[0].guard_proto_idx.has_value());
  EXPECT_EQ((*shared)[0].proto_idx, 1u) << "the shared clause list is copied, not edited";
  // The closure still points at the original shared list, so only the template received shifted
  // indices.
  EXPECT_EQ(vm.get_as<std::unique_ptr<Closure>>(remap.at(fn))->get()->clauses, shared);
}

}  // namespace
}  // namespace lv
