// Mark and sweep. Marking follows keys with an explicit worklist (deep structures cost memory, not
// native stack); `trace_object` is the one place that knows which keys each kind holds. Sweeping
// frees every unmarked object, clears the marks and rebuilds the intern tables, which are not
// roots: an interned object nobody reaches disappears with its entry.
#include <algorithm>

#include "vm/heap.hpp"

namespace lv {
namespace {

void trace_value(const VMValue& v, std::vector<HeapKey>& worklist) {
  if (v.is(VMTag::HeapRef)) worklist.push_back(v.as_key());
}

void trace_optional(const std::optional<HeapKey>& key, std::vector<HeapKey>& worklist) {
  if (key) worklist.push_back(*key);
}

void trace_optic(const OpticKind& optic, std::vector<HeapKey>& worklist) {
  using Tag = OpticKind::Tag;
  switch (optic.tag) {
    case Tag::Key:
    case Tag::Filtered:
    case Tag::When:
    case Tag::First:
    case Tag::FalsyKey:
      worklist.push_back(optic.key);
      return;
    case Tag::Compose:
      worklist.insert(worklist.end(), optic.parts.begin(), optic.parts.end());
      return;
    case Tag::Custom:
      worklist.push_back(optic.key);
      worklist.push_back(optic.setter);
      return;
    case Tag::Compare:
      worklist.push_back(optic.key);
      trace_value(optic.value, worklist);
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

}  // namespace

// How many values tracing an object walks, references or not.
size_t Heap::traced_values(const HeapObject& obj) {
  switch (kind_of(obj)) {
    case ObjectKind::Seq: return std::get<SeqData>(obj).data.size();
    case ObjectKind::Set: return std::get<VMSet>(obj).size();
    case ObjectKind::Map: return 2 * std::get<VMMap>(obj).size();
    case ObjectKind::Closure: return std::get<std::unique_ptr<Closure>>(obj)->upvalues.size();
    case ObjectKind::Continuation:
      return std::get<std::unique_ptr<Continuation>>(obj)->stack_segment.size();
    case ObjectKind::Variant: return std::get<VariantInstance>(obj).fields.size();
    case ObjectKind::String:
    case ObjectKind::ClosureTemplate:
    case ObjectKind::Regex:
    case ObjectKind::Effect:
    case ObjectKind::Atom:
    case ObjectKind::Optic:
    case ObjectKind::KeyBox: return 1;
  }
  return 1;
}

void Heap::trace_object(const HeapObject& obj, std::vector<HeapKey>& worklist) {
  switch (kind_of(obj)) {
    case ObjectKind::String:
    case ObjectKind::ClosureTemplate:  // clause patterns name constants by index, not by key
    case ObjectKind::Regex:
    case ObjectKind::Effect:
      return;
    case ObjectKind::Seq:
      std::get<SeqData>(obj).data.for_each([&](const VMValue& v) { trace_value(v, worklist); });
      return;
    case ObjectKind::Set:
      std::get<VMSet>(obj).for_each([&](const VMValue& v) { trace_value(v, worklist); });
      return;
    case ObjectKind::Map:
      std::get<VMMap>(obj).for_each([&](const VMValue& k, const VMValue& v) {
        trace_value(k, worklist);
        trace_value(v, worklist);
      });
      return;
    case ObjectKind::Closure:
      for (const VMValue& v : std::get<std::unique_ptr<Closure>>(obj)->upvalues)
        trace_value(v, worklist);
      return;
    case ObjectKind::Continuation: {
      const Continuation& k = *std::get<std::unique_ptr<Continuation>>(obj);
      for (const VMValue& v : k.stack_segment) trace_value(v, worklist);
      for (const CapturedFrame& f : k.frames) trace_optional(f.closure, worklist);
      for (const CapturedHandler& h : k.handlers) {
        trace_optional(h.handler_closure, worklist);
        trace_optional(h.dispatch_table, worklist);
      }
      return;
    }
    case ObjectKind::Atom:
      trace_value(std::get<AtomCell>(obj).value, worklist);
      return;
    case ObjectKind::Optic:
      trace_optic(*std::get<std::unique_ptr<OpticKind>>(obj), worklist);
      return;
    case ObjectKind::KeyBox:
      trace_value(std::get<KeyBox>(obj).value, worklist);
      return;
    case ObjectKind::Variant:
      for (const VMValue& v : std::get<VariantInstance>(obj).fields) trace_value(v, worklist);
      return;
  }
}

void Heap::mark(std::span<const HeapKey> roots) {
  std::vector<HeapKey> worklist(roots.begin(), roots.end());
  // The roots and the values inside marked objects: the cost of this collection.
  size_t traced = roots.size();
  while (!worklist.empty()) {
    const HeapKey key = worklist.back();
    worklist.pop_back();
    GcCell* c = cell_mut(key);
    if (c == nullptr || c->marked) continue;
    c->marked = true;
    trace_object(c->obj, worklist);
    traced += traced_values(c->obj);
  }
  last_mark_work_ = traced;
}

void Heap::sweep() {
  for (uint32_t i = 1; i < slot_count_; ++i) {
    Slot& s = slot(i);
    if (!s.occupied()) continue;
    if (s.cell.marked) {
      s.cell.marked = false;
    } else {
      remove(i);
    }
  }
  rebuild_intern_tables();
  // Collection work stays proportional to allocation: the next one waits for the survivors to
  // double, and never comes sooner than kMinThreshold objects — nor before as many allocations
  // as this collection looked at values. One vector of a million numbers is one object but a
  // million values to walk; counting objects alone, a loop building it would walk it every
  // thousand allocations (quadratic time), and a deep recursion would rescan its whole stack.
  threshold_ = std::max({kMinThreshold, 2 * live_, last_mark_work_});
}

void Heap::collect(std::span<const HeapKey> roots) {
  mark(roots);
  sweep();
}

void Heap::rebuild_intern_tables() {
  for (auto* table : {&seq_intern_, &set_intern_, &map_intern_, &variant_intern_, &string_intern_})
    table->clear();
  // Index order, so of two cells with one hash the later slot wins.
  for (uint32_t i = 1; i < slot_count_; ++i) {
    const Slot& s = slot(i);
    if (!s.occupied() || !s.cell.content_hash) continue;
    if (auto* table = intern_table(kind_of(s.cell.obj)))
      table->insert_or_assign(*s.cell.content_hash, HeapKey{i, s.version});
  }
}

}  // namespace lv
