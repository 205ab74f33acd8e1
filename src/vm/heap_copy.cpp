// Copying a whole heap at rest, slot for slot: every object is copied into the slot of the same
// index under the same version, so the keys held anywhere (objects, globals, constants, tables)
// need no rewriting. Only the objects are copied, and none of their memory is shared with the
// source except immutable, thread-safe parts (clause lists, compiled patterns, regular
// expressions), whose reference counts are atomic.
#include <memory>
#include <utility>

#include "vm/heap.hpp"

namespace lv {
namespace {

VMMap copy_map(const VMMap& map) {
  auto built = VMMap().transient();
  map.for_each([&](const VMValue& key, const VMValue& value) { built.assoc(key, value); });
  return std::move(built).persistent();
}

VMSet copy_set(const VMSet& set) {
  auto built = VMSet().transient();
  set.for_each([&](const VMValue& element) { built.insert(element); });
  return std::move(built).persistent();
}

template <class T>
std::unique_ptr<T> copy_boxed(const std::unique_ptr<T>& boxed) {
  return std::make_unique<T>(*boxed);
}

// A copy of `obj` that another thread may own. Collections are rebuilt rather than copied: a
// collection's copy constructor would share the root node and bump its plain reference count,
// writing to the source.
HeapObject copy_object(const HeapObject& obj) {
  switch (kind_of(obj)) {
    case ObjectKind::String: return std::get<std::string>(obj);
    case ObjectKind::Seq: return std::get<SeqData>(obj).copy_unshared();
    case ObjectKind::Set: return copy_set(std::get<VMSet>(obj));
    case ObjectKind::Map: return copy_map(std::get<VMMap>(obj));
    // A closure's clause list is immutable and shared: its count is atomic.
    case ObjectKind::Closure: return copy_boxed(std::get<std::unique_ptr<Closure>>(obj));
    case ObjectKind::ClosureTemplate: return std::get<ClosureTemplate>(obj);
    case ObjectKind::Continuation:
      return copy_boxed(std::get<std::unique_ptr<Continuation>>(obj));
    case ObjectKind::Atom: return std::get<AtomCell>(obj);
    case ObjectKind::Optic: return copy_boxed(std::get<std::unique_ptr<OpticKind>>(obj));
    case ObjectKind::KeyBox: return std::get<KeyBox>(obj);
    // Compiled once and only matched against afterwards, which RE2 allows from any thread.
    case ObjectKind::Regex: return std::get<std::shared_ptr<const Regex>>(obj);
    case ObjectKind::Effect: return copy_boxed(std::get<std::unique_ptr<EffectObject>>(obj));
    case ObjectKind::Variant: return std::get<VariantInstance>(obj);
    case ObjectKind::NativeState:
      // A native's progress lives only while its frame runs; a heap at rest has none.
      check_failed("copy of a heap holding a resumable native's state", __FILE__, __LINE__);
  }
  check_failed("copy of an unknown object kind", __FILE__, __LINE__);
}

}  // namespace

Heap Heap::copy_of(const Heap& source) {
  LV_CHECK(source.inhibit_depth_ == 0, "copy of a heap with collection inhibited");
  Heap copy;
  copy.chunks_.reserve(source.chunks_.size());
  for (size_t c = 0; c < source.chunks_.size(); ++c) {
    const size_t size = chunk_size(c);
    copy.chunks_.push_back(std::make_unique<Slot[]>(size));
    const Slot* from = source.chunks_[c].get();
    Slot* to = copy.chunks_.back().get();
    for (size_t i = 0; i < size; ++i) {
      to[i].next_free = from[i].next_free;
      if (from[i].occupied()) {
        LV_CHECK(!from[i].cell.marked, "copy of a heap in the middle of a collection");
        // The cell first, then the odd version that says it is there: if copying throws, the
        // copy's slots destroy exactly the cells they hold.
        std::construct_at(&to[i].cell,
                          GcCell{copy_object(from[i].cell.obj), from[i].cell.content_hash, false});
      }
      to[i].version = from[i].version;
    }
  }
  copy.slot_count_ = source.slot_count_;
  copy.free_head_ = source.free_head_;
  copy.live_ = source.live_;
  copy.threshold_ = source.threshold_;
  copy.mark_work_ = source.mark_work_;
  copy.node_byte_budget_ = source.node_byte_budget_;
  copy.fresh_version_ = source.fresh_version_;
  copy.seq_intern_ = source.seq_intern_;
  copy.set_intern_ = source.set_intern_;
  copy.map_intern_ = source.map_intern_;
  copy.variant_intern_ = source.variant_intern_;
  copy.string_intern_ = source.string_intern_;
  // Pacing counts the collection nodes allocated on the thread that uses the heap: the copy
  // starts its budget from this thread's counter, with the nodes it just built behind it.
  copy.node_bytes_at_sweep_ = collection_bytes_allocated();
  return copy;
}

}  // namespace lv
