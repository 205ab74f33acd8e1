// Copying a heap: every object of every kind in its own slot under its own version, holding the
// same keys, with its content hash and the intern tables; the free list goes on alike; and
// nothing is shared with the source (changes stay on their side, collection nodes are rebuilt,
// the source may go first, and the copy paces collections by the thread that made it).
#include <gtest/gtest.h>

#include <memory>
#include <ranges>
#include <thread>
#include <vector>

#include "collections/allocation.hpp"
#include "heap_builders.hpp"
#include "vm/heap.hpp"

namespace lv {
namespace {

using test::map_of;
using test::num;
using test::ref;
using test::seq_of;
using test::set_of;

constexpr int64_t kLongVector = 10'000;

// A heap with an object of every kind but a native's state, a long vector, and one freed slot.
struct Sample {
  std::unique_ptr<Heap> heap = std::make_unique<Heap>();
  HeapKey text, long_vector, map, atom, closure, effect, freed;
};

Sample make_sample() {
  Sample s;
  Heap& heap = *s.heap;
  s.text = heap.intern_string("text");
  s.freed = heap.insert_constant(std::string("garbage"));
  const HeapKey list = heap.intern_seq_constant(seq_of(SeqKind::List, {num(1), ref(s.text)}));
  s.long_vector = heap.insert_constant(SeqData::from_range(
      SeqKind::Vector, std::views::iota(int64_t{0}, kLongVector) | std::views::transform(num)));
  const HeapKey set = heap.intern_set_constant(set_of({ref(s.text), num(2)}));
  s.map = heap.intern_map_constant(map_of({{ref(s.text), ref(list)}, {num(1), ref(set)}}));
  auto clauses = std::make_shared<const std::vector<ClauseInfo>>(1);
  s.closure = heap.insert_constant(std::make_unique<Closure>(Closure{clauses, {ref(s.map)}}));
  const HeapKey tmpl = heap.insert_constant(ClosureTemplate{clauses});
  auto k = std::make_unique<Continuation>();
  k->stack_segment = {ref(s.closure)};
  k->frames.emplace_back().closure = s.closure;
  const HeapKey continuation = heap.insert_constant(std::move(k));
  s.atom = heap.insert_constant(AtomCell{ref(continuation)});
  auto optic = std::make_unique<OpticKind>();
  optic->tag = OpticKind::Tag::Compose;
  optic->parts = {tmpl, s.atom};
  const HeapKey composed = heap.insert_constant(std::move(optic));
  const HeapKey box = heap.insert_constant(KeyBox{ref(composed)});
  auto regex = Regex::compile("a+");
  EXPECT_TRUE(regex);
  const HeapKey pattern = heap.insert_constant(*regex);
  s.effect = heap.insert_constant(std::make_unique<EffectObject>(EffectObject{{{7, 1}}, 3, {}}));
  const HeapKey variant = heap.intern_variant(VariantInstance{256, {ref(box), ref(pattern)}});
  const HeapKey roots[] = {s.long_vector, variant, s.effect};
  heap.collect(roots);
  EXPECT_FALSE(heap.is_valid(s.freed));
  return s;
}

std::vector<HeapKey> traced(const HeapObject& obj) {
  std::vector<HeapKey> keys;
  Heap::trace_object(obj, keys);
  return keys;
}

TEST(HeapCopy, KeepsEverySlotWithItsKeysAndHash) {
  const Sample s = make_sample();
  const Heap& source = *s.heap;
  Heap copy = Heap::copy_of(source);
  EXPECT_EQ(copy.live_count(), source.live_count());
  EXPECT_EQ(copy.slot_count(), source.slot_count());
  size_t kinds_seen = 0;
  source.for_each_cell([&](HeapKey key, const GcCell& cell) {
    const GcCell* copied = copy.is_valid(key) ? copy.cell(key) : nullptr;
    ASSERT_NE(copied, nullptr) << key.index;
    EXPECT_EQ(kind_of(copied->obj), kind_of(cell.obj)) << key.index;
    EXPECT_EQ(copied->content_hash, cell.content_hash) << key.index;
    EXPECT_EQ(traced(copied->obj), traced(cell.obj)) << key.index;
    kinds_seen |= size_t{1} << static_cast<unsigned>(kind_of(cell.obj));
  });
  EXPECT_EQ(kinds_seen, (size_t{1} << static_cast<unsigned>(ObjectKind::NativeState)) - 1)
      << "every kind but a native's state is in the sample";
  EXPECT_FALSE(copy.is_valid(s.freed));
  // The intern tables answer the objects already there; the free list hands out the same slots.
  EXPECT_EQ(copy.intern_string("text"), s.text);
  EXPECT_EQ(copy.intern_map_constant(*source.get_as<VMMap>(s.map)), s.map);
  EXPECT_EQ(copy.insert_constant(std::string("new")), s.heap->insert_constant(std::string("new")));
}

TEST(HeapCopy, ChangesStayOnTheirSide) {
  const Sample s = make_sample();
  Heap copy = Heap::copy_of(*s.heap);
  std::get<AtomCell>(*copy.get_mut(s.atom)).value = num(99);
  std::get<std::unique_ptr<Closure>>(*copy.get_mut(s.closure))->upvalues[0] = num(98);
  std::get<std::unique_ptr<EffectObject>>(*copy.get_mut(s.effect))->name = 5;
  EXPECT_NE(s.heap->get_as<AtomCell>(s.atom)->value, num(99));
  EXPECT_EQ((*s.heap->get_as<std::unique_ptr<Closure>>(s.closure))->upvalues[0], ref(s.map));
  EXPECT_FALSE((*s.heap->get_as<std::unique_ptr<EffectObject>>(s.effect))->name);
}

// Collection nodes carry plain reference counts, so a copy for another thread must build its
// own: copying a long vector allocates its elements again, and the copy outlives the source.
TEST(HeapCopy, RebuildsCollectionsAndOutlivesTheSource) {
  Sample s = make_sample();
  const size_t before = collection_bytes_allocated();
  Heap copy = Heap::copy_of(*s.heap);
  EXPECT_GE(collection_bytes_allocated() - before, kLongVector * sizeof(VMValue));
  s.heap.reset();
  const SeqData* elements = copy.get_as<SeqData>(s.long_vector);
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), size_t{kLongVector});
  int64_t expected = 0;
  for (const VMValue& v : *elements) EXPECT_EQ(v, num(expected++));
  const VMMap* map = copy.get_as<VMMap>(s.map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_NE(map->find(ref(s.text)), nullptr);
}

// The node counter that paces collections is per thread: a copy made on a thread that has
// allocated far more (or far less) than the source's thread must not find a collection due.
TEST(HeapCopy, PacesCollectionsByTheCopyingThread) {
  const Sample s = make_sample();
  bool due = true;
  std::thread([&] {
    const size_t beyond_budget = 2 * Heap::kMinNodeBytes / sizeof(VMValue);
    const auto big = VMVec::from_range(std::views::iota(size_t{0}, beyond_budget) |
                                       std::views::transform([](size_t) { return num(0); }));
    EXPECT_EQ(big.size(), beyond_budget);
    const Heap copy = Heap::copy_of(*s.heap);
    due = copy.collection_due();
  }).join();
  EXPECT_FALSE(due);
}

}  // namespace
}  // namespace lv
