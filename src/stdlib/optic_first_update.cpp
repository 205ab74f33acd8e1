// First-match updates (`_first`): the procedures change exactly one place, the first focus the
// search finds, and answer whether they found one; everything else is returned as it was. A frame
// with `flag` set puts the value `fn` (sett); without, it applies `fn` (over). Through a tree, a
// node where the rest does not apply (a type error) is no match, as in reading, so an update
// changes exactly the focus that `view` returns.
#include "stdlib/optic_focus.hpp"
#include "stdlib/optic_machine.hpp"
#include "stdlib/optic_update.hpp"
#include "vm/vm.hpp"

namespace lv {

using Tag = OpticKind::Tag;

namespace {

enum : uint8_t {
  kStart,
  kFound,        // the answer is what came back, found
  kPassUp,       // the answer is what came back, found or not
  kReplaceAt,    // the new element at `i`
  kReplaceValue, // the new value under key `a`
  kReplaceKey,   // the new key for key `a` (value `b`)
  kWrite,        // the new sub-focus, written with the step's set rule
  kHolds,        // a predicate's answer about the data itself
  kLensRead,     // the getter's value
  kLensUpdated,  // the function's value of it
  kInnerRead,    // the inner optic's first focus (`a`; `b`, when set, is it already)
  kInnerUpdated, // the function's value of it
  kElementTried, // the rest searched in element `i`
  kRestFound,    // the rest searched in the sub-focus; written back by the head's kind
  kHeadRead,     // a First or Custom head's sub-focus (kept in `a`)
};

Action not_found(OpticMachine& m, const Frame& f) { return m.value(f.data, false); }

Frame rest_search(const Frame& f, VMValue sub_focus) {
  return make_update_frame(Proc::OverFirst, f.begin + 1, f.end, f.fn, f.constant, sub_focus,
                           f.flag);
}

// A reading of the inner optic's first match.
Frame inner_read(const OpticStep& step, VMValue data) {
  return make_frame(Proc::ViewFirst, step.inner_begin, step.inner_end, data);
}

// A set of the inner optic's first match to `value`. `known`, when not nil, is that match as
// just read: a chain of nested First steps would otherwise read the rest of the chain again at
// every level, in time quadratic in its depth.
Frame inner_set(const OpticStep& step, VMValue value, VMValue data, VMValue known = VMValue()) {
  Frame set = make_update_frame(Proc::OverFirst, step.inner_begin, step.inner_end, value, true,
                                data, /*flag=*/true);
  set.b = known;
  return set;
}

Action replace_at(OpticMachine& m, const Frame& f, VMValue v) {
  if (same_value((*seq_of(m.heap(), f.data))[f.i], v)) return m.value(f.data, true);
  return m.value(seq_with_changes(m.vm(), f.data, {{f.i, v}}), true);
}
Action replace_value(OpticMachine& m, const Frame& f, VMValue v) {
  const VMMap& map = *map_of(m.heap(), f.data);
  if (same_value(*map.find(f.a), v)) return m.value(f.data, true);
  return m.value(m.vm().alloc(HeapObject(map.assoc(f.a, v))), true);
}

// The one step of a first-match update (or set: `flag`). A set reads the focus first, with the
// reading's errors; an update of a kind with several foci takes data of another kind as no match.
Action last_step(OpticMachine& m, Frame& f, const OpticStep& step) {
  const Heap& heap = m.heap();
  if (f.flag && reads_directly(step)) {
    const VMValue focus = LV_READ(m, first_focus(m.vm(), step, f.data));
    if (focus.is_nil()) return not_found(m, f);
  }
  const SeqData* seq = seq_of(heap, f.data);
  const VMMap* map = map_of(heap, f.data);
  switch (step.tag) {
    case Tag::Filtered:
    case Tag::When:
      if (f.data.is_nil()) return not_found(m, f);
      return m.test(f, kHolds, step, f.data);
    case Tag::Custom: return m.call(f, kLensRead, step.key, f.data);
    case Tag::First:
      if (!f.b.is_nil()) return m.again(f, kInnerRead, f.b);
      return m.push(f, kInnerRead, inner_read(step, f.data));
    case Tag::Slice:
    case Tag::Each: {
      const SliceBounds range = !seq ? SliceBounds{}
                                : step.tag == Tag::Slice ? resolve_slice(step, seq->size())
                                                         : SliceBounds{0, seq->size()};
      if (range.empty()) return not_found(m, f);
      f.i = range.from;
      return m.apply_fn(f, kReplaceAt, (*seq)[range.from]);
    }
    case Tag::Vals:
    case Tag::Keys:
      if (!map || map->empty()) return not_found(m, f);
      f.a = map->begin()->key;
      f.b = map->begin()->value;
      if (step.tag == Tag::Keys && f.flag) {
        return m.type_failure("set not supported for keys optic");
      }
      return m.apply_fn(f, step.tag == Tag::Vals ? kReplaceValue : kReplaceKey,
                        step.tag == Tag::Vals ? f.b : f.a);
    case Tag::Deep:
    case Tag::Compose: return m.apply_fn(f, kFound, f.data);
    case Tag::Key:
    case Tag::Index: {
      const VMValue focus = LV_READ(m, first_focus(m.vm(), step, f.data));
      if (focus.is_nil()) return not_found(m, f);
      return m.apply_fn(f, kWrite, focus);
    }
    case Tag::Some:
    case Tag::FalsyKey:
    case Tag::Compare:
      // The focus is the data itself when there is one.
      if (first_focus(m.vm(), step, f.data).value.is_nil()) return not_found(m, f);
      return m.apply_fn(f, kFound, f.data);
  }
  return not_found(m, f);
}

// A step with steps after it: the search goes on in its sub-focus.
Action head_step(OpticMachine& m, Frame& f, const OpticStep& step) {
  switch (step.tag) {
    case Tag::Each: {
      const SeqData* seq = seq_of(m.heap(), f.data);
      if (!seq || seq->empty()) return not_found(m, f);
      f.i = 0;
      return m.push(f, kElementTried, rest_search(f, (*seq)[0]));
    }
    case Tag::Deep:
      f.proc = Proc::OverFirstDeep;
      f.pc = 0;
      ++f.begin;
      return m.again(f);
    case Tag::Compose:  // an empty composition before other steps stands for nothing
      ++f.begin;
      return m.again(f);
    case Tag::Filtered:
    case Tag::When: return m.test(f, kHolds, step, f.data);
    case Tag::FalsyKey:
    case Tag::Compare:
      if (!condition_holds(m.vm(), step, f.data, /*variants=*/true)) return not_found(m, f);
      return m.push(f, kPassUp, rest_search(f, f.data));
    case Tag::First:
      return m.push(f, kHeadRead, inner_read(step, f.data));
    case Tag::Custom: return m.call(f, kHeadRead, step.key, f.data);
    case Tag::Key:
    case Tag::Index:
    case Tag::Slice:
    case Tag::Vals:
    case Tag::Some:
    case Tag::Keys: {
      const VMValue sub_focus = LV_READ(m, first_focus(m.vm(), step, f.data));
      // An update goes on below a missing key or index (the rest may still find nothing); a set
      // does not, and the steps with several foci never do.
      const bool goes_on_below_nil = !f.flag && (step.tag == Tag::Key || step.tag == Tag::Index);
      if (sub_focus.is_nil() && !goes_on_below_nil) return not_found(m, f);
      if (step.tag == Tag::Slice) f.i = resolve_slice(step, seq_of(m.heap(), f.data)->size()).from;
      if (step.tag == Tag::Vals) f.a = map_of(m.heap(), f.data)->begin()->key;
      return m.push(f, kRestFound, rest_search(f, sub_focus));
    }
  }
  return not_found(m, f);
}

// The rest found a place in the head's sub-focus `v`: written back into that same focus.
Action write_back(OpticMachine& m, Frame& f, const OpticStep& step, VMValue v) {
  switch (step.tag) {
    case Tag::Slice: return replace_at(m, f, v);
    case Tag::Vals: return replace_value(m, f, v);
    case Tag::Keys: return m.type_failure("set not supported for keys optic");
    case Tag::First: return m.push(f, kFound, inner_set(step, v, f.data, /*known=*/f.a));
    case Tag::Custom: return m.call(f, kFound, step.other, f.data, v);
    case Tag::Key:
    case Tag::Index:
    case Tag::Some:
    case Tag::Each:
    case Tag::Deep:
    case Tag::Compose:
    case Tag::Filtered:
    case Tag::When:
    case Tag::FalsyKey:
    case Tag::Compare: break;
  }
  return m.value(LV_READ(m, set_direct(m.vm(), step, v, f.data)), true);
}

}  // namespace

Action resume_over_first(OpticMachine& m, Frame& f) {
  const Received& got = m.received();
  const bool last = f.end - f.begin == 1;
  switch (f.pc) {
    case kStart: {
      if (f.begin == f.end) return f.flag ? m.value(f.fn, true) : m.apply_fn(f, kFound, f.data);
      const OpticStep& step = m.step(f.begin);
      return last ? last_step(m, f, step) : head_step(m, f, step);
    }
    case kFound: return m.value(got.value, true);
    case kPassUp: return m.value(got.value, got.found);
    case kReplaceAt: return replace_at(m, f, got.value);
    case kReplaceValue: return replace_value(m, f, got.value);
    case kReplaceKey: {
      const VMValue key = m.vm().canonicalize_key(got.value);
      if (same_value(key, f.a)) return m.value(f.data, true);
      const VMMap& map = *map_of(m.heap(), f.data);
      return m.value(m.vm().alloc(HeapObject(map.dissoc(f.a).assoc(key, f.b))), true);
    }
    case kWrite: {
      const VMValue written = LV_READ(m, set_direct(m.vm(), m.step(f.begin), got.value, f.data));
      return m.value(written, true);
    }
    case kHolds:
      if (!got.value.truthy()) return not_found(m, f);
      if (!last) return m.push(f, kPassUp, rest_search(f, f.data));
      return m.apply_fn(f, kFound, f.data);
    case kLensRead:
      if (got.value.is_nil()) return not_found(m, f);
      return m.apply_fn(f, kLensUpdated, got.value);
    case kLensUpdated: return m.call(f, kFound, m.step(f.begin).other, f.data, got.value);
    case kInnerRead:
      if (got.value.is_nil()) return not_found(m, f);
      f.a = got.value;
      return m.apply_fn(f, kInnerUpdated, got.value);
    case kInnerUpdated:
      return m.push(f, kFound, inner_set(m.step(f.begin), got.value, f.data, /*known=*/f.a));
    case kElementTried: {
      if (got.found) return replace_at(m, f, got.value);
      const SeqData& seq = *seq_of(m.heap(), f.data);
      if (++f.i == seq.size()) return not_found(m, f);
      return m.push(f, kElementTried, rest_search(f, seq[f.i]));
    }
    case kRestFound:
      if (!got.found) return not_found(m, f);
      return write_back(m, f, m.step(f.begin), got.value);
    case kHeadRead:
      if (got.value.is_nil()) return not_found(m, f);
      f.a = got.value;
      return m.push(f, kRestFound, rest_search(f, got.value));
  }
  return not_found(m, f);
}

// ---- OverFirstDeep: the rest searched at a node, then in its children, pre-order ---------------

Action resume_over_first_deep(OpticMachine& m, Frame& f) {
  enum : uint8_t { kStart, kTried, kChildSearched };
  const Received& got = m.received();
  switch (f.pc) {
    case kStart:
      return m.push(f, kTried,
                    make_update_frame(Proc::OverFirst, f.begin, f.end, f.fn, f.constant, f.data,
                                      f.flag),
                    Absorb::TypeErrors);
    case kTried:
      if (!got.failed && got.found) return m.value(got.value, true);
      f.n = deep_child_count(m.heap(), f.data);
      f.i = 0;
      break;
    case kChildSearched:
      if (got.found) {
        if (same_value(deep_child(m.heap(), f.data, f.i, f.items), got.value)) {
          return m.value(f.data, true);
        }
        return m.value(node_with_children(m.vm(), f.data, {{f.i, got.value}}, f.items), true);
      }
      ++f.i;
      break;
  }
  if (f.i == f.n) return m.value(f.data, false);
  const VMValue child = deep_child(m.heap(), f.data, f.i, f.items);
  return m.push(f, kChildSearched,
                make_update_frame(Proc::OverFirstDeep, f.begin, f.end, f.fn, f.constant, child,
                                  f.flag));
}

}  // namespace lv
