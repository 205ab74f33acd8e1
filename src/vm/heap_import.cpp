// Moving a compiler's heap into the VM heap. Every object is moved to a new key and the keys it
// holds are rewritten; internable objects are then merged into equal objects this heap already
// interns, children before parents, so a constant that equals an existing one becomes that object
// and sets and maps end up keyed by canonical objects. Also the mapping of imported templates'
// prototype indices to the indices they were installed at.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vm/heap.hpp"

namespace lv {
namespace {

HeapKey remapped(HeapKey key, const KeyRemap& remap) {
  const auto it = remap.find(key);
  return it == remap.end() ? key : it->second;
}

VMValue remapped(const VMValue& v, const KeyRemap& remap) {
  return v.is(VMTag::HeapRef) ? VMValue::heap_ref(remapped(v.as_key(), remap)) : v;
}

// A key field whose null key means none.
void remap_key(HeapKey& key, const KeyRemap& remap) {
  if (key.index != 0) key = remapped(key, remap);
}

// Rewrites every key `obj` holds; keys absent from `remap` stay. Sets and maps are rebuilt, since
// their layout depends on the keys' identity hashes.
void rewrite_keys(HeapObject& obj, const KeyRemap& remap) {
  switch (kind_of(obj)) {
    case ObjectKind::String:
    case ObjectKind::ClosureTemplate:
    case ObjectKind::Regex:
    case ObjectKind::Effect:
      return;
    case ObjectKind::Seq: {
      std::get<SeqData>(obj).rewrite_stored([&](const VMValue& v) { return remapped(v, remap); });
      return;
    }
    case ObjectKind::Set: {
      VMSet& set = std::get<VMSet>(obj);
      auto builder = VMSet().transient();
      for (const VMValue& v : set) builder.insert(remapped(v, remap));
      set = std::move(builder).persistent();
      return;
    }
    case ObjectKind::Map: {
      VMMap& map = std::get<VMMap>(obj);
      auto builder = VMMap().transient();
      for (const auto& entry : map)
        builder.assoc(remapped(entry.key, remap), remapped(entry.value, remap));
      map = std::move(builder).persistent();
      return;
    }
    case ObjectKind::Closure:
      for (VMValue& v : std::get<std::unique_ptr<Closure>>(obj)->upvalues) v = remapped(v, remap);
      return;
    case ObjectKind::Continuation: {
      Continuation& k = *std::get<std::unique_ptr<Continuation>>(obj);
      for (VMValue& v : k.stack_segment) v = remapped(v, remap);
      for (CapturedFrame& f : k.frames) remap_key(f.closure, remap);
      for (CapturedHandler& h : k.handlers) {
        remap_key(h.handler_closure, remap);
        remap_key(h.dispatch_table, remap);
      }
      return;
    }
    case ObjectKind::Atom: {
      VMValue& v = std::get<AtomCell>(obj).value;
      v = remapped(v, remap);
      return;
    }
    case ObjectKind::KeyBox: {
      VMValue& v = std::get<KeyBox>(obj).value;
      v = remapped(v, remap);
      return;
    }
    case ObjectKind::Optic: {
      // Fields a kind does not use hold the null key, which no table contains.
      OpticKind& optic = *std::get<std::unique_ptr<OpticKind>>(obj);
      optic.key = remapped(optic.key, remap);
      optic.setter = remapped(optic.setter, remap);
      for (HeapKey& part : optic.parts) part = remapped(part, remap);
      optic.value = remapped(optic.value, remap);
      return;
    }
    case ObjectKind::Variant:
      for (VMValue& v : std::get<VariantInstance>(obj).fields) v = remapped(v, remap);
      return;
    case ObjectKind::NativeState:  // made only by running natives, never in a compiler's heap
      return;
  }
}

}  // namespace

void Heap::canonicalize_imported(HeapKey old_key, HeapKey new_key, KeyRemap& remap) {
  GcCell& cell = *cell_mut(new_key);
  rewrite_keys(cell.obj, remap);
  if (!cell.content_hash) return;
  // Recomputed rather than trusted: rewriting can merge two members of a set or map, which
  // changes its count and so its hash.
  const auto* text = std::get_if<std::string>(&cell.obj);
  const std::optional<uint64_t> hash = text != nullptr ? std::optional(string_intern_hash(*text))
                                                       : compute_collection_hash(cell.obj);
  cell.content_hash = hash;
  if (!hash) return;
  if (const auto existing = find_interned(cell.obj, *hash)) {
    if (*existing != new_key) {
      remap.insert_or_assign(old_key, *existing);
      remove(new_key.index);
      return;
    }
  }
  intern_table(kind_of(cell.obj))->insert_or_assign(*hash, new_key);
}

KeyRemap Heap::import_from(Heap&& other) {
  // Most small forms have no heap constants at all.
  if (&other == this || other.live_ == 0) return {};
  Heap source(std::move(other));  // `other` is left an empty heap
  KeyRemap remap;
  remap.reserve(source.live_);
  std::vector<std::pair<HeapKey, HeapKey>> moved;  // (old, new) in the source's index order
  moved.reserve(source.live_);
  absl::flat_hash_map<HeapKey, uint32_t, HeapKeyHash> position;  // old key -> index in `moved`
  position.reserve(source.live_);
  for (uint32_t i = 1; i < source.slot_count_; ++i) {
    Slot& s = source.slot(i);
    if (!s.occupied()) continue;
    const HeapKey old_key{i, s.version};
    const HeapKey new_key = insert_cell(std::move(s.cell));
    remap.emplace(old_key, new_key);
    position.emplace(old_key, static_cast<uint32_t>(moved.size()));
    moved.emplace_back(old_key, new_key);
  }

  // Post-order walk over the imported objects (their keys still name the source heap), so each
  // object is canonicalized after the objects it refers to. A reference back to an object still
  // open is a cycle, which only mutable kinds can close; those are never interned.
  enum : uint8_t { kUnvisited, kOpen, kDone };
  std::vector<uint8_t> state(moved.size(), kUnvisited);
  std::vector<std::pair<uint32_t, bool>> stack;  // (position, children pushed)
  std::vector<HeapKey> children;
  for (uint32_t start = 0; start < moved.size(); ++start) {
    if (state[start] != kUnvisited) continue;
    stack.emplace_back(start, false);
    while (!stack.empty()) {
      const auto [pos, expanded] = stack.back();
      if (expanded) {
        stack.pop_back();
        state[pos] = kDone;
        canonicalize_imported(moved[pos].first, moved[pos].second, remap);
        continue;
      }
      if (state[pos] != kUnvisited) {  // pushed by two parents; already handled
        stack.pop_back();
        continue;
      }
      state[pos] = kOpen;
      stack.back().second = true;
      children.clear();
      trace_object(*get(moved[pos].second), children);
      for (const HeapKey child : children) {
        const auto it = position.find(child);
        if (it != position.end() && state[it->second] == kUnvisited)
          stack.emplace_back(it->second, false);
      }
    }
  }
  return remap;
}

Result<void, std::string> Heap::remap_proto_refs(std::span<const uint32_t> installed,
                                                std::span<const HeapKey> keys) {
  std::vector<std::pair<ClosureTemplate*, ClauseList>> rewritten;
  for (const HeapKey key : keys) {
    HeapObject* obj = get_mut(key);
    auto* tmpl = obj != nullptr ? std::get_if<ClosureTemplate>(obj) : nullptr;
    if (tmpl == nullptr || !tmpl->clauses) continue;
    // The clause list may be shared with other templates or closures, which must not see the
    // change: work on a copy.
    auto mapped = std::make_shared<std::vector<ClauseInfo>>(*tmpl->clauses);
    for (ClauseInfo& clause : *mapped) {
      uint32_t* guard = clause.guard_proto_idx ? &*clause.guard_proto_idx : nullptr;
      for (uint32_t* index : {&clause.proto_idx, guard}) {
        if (index == nullptr) continue;
        if (*index >= installed.size())
          return fail(fmt::format("prototype {} is not part of its unit", *index));
        *index = installed[*index];
      }
    }
    rewritten.emplace_back(tmpl, std::move(mapped));
  }
  for (auto& [tmpl, clauses] : rewritten) tmpl->clauses = std::move(clauses);
  return {};
}

}  // namespace lv
