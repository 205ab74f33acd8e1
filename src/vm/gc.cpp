// Mark and sweep. Marking follows keys with an explicit worklist (deep structures cost memory, not
// native stack); `visit_references` is the one place that knows what each kind holds: keys of
// other objects, prototype indices and host-function values. Sweeping frees every unmarked object,
// drops dead entries from the intern tables (which are not roots: an interned object nobody
// reaches disappears with its entry), and gives back the slot range above the highest survivor.
#include <algorithm>
#include <limits>

#include "vm/heap.hpp"

namespace lv {
namespace {

// What each optic kind holds; the fields a kind does not use are not references.
template <class Sink>
void visit_optic(const OpticKind& optic, Sink& sink) {
  using Tag = OpticKind::Tag;
  switch (optic.tag) {
    case Tag::Key:
    case Tag::Filtered:
    case Tag::When:
    case Tag::First:
    case Tag::FalsyKey:
      sink.key(optic.key);
      return;
    case Tag::Compose:
      for (const HeapKey part : optic.parts) sink.key(part);
      return;
    case Tag::Custom:
      sink.key(optic.key);
      sink.key(optic.setter);
      return;
    case Tag::Compare:
      sink.key(optic.key);
      sink.value(optic.value);
      return;
    case Tag::Index:
    case Tag::Slice:
    case Tag::Each:
    case Tag::Vals:
    case Tag::Keys:
    case Tag::Deep:
    case Tag::Some:
      return;
  }
}

// Calls sink.key(HeapKey), sink.value(const VMValue&) and sink.proto(uint32_t) for everything
// `obj` refers to.
template <class Sink>
void visit_references(const HeapObject& obj, Sink& sink) {
  auto clauses = [&](const ClauseList& list) {
    if (!list) return;
    for (const ClauseInfo& clause : *list) {
      sink.proto(clause.proto_idx);
      if (clause.guard_proto_idx) sink.proto(*clause.guard_proto_idx);
    }
  };
  switch (kind_of(obj)) {
    case ObjectKind::String:
    case ObjectKind::Regex:
    case ObjectKind::Effect:
      return;
    case ObjectKind::ClosureTemplate:  // clause patterns name constants by index, not by key
      clauses(std::get<ClosureTemplate>(obj).clauses);
      return;
    case ObjectKind::Seq:
      std::get<SeqData>(obj).for_each_stored([&](const VMValue& v) { sink.value(v); });
      return;
    case ObjectKind::Set:
      std::get<VMSet>(obj).for_each([&](const VMValue& v) { sink.value(v); });
      return;
    case ObjectKind::Map:
      std::get<VMMap>(obj).for_each([&](const VMValue& k, const VMValue& v) {
        sink.value(k);
        sink.value(v);
      });
      return;
    case ObjectKind::Closure: {
      const Closure& closure = *std::get<std::unique_ptr<Closure>>(obj);
      for (const VMValue& v : closure.upvalues) sink.value(v);
      clauses(closure.clauses);
      return;
    }
    case ObjectKind::Continuation: {
      const Continuation& k = *std::get<std::unique_ptr<Continuation>>(obj);
      for (const VMValue& v : k.stack_segment) sink.value(v);
      for (const CapturedFrame& f : k.frames) {
        if (f.closure.index != 0) sink.key(f.closure);
        if (!(f.roles & frame_role::kNative)) sink.proto(f.proto_idx);
      }
      for (const CapturedHandler& h : k.handlers) {
        if (h.handler_closure.index != 0) sink.key(h.handler_closure);
        if (h.dispatch_table.index != 0) sink.key(h.dispatch_table);
      }
      return;
    }
    case ObjectKind::Atom:
      sink.value(std::get<AtomCell>(obj).value);
      return;
    case ObjectKind::Optic:
      visit_optic(*std::get<std::unique_ptr<OpticKind>>(obj), sink);
      return;
    case ObjectKind::KeyBox:
      sink.value(std::get<KeyBox>(obj).value);
      return;
    case ObjectKind::Variant:
      for (const VMValue& v : std::get<VariantInstance>(obj).fields) sink.value(v);
      return;
    case ObjectKind::NativeState: {
      struct ToSink final : ValueVisitor {
        Sink& sink;
        explicit ToSink(Sink& s) : sink(s) {}
        void operator()(const VMValue& v) override { sink.value(v); }
      } visit(sink);
      std::get<std::unique_ptr<NativeState>>(obj)->trace(visit);
      return;
    }
  }
}

// Collects the keys only: what the import's post-order walk needs.
struct KeySink {
  std::vector<HeapKey>& keys;
  void key(HeapKey k) { keys.push_back(k); }
  void value(const VMValue& v) {
    if (v.is(VMTag::HeapRef)) keys.push_back(v.as_key());
  }
  void proto(uint32_t) {}
};

// Marking: keys to the worklist, the rest to the findings, and a count of the values walked.
struct MarkSink {
  std::vector<HeapKey>& worklist;
  Heap::MarkFindings* found;
  size_t walked = 0;
  void key(HeapKey k) {
    ++walked;
    worklist.push_back(k);
  }
  void value(const VMValue& v) {
    ++walked;
    if (v.is(VMTag::HeapRef)) {
      worklist.push_back(v.as_key());
    } else if (v.is(VMTag::NativeFn) && found && v.as_native() >= found->first_tracked_native) {
      found->natives.push_back(v.as_native());
    }
  }
  void proto(uint32_t index) {
    if (found) found->protos.push_back(index);
  }
};

}  // namespace

void Heap::trace_object(const HeapObject& obj, std::vector<HeapKey>& worklist) {
  KeySink sink{worklist};
  visit_references(obj, sink);
}

void Heap::mark(std::span<const HeapKey> roots, MarkFindings* found) {
  std::vector<HeapKey> worklist(roots.begin(), roots.end());
  MarkSink sink{worklist, found};
  // The roots and the values inside marked objects: the cost of this collection.
  sink.walked = roots.size();
  while (!worklist.empty()) {
    const HeapKey key = worklist.back();
    worklist.pop_back();
    // Every key reached from a root must be alive (the heap's invariant); checked builds abort
    // here on a stale one.
    GcCell* c = cell_mut(key);
    if (c == nullptr || c->marked) continue;
    c->marked = true;
    // An object counts as the values it holds, or as one when it holds none.
    const size_t before = sink.walked;
    visit_references(c->obj, sink);
    if (sink.walked == before) ++sink.walked;
  }
  mark_work_ += sink.walked;
}

void Heap::sweep() {
  // From the top down: the slots above the highest survivor are given back, and the free list
  // is rebuilt lowest index first, so new objects fill the bottom of the range and a burst of
  // short-lived objects does not leave every later sweep walking its high-water mark.
  uint32_t keep = 1;  // one past the highest slot that must stay
  for (uint32_t i = slot_count_; i-- > 1;) {
    Slot& s = slot(i);
    if (s.occupied()) {
      if (s.cell.marked) {
        s.cell.marked = false;
        keep = std::max(keep, i + 1);
        continue;
      }
      remove(i);
    }
    // A retired slot (its version spent) stays inside the range so its version is never reset.
    if (!s.occupied() && s.version == 0) keep = std::max(keep, i + 1);
  }
  free_head_ = 0;
  for (uint32_t i = keep; i-- > 1;) {
    Slot& s = slot(i);
    if (s.occupied() || s.version == 0) continue;
    s.next_free = free_head_;
    free_head_ = i;
  }
  release_slots_from(keep);
  prune_intern_tables();
  // Collection work stays proportional to allocation: the next one waits for the survivors to
  // double, and never comes sooner than kMinThreshold objects — nor before as many allocations
  // as this collection looked at values. One vector of a million numbers is one object but a
  // million values to walk; counting objects alone, a loop building it would walk it every
  // thousand allocations (quadratic time), and a deep recursion would rescan its whole stack.
  threshold_ = std::max({kMinThreshold, 2 * live_, mark_work_});
  node_byte_budget_ = std::max(kMinNodeBytes, 2 * mark_work_ * sizeof(VMValue));
  node_bytes_at_sweep_ = collection_bytes_allocated();
  mark_work_ = 0;
}

void Heap::release_slots_from(uint32_t keep) {
  slot_count_ = keep;
  // Whole chunks above the range are freed; a slot created there later starts at a version no
  // key to an old occupant can carry.
  while (chunks_.size() > 1) {
    const size_t last = chunks_.size() - 1;
    const uint32_t base = kFirstChunk << (last - 1);
    if (base < keep) break;
    const uint32_t size = kFirstChunk << (last - 1);
    uint32_t highest = fresh_version_;
    for (uint32_t i = 0; i < size; ++i) highest = std::max(highest, chunks_[last][i].version);
    // Versions near the top are not worth the arithmetic: keep such a chunk.
    if (highest >= std::numeric_limits<uint32_t>::max() - 2) break;
    fresh_version_ = (highest + 2) & ~uint32_t{1};
    chunks_.pop_back();
  }
}

void Heap::prune_intern_tables() {
  for (auto* table :
       {&seq_intern_, &set_intern_, &map_intern_, &variant_intern_, &string_intern_}) {
    absl::erase_if(*table, [&](const auto& entry) { return !is_valid(entry.second); });
    // A table that held a burst of short-lived strings gives its memory back.
    if (table->capacity() > 64 && table->size() * 8 < table->capacity()) table->rehash(0);
  }
}

void Heap::collect(std::span<const HeapKey> roots) {
  mark(roots);
  sweep();
}

}  // namespace lv
