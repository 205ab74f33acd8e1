// The update procedures of the optic machine (composed updates, deep updates, composed sets) and
// the natives `over` and `sett`. A rule at the last step of a composition applies the function
// (or puts the value); at an earlier step it runs the rest at each sub-focus. Rebuilt sequences
// take only their changed positions; rebuilt maps assoc only their changed entries.
#include "stdlib/optic_update.hpp"

#include <bit>

#include "stdlib/args.hpp"
#include "stdlib/optic_focus.hpp"
#include "stdlib/optic_machine.hpp"
#include "vm/vm.hpp"

namespace lv {

using Tag = OpticKind::Tag;

namespace {

VMValue new_map(VM& vm, VMMap map) { return vm.alloc(HeapObject(std::move(map))); }

// The entries of `map` as key, value, key, value ...
void snapshot_entries(const VMMap& map, std::vector<VMValue>& out) {
  out.clear();
  out.reserve(2 * map.size());
  for (const auto& entry : map) {
    out.push_back(entry.key);
    out.push_back(entry.value);
  }
}

// Elements [from, to) of `seq` put to `value` where they differ.
Changes elements_set_to(const SeqData& seq, size_t from, size_t to, VMValue value) {
  Changes changes;
  for (size_t i = from; i < to; ++i) {
    if (!same_value(seq[i], value)) changes.emplace_back(i, value);
  }
  return changes;
}

VMValue map_values_set_to(VM& vm, VMValue data, const VMMap& map, VMValue value) {
  auto updated = map.transient();
  bool changed = false;
  for (const auto& entry : map) {
    if (same_value(entry.value, value)) continue;
    updated.assoc(entry.key, value);
    changed = true;
  }
  return changed ? new_map(vm, std::move(updated).persistent()) : data;
}

}  // namespace

bool same_value(const VMValue& a, const VMValue& b) {
  if (a.is(VMTag::Float) && b.is(VMTag::Float)) {
    return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
  }
  return a == b;
}

VMValue seq_with_changes(VM& vm, VMValue data, const Changes& changes) {
  if (changes.empty()) return data;
  return vm.alloc(HeapObject(seq_of(vm.heap(), data)->with_replaced(changes)));
}

VMValue node_with_children(VM& vm, VMValue node, const Changes& changes,
                           const std::vector<VMValue>& entries) {
  if (changes.empty()) return node;
  const Heap& heap = vm.heap();
  if (const auto* instance = heap.get_as<VariantInstance>(node)) {
    VariantInstance changed = *instance;
    for (const auto& [i, v] : changes) changed.fields[i] = v;
    return VMValue::heap_ref(vm.heap().intern_variant(std::move(changed)));
  }
  if (const VMMap* map = map_of(heap, node)) {
    auto updated = map->transient();
    for (const auto& [i, v] : changes) updated.assoc(entries[2 * i], v);
    return new_map(vm, std::move(updated).persistent());
  }
  return seq_with_changes(vm, node, changes);
}

DirectRead set_direct(VM& vm, const OpticStep& step, VMValue value, VMValue data) {
  const auto put = [](VMValue v) { return DirectRead{v, nullptr}; };
  const auto refused = [](const char* message) { return DirectRead{VMValue(), message}; };
  const Heap& heap = vm.heap();
  switch (step.tag) {
    case Tag::Key: {
      if (data.is_nil()) return put(new_map(vm, VMMap().assoc(step.key, value)));
      if (const VMMap* map = map_of(heap, data)) {
        const VMValue* old = map->find(step.key);
        if (old && same_value(*old, value)) return put(data);
        return put(new_map(vm, map->assoc(step.key, value)));
      }
      if (const auto* instance = heap.get_as<VariantInstance>(data)) {
        const auto field = variant_field(vm, *instance, step.key);
        if (!field || same_value(field->first, value)) return put(data);
        return put(variant_with_field(vm, data, field->second, value));
      }
      return refused("key optic requires a map or variant");
    }
    case Tag::Index: {
      const SeqData* seq = seq_of(heap, data);
      if (!seq) return refused("index optic requires a sequence");
      const std::optional<size_t> at = resolve_index(step.index, seq->size());
      if (!at) return put(data);
      return put(seq_with_changes(vm, data, elements_set_to(*seq, *at, *at + 1, value)));
    }
    case Tag::Slice: {
      const SeqData* seq = seq_of(heap, data);
      if (!seq) return refused("slice optic requires a sequence");
      const SliceBounds range = resolve_slice(step, seq->size());
      if (range.empty()) return put(data);
      return put(seq_with_changes(vm, data, elements_set_to(*seq, range.from, range.to, value)));
    }
    case Tag::Each: {
      const SeqData* seq = seq_of(heap, data);
      if (!seq) return refused("each optic requires a sequence");
      return put(seq_with_changes(vm, data, elements_set_to(*seq, 0, seq->size(), value)));
    }
    case Tag::Vals: {
      const VMMap* map = map_of(heap, data);
      if (!map) return refused("vals optic requires a map");
      return put(map_values_set_to(vm, data, *map, value));
    }
    case Tag::Keys: return refused("set not supported for keys optic");
    case Tag::Deep:
      // One level only: the children are replaced, not walked.
      if (const SeqData* seq = seq_of(heap, data)) {
        return put(seq_with_changes(vm, data, elements_set_to(*seq, 0, seq->size(), value)));
      }
      if (const VMMap* map = map_of(heap, data)) {
        return put(map_values_set_to(vm, data, *map, value));
      }
      return put(value);
    case Tag::Some: return put(data.is_nil() ? data : value);
    case Tag::Compose: return put(value);
    case Tag::FalsyKey:
    case Tag::Compare:
      return put(condition_holds(vm, step, data, /*variants=*/true) ? value : data);
    // These call back into the language: their callers run them as procedures.
    case Tag::Filtered:
    case Tag::When:
    case Tag::First:
    case Tag::Custom: break;
  }
  return put(data);
}

// ---- Over: one step's update rule, the rest of the steps at each sub-focus --------------------

namespace {

enum : uint8_t {
  kStart,
  kReturn,     // the answer is what came back
  kKeyInMap,   // a map's entry under the key (`a`: the old value, `n`: whether present)
  kKeyInNil,   // a new map's only entry
  kField,      // a variant's field (`a`: old value, `i`: position)
  kElement,    // element `i` (`a`) of the positions up to `n`
  kMember,     // set member `i` of the snapshot in `items`; results in `more`
  kValue,      // map value `i` of the entries in `items`
  kKey,        // map key `i` of the entries in `items`; results in `more`
  kHolds,      // a predicate's answer
  kLensRead,   // the getter's value
  kLensDone,   // the rest's update of it
};

bool is_last(const Frame& f) { return f.end - f.begin == 1; }

// The update of `x` by the steps [first, end) when they are all path steps: the composed update
// rules walked down to the one focus without a frame of their own, the function applied there,
// and the containers on the way rebuilt when its value comes back (rebuild_path). This is the
// common case of an update through `each` (a key or a test of each element), so it costs no
// frame per element.
enum class PathStart : uint8_t {
  NotPath,    // some step after f.begin is not a path step: nothing was done
  Unchanged,  // a test failed or a place is missing: `x` stands, nothing is called
  Acting,     // `action` is the function's call (or the constant's delivery), or a failure
};
PathStart update_path(OpticMachine& m, Frame& f, uint8_t pc, const VMValue& x,
                      Action& action) {
  const uint32_t first = f.begin + 1, end = f.end;
  if (!m.step(first).path_to_end) return PathStart::NotPath;
  std::vector<PathLevel>& path = m.path();
  path.clear();
  const Heap& heap = m.heap();
  VMValue focus = x;
  for (uint32_t i = first; i < end; ++i) {
    const OpticStep& step = m.step(i);
    const bool last = i + 1 == end;
    switch (step.tag) {
      case Tag::Some:
        if (focus.is_nil()) return PathStart::Unchanged;
        break;
      case Tag::FalsyKey:
      case Tag::Compare:
        if (!condition_holds(m.vm(), step, focus, /*variants=*/!last)) return PathStart::Unchanged;
        break;
      case Tag::Filtered:
        if (step.predicate == PredicateKind::Never ||
            !entry_under(m.vm(), step.key, focus, /*variants=*/true).truthy()) {
          return PathStart::Unchanged;
        }
        break;
      case Tag::Key: {
        PathLevel level;
        level.key = step.key;
        level.container = focus;
        if (const VMMap* map = map_of(heap, focus)) {
          const VMValue* old = map->find(step.key);
          level.present = old != nullptr;
          focus = old ? *old : VMValue();
        } else if (const auto* instance = heap.get_as<VariantInstance>(focus)) {
          const auto field = variant_field(m.vm(), *instance, step.key);
          if (!field) return PathStart::Unchanged;
          level.kind = PathLevel::Kind::Field;
          level.position = field->second;
          focus = field->first;
        } else if (focus.is_nil() && last) {
          level.kind = PathLevel::Kind::NewMap;
        } else {
          action = m.type_failure(last ? "key optic requires a map or variant"
                                       : "key requires map or variant");
          return PathStart::Acting;
        }
        level.old = focus;
        path.push_back(level);
        break;
      }
      case Tag::Index: {
        const SeqData* seq = seq_of(heap, focus);
        if (!seq) {
          action = m.type_failure(last ? "index optic requires a sequence"
                                       : "index requires sequence");
          return PathStart::Acting;
        }
        const std::optional<size_t> at = resolve_index(step.index, seq->size());
        if (!at) return PathStart::Unchanged;
        PathLevel level;
        level.kind = PathLevel::Kind::Element;
        level.container = focus;
        level.position = static_cast<uint32_t>(*at);
        focus = (*seq)[*at];
        level.old = focus;
        path.push_back(level);
        break;
      }
      case Tag::Slice:
      case Tag::Each:
      case Tag::Vals:
      case Tag::Keys:
      case Tag::Deep:
      case Tag::Compose:
      case Tag::When:
      case Tag::First:
      case Tag::Custom: return PathStart::NotPath;  // not path steps
    }
  }
  m.await_path(x);
  action = m.apply_fn(f, pc, focus);
  return PathStart::Acting;
}

// The update of sub-focus `x`: the function itself at the last step, else the rest's update.
// The rest's update of `x` in a frame of its own.
Action push_rest(OpticMachine& m, Frame& f, uint8_t pc, const VMValue& x) {
  return m.push(f, pc, make_update_frame(Proc::Over, f.begin + 1, f.end, f.fn, f.constant, x));
}

Action update_focus(OpticMachine& m, Frame& f, uint8_t pc, const VMValue& x) {
  if (is_last(f)) return m.apply_fn(f, pc, x);
  Action action = Action::Again;
  switch (update_path(m, f, pc, x, action)) {
    case PathStart::Unchanged: return m.again(f, pc, x);
    case PathStart::Acting: return action;
    case PathStart::NotPath: break;
  }
  return push_rest(m, f, pc, x);
}

// Elements `i` up to `n`. Fast path: an element that a path update leaves as it is (a filter
// that does not hold) passes in this loop, without a round through the machine.
Action next_element(OpticMachine& m, Frame& f) {
  const SeqData& items = *seq_of(m.heap(), f.data);
  for (; f.i < f.n; ++f.i) {
    f.a = items[f.i];
    if (is_last(f)) return m.apply_fn(f, kElement, f.a);
    Action action = Action::Again;
    switch (update_path(m, f, kElement, f.a, action)) {
      case PathStart::Unchanged: continue;
      case PathStart::Acting: return action;
      case PathStart::NotPath: return push_rest(m, f, kElement, f.a);
    }
  }
  return m.value(seq_with_changes(m.vm(), f.data, f.changes));
}

Action next_member(OpticMachine& m, Frame& f) {
  if (f.i < f.items.size()) return update_focus(m, f, kMember, f.items[f.i]);
  if (f.changes.empty()) return m.value(f.data);
  auto members = VMSet().transient();
  for (const VMValue& v : f.more) members.insert(v);
  return m.value(m.vm().alloc(HeapObject(std::move(members).persistent())));
}

Action next_value(OpticMachine& m, Frame& f) {
  if (2 * f.i < f.items.size()) return update_focus(m, f, kValue, f.items[2 * f.i + 1]);
  return m.value(node_with_children(m.vm(), f.data, f.changes, f.items));
}

// Keys are replaced in iteration order, so of two equal new keys the entry visited later wins.
Action next_key(OpticMachine& m, Frame& f) {
  if (2 * f.i < f.items.size()) return update_focus(m, f, kKey, f.items[2 * f.i]);
  if (f.changes.empty()) return m.value(f.data);
  auto rebuilt = VMMap().transient();
  for (size_t k = 0; k < f.more.size(); ++k) rebuilt.assoc(f.more[k], f.items[2 * k + 1]);
  return m.value(new_map(m.vm(), std::move(rebuilt).persistent()));
}

Action over_key(OpticMachine& m, Frame& f, const OpticStep& step) {
  const Heap& heap = m.heap();
  if (const VMMap* map = map_of(heap, f.data)) {
    const VMValue* old = map->find(step.key);
    f.a = old ? *old : VMValue();
    f.n = old != nullptr;
    return update_focus(m, f, kKeyInMap, f.a);
  }
  if (f.data.is_nil() && is_last(f)) return m.apply_fn(f, kKeyInNil, VMValue());
  if (const auto* instance = heap.get_as<VariantInstance>(f.data)) {
    const auto field = variant_field(m.vm(), *instance, step.key);
    if (!field) return m.value(f.data);
    f.a = field->first;
    f.i = field->second;
    return update_focus(m, f, kField, f.a);
  }
  return m.type_failure(is_last(f) ? "key optic requires a map or variant"
                                   : "key requires map or variant");
}

Action start_over(OpticMachine& m, Frame& f) {
  if (!f.data.is_nil()) {
    while (f.begin < f.end && m.step(f.begin).tag == Tag::Some) ++f.begin;
  }
  if (f.begin == f.end) return m.apply_fn(f, kReturn, f.data);
  const OpticStep& step = m.step(f.begin);
  const bool last = is_last(f);
  const Heap& heap = m.heap();
  const SeqData* seq = seq_of(heap, f.data);
  const VMMap* map = map_of(heap, f.data);
  f.changes.clear();
  f.i = 0;
  switch (step.tag) {
    case Tag::Key: return over_key(m, f, step);
    case Tag::Index: {
      if (!seq) {
        return m.type_failure(last ? "index optic requires a sequence" : "index requires sequence");
      }
      const std::optional<size_t> at = resolve_index(step.index, seq->size());
      if (!at) return m.value(f.data);
      f.i = *at;
      f.n = *at + 1;
      return next_element(m, f);
    }
    case Tag::Slice: {
      if (!seq) return m.type_failure("slice optic requires a sequence");
      const SliceBounds range = resolve_slice(step, seq->size());
      f.i = range.from;
      f.n = range.empty() ? range.from : range.to;
      return next_element(m, f);
    }
    case Tag::Each:
      if (seq) {
        f.n = seq->size();
        return next_element(m, f);
      }
      if (const auto* set = heap.get_as<VMSet>(f.data); set && last) {
        f.items.assign(set->begin(), set->end());
        f.more.clear();
        return next_member(m, f);
      }
      return m.type_failure(last ? "each optic requires a sequence or set"
                                 : "each requires sequence");
    case Tag::Vals:
      if (!map) return m.type_failure(last ? "vals optic requires a map" : "vals requires map");
      snapshot_entries(*map, f.items);
      return next_value(m, f);
    case Tag::Keys:
      if (!map) return m.type_failure("keys optic requires a map");
      snapshot_entries(*map, f.items);
      f.more.clear();
      return next_key(m, f);
    case Tag::Deep:
      f.proc = Proc::OverDeep;
      f.pc = 0;
      ++f.begin;
      return m.again(f);
    case Tag::Some: return m.value(f.data);  // met only with nil data
    case Tag::Compose:  // an empty composition: the rest, or the function itself
      if (!last) {
        ++f.begin;
        return m.again(f);
      }
      return m.apply_fn(f, kReturn, f.data);
    case Tag::Filtered:
    case Tag::When: return m.test(f, kHolds, step, f.data);
    case Tag::FalsyKey:
    case Tag::Compare:
      // The last step looks entries up in maps only; an earlier one in variants as well.
      if (!condition_holds(m.vm(), step, f.data, /*variants=*/!last)) return m.value(f.data);
      return update_focus(m, f, kReturn, f.data);
    case Tag::First: {
      const auto [begin, end] = last ? std::pair(step.inner_begin, step.inner_end)
                                     : m.program().joined(f.begin, f.end);
      return m.push(f, kReturn,
                    make_update_frame(Proc::OverFirst, begin, end, f.fn, f.constant, f.data));
    }
    case Tag::Custom: return m.call(f, kLensRead, step.key, f.data);
  }
  return m.value(f.data);
}

}  // namespace

VMValue rebuild_path(OpticMachine& m, const VMValue& focus) {
  VMValue v = focus;
  const std::vector<PathLevel>& path = m.path();
  VM& vm = m.vm();
  for (size_t k = path.size(); k-- > 0;) {
    const PathLevel& level = path[k];
    // An absent key is added even when its new value is nil.
    const bool absent = level.kind == PathLevel::Kind::NewMap ||
                        (level.kind == PathLevel::Kind::MapEntry && !level.present);
    if (!absent && same_value(level.old, v)) return m.path_root();
    switch (level.kind) {
      case PathLevel::Kind::MapEntry:
        v = new_map(vm, vm.heap().get_as<VMMap>(level.container)->assoc(level.key, v));
        break;
      case PathLevel::Kind::NewMap: v = new_map(vm, VMMap().assoc(level.key, v)); break;
      case PathLevel::Kind::Field:
        v = variant_with_field(vm, level.container, static_cast<uint8_t>(level.position), v);
        break;
      case PathLevel::Kind::Element:
        v = seq_with_changes(vm, level.container, {{level.position, v}});
        break;
    }
  }
  return v;
}

Action resume_over(OpticMachine& m, Frame& f) {
  const Received& got = m.received();
  switch (f.pc) {
    case kStart: return start_over(m, f);
    case kReturn: return m.value(got.value);
    case kKeyInMap: {
      if (f.n && same_value(got.value, f.a)) return m.value(f.data);
      const VMMap& map = *map_of(m.heap(), f.data);
      return m.value(new_map(m.vm(), map.assoc(m.step(f.begin).key, got.value)));
    }
    case kKeyInNil: return m.value(new_map(m.vm(), VMMap().assoc(m.step(f.begin).key, got.value)));
    case kField:
      if (same_value(got.value, f.a)) return m.value(f.data);
      return m.value(variant_with_field(m.vm(), f.data, static_cast<uint8_t>(f.i), got.value));
    case kElement:
      if (!same_value(got.value, f.a)) f.changes.emplace_back(f.i, got.value);
      ++f.i;
      return next_element(m, f);
    case kMember: {
      const VMValue member = m.vm().canonicalize_key(got.value);
      f.more.push_back(member);
      if (!same_value(member, f.items[f.i])) f.changes.emplace_back(f.i, member);
      ++f.i;
      return next_member(m, f);
    }
    case kValue:
      if (!same_value(got.value, f.items[2 * f.i + 1])) f.changes.emplace_back(f.i, got.value);
      ++f.i;
      return next_value(m, f);
    case kKey: {
      const VMValue key = m.vm().canonicalize_key(got.value);
      f.more.push_back(key);
      if (!same_value(key, f.items[2 * f.i])) f.changes.emplace_back(f.i, key);
      ++f.i;
      return next_key(m, f);
    }
    case kHolds:
      if (!got.value.truthy()) return m.value(f.data);
      return update_focus(m, f, kReturn, f.data);
    case kLensRead: return update_focus(m, f, kLensDone, got.value);
    case kLensDone: return m.call(f, kReturn, m.step(f.begin).other, f.data, got.value);
  }
  return m.value(f.data);
}

// ---- OverDeep: the node (the rest's update, or the function), then its children --------------

// `a` holds the node after its own update; `items` its map entries; `i` the child.
Action resume_over_deep(OpticMachine& m, Frame& f) {
  enum : uint8_t { kStart, kNodeDone, kChildDone };
  const Received& got = m.received();
  switch (f.pc) {
    case kStart:
      if (f.begin == f.end) return m.apply_fn(f, kNodeDone, f.data);
      // A rest that does not apply to this node (a type error) leaves it as it was.
      return m.push(f, kNodeDone,
                    make_update_frame(Proc::Over, f.begin, f.end, f.fn, f.constant, f.data),
                    Absorb::TypeErrors);
    case kNodeDone:
      f.a = got.failed ? f.data : got.value;
      f.n = deep_child_count(m.heap(), f.a);
      f.i = 0;
      f.items.clear();
      f.changes.clear();
      break;
    case kChildDone:
      if (!same_value(got.value, deep_child(m.heap(), f.a, f.i, f.items))) {
        f.changes.emplace_back(f.i, got.value);
      }
      ++f.i;
      break;
  }
  if (f.i == f.n) return m.value(node_with_children(m.vm(), f.a, f.changes, f.items));
  const VMValue child = deep_child(m.heap(), f.a, f.i, f.items);
  return m.push(f, kChildDone,
                make_update_frame(Proc::OverDeep, f.begin, f.end, f.fn, f.constant, child));
}

// ---- Set: a value put through a composition ---------------------------------------------------

// `fn` holds the value. A step with several foci hands the whole composition to Over with the
// value as a constant; others read their sub-focus, set the rest into it and write it back.
Action resume_set(OpticMachine& m, Frame& f) {
  enum : uint8_t {
    kStart,
    kReturn,
    kLastHolds,   // a last Filtered or When's answer
    kHolds,       // an earlier one's
    kLensRead,    // the getter's value, to set the rest into
    kLensRestSet,
    kRestSet,     // the rest set into the sub-focus of a key, index or Some
    kKeysRestSet,
    kFirstRead,   // the first match (kept in `a`), to set the rest into
    kFirstRestSet,
  };
  const Received& got = m.received();
  const auto set_rest = [&](uint8_t pc, VMValue sub_focus) {
    return m.push(f, pc, make_update_frame(Proc::Set, f.begin + 1, f.end, f.fn, true, sub_focus));
  };
  switch (f.pc) {
    case kStart: break;
    case kReturn: return m.value(got.value);
    case kLastHolds: return m.value(got.value.truthy() ? f.fn : f.data);
    case kHolds:
      if (!got.value.truthy()) return m.value(f.data);
      return set_rest(kReturn, f.data);
    case kLensRead: return set_rest(kLensRestSet, got.value);
    case kLensRestSet: return m.call(f, kReturn, m.step(f.begin).other, f.data, got.value);
    case kRestSet:
      return m.value(LV_READ(m, set_direct(m.vm(), m.step(f.begin), got.value, f.data)));
    case kKeysRestSet: return m.type_failure("set not supported for keys optic");
    case kFirstRead:
      f.a = got.value;
      return set_rest(kFirstRestSet, got.value);
    case kFirstRestSet: {
      const OpticStep& step = m.step(f.begin);
      Frame set = make_update_frame(Proc::OverFirst, step.inner_begin, step.inner_end, got.value,
                                    true, f.data, /*flag=*/true);
      set.b = f.a;  // the first match, just read (see optic_first_update.cpp)
      return m.push(f, kReturn, std::move(set));
    }
  }
  if (f.begin == f.end) return m.value(f.fn);
  const OpticStep& step = m.step(f.begin);
  if (f.end - f.begin == 1) {
    switch (step.tag) {
      case Tag::Filtered:
      case Tag::When: return m.test(f, kLastHolds, step, f.data);
      case Tag::Custom: return m.call(f, kReturn, step.other, f.data, f.fn);
      case Tag::First:
        return m.push(f, kReturn,
                      make_update_frame(Proc::OverFirst, step.inner_begin, step.inner_end, f.fn,
                                        true, f.data, /*flag=*/true));
      case Tag::Key:
      case Tag::Index:
      case Tag::Slice:
      case Tag::Each:
      case Tag::Vals:
      case Tag::Keys:
      case Tag::Deep:
      case Tag::Some:
      case Tag::Compose:
      case Tag::FalsyKey:
      case Tag::Compare: return m.value(LV_READ(m, set_direct(m.vm(), step, f.fn, f.data)));
    }
  }
  switch (step.tag) {
    case Tag::Slice:
    case Tag::Each:
    case Tag::Vals:
    case Tag::Deep:
      f.proc = Proc::Over;
      f.pc = 0;
      return m.again(f);
    case Tag::Filtered:
    case Tag::When: return m.test(f, kHolds, step, f.data);
    case Tag::FalsyKey:
    case Tag::Compare:
      if (!condition_holds(m.vm(), step, f.data, /*variants=*/true)) return m.value(f.data);
      return set_rest(kReturn, f.data);
    case Tag::Custom: return m.call(f, kLensRead, step.key, f.data);
    case Tag::First:
      return m.push(f, kFirstRead,
                    make_frame(Proc::ViewFirst, step.inner_begin, step.inner_end, f.data));
    case Tag::Compose:  // an empty composition before other steps stands for nothing
      ++f.begin;
      return m.again(f);
    case Tag::Key:
    case Tag::Index:
    case Tag::Some:
    case Tag::Keys: {
      const VMValue sub_focus = LV_READ(m, first_focus(m.vm(), step, f.data));
      return set_rest(step.tag == Tag::Keys ? kKeysRestSet : kRestSet, sub_focus);
    }
  }
  return m.value(f.data);
}

// ---- the natives --------------------------------------------------------------------------------

namespace {

template <Proc Kind, bool Constant>
Result<std::pair<OpticProgram, Frame>, VMError> update_root(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 3));
  OpticProgram program = LV_TRY(decode_optic(vm, args[0]));
  Frame root = make_update_frame(Kind, program.begin, program.end, args[1], Constant, args[2]);
  return std::pair(std::move(program), std::move(root));
}

}  // namespace

Result<NativeStepResult, VMError> over_step(VM& vm, NativeFrameView frame, bool resumed) {
  return step_optic_machine(vm, frame, resumed, update_root<Proc::Over, false>);
}

Result<NativeStepResult, VMError> sett_step(VM& vm, NativeFrameView frame, bool resumed) {
  return step_optic_machine(vm, frame, resumed, update_root<Proc::Set, true>);
}

}  // namespace lv
