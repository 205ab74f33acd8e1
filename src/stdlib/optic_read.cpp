// The reading procedures of the optic machine and the natives built on them. Reading never
// changes data: a failing step fails the reading, except inside a composition read by view-all
// (the branch yields nothing) and in a first-match search through a tree (a type error at a node
// is no match there).
#include "stdlib/optic_read.hpp"

#include "stdlib/args.hpp"
#include "stdlib/optic_focus.hpp"
#include "stdlib/optic_machine.hpp"
#include "vm/vm.hpp"

namespace lv {

using Tag = OpticKind::Tag;

// ---- View: each step read on the focus of the one before; nil goes on as it is ----------------

Action resume_view(OpticMachine& m, Frame& f) {
  enum : uint8_t { kStart, kTested, kRead };
  const Received& got = m.received();
  switch (f.pc) {
    case kStart:
      f.i = f.begin;
      f.a = f.data;
      break;
    case kTested:
      if (!got.value.truthy()) f.a = VMValue();
      ++f.i;
      break;
    case kRead:
      f.a = got.value;
      ++f.i;
      break;
  }
  for (; f.i < f.end; ++f.i) {
    const OpticStep& step = m.step(f.i);
    if (reads_directly(step)) {
      f.a = LV_READ(m, first_focus(m.vm(), step, f.a));
      continue;
    }
    if (step.tag == Tag::Custom) return m.call(f, kRead, step.key, f.a);
    if (step.tag == Tag::First) {
      return m.push(f, kRead, make_frame(Proc::ViewFirst, step.inner_begin, step.inner_end, f.a));
    }
    return m.test(f, kTested, step, f.a);
  }
  return m.value(f.a);
}

// ---- ViewAll: the foci of each step at every focus of the step before -------------------------

namespace {

// Appends the focus of the path steps [from, end) at `start` to `out`, when there is one; the
// text of the type error of a step that does not apply.
const char* read_path(OpticMachine& m, size_t from, size_t end, const VMValue& start,
                      std::vector<VMValue>& out) {
  const char* error = nullptr;
  VMValue focus = start;
  for (size_t k = from; k < end; ++k) {
    if (!read_path_step(m.vm(), m.step(k), focus, error)) return error;
  }
  out.push_back(focus);
  return nullptr;
}

// Fast path: step `i`, which reads directly, and the path steps after it, read focus by focus
// (every focus in `items` from `n` on), their foci appended to `more`; `i` moves past them. No
// level is built in between: the elements of a sequence go through the path steps one at a
// time, each while its object is in the cache. None of these steps calls back, so no call
// moves. The first type error, which a composition (`flag`) drops with its branch instead.
const char* read_run(OpticMachine& m, Frame& f) {
  const OpticStep& step = m.step(f.i);
  const size_t path_from = is_path_step(step) ? f.i : f.i + 1;
  size_t end = path_from;
  while (end < f.end && is_path_step(m.step(end))) ++end;
  // The first error; a composition goes on past it, dropping only the branch that failed.
  const char* error = nullptr;
  const auto through_path = [&](const VMValue& value) {
    const char* failed = read_path(m, path_from, end, value, f.more);
    if (!error) error = failed;
    return !(failed && !f.flag);
  };
  std::vector<VMValue> spread;
  for (; f.n < f.items.size(); ++f.n) {
    const VMValue focus = f.items[f.n];
    const SeqData* seq = seq_of(m.heap(), focus);
    if (path_from == f.i) {
      through_path(focus);
    } else if (seq && step.tag == Tag::Each) {
      for (const VMValue& element : *seq) {
        if (!through_path(element)) break;
      }
    } else if (seq && step.tag == Tag::Slice) {
      const SliceBounds range = resolve_slice(step, seq->size());
      for (size_t k = range.from; k < range.to; ++k) {
        if (!through_path((*seq)[k])) break;
      }
    } else {
      spread.clear();
      if (const char* failed = all_foci(m.vm(), step, focus, spread)) {
        if (!error) error = failed;
      }
      for (const VMValue& value : spread) {
        if (!through_path(value)) break;
      }
    }
    if (error && !f.flag) return error;
  }
  f.i = end;
  return nullptr;
}

}  // namespace

// `items` holds the current foci, `more` the next step's; `i` is the step, `n` the focus. With
// `flag` (a composition) a focus whose step fails contributes nothing.
Action resume_view_all(OpticMachine& m, Frame& f) {
  enum : uint8_t { kStart, kTested, kRead };
  const Received& got = m.received();
  switch (f.pc) {
    case kStart:
      f.items.assign(1, f.data);
      f.i = f.begin;
      f.n = 0;
      break;
    case kTested:
      if (!got.failed && got.value.truthy()) f.more.push_back(f.items[f.n]);
      ++f.n;
      break;
    case kRead:
      if (!got.failed && !got.value.is_nil()) f.more.push_back(got.value);
      ++f.n;
      break;
  }
  const Absorb absorbs = f.flag ? Absorb::Everything : Absorb::Nothing;
  while (f.i < f.end) {
    if (f.n == f.items.size()) {
      f.items.swap(f.more);
      f.more.clear();
      f.n = 0;
      ++f.i;
      continue;
    }
    const OpticStep& step = m.step(f.i);
    if (reads_directly(step)) {
      if (const char* error = read_run(m, f); error && !f.flag) return m.type_failure(error);
      f.items.swap(f.more);
      f.more.clear();
      f.n = 0;
      continue;
    }
    const VMValue focus = f.items[f.n];
    if (step.tag == Tag::Custom) return m.call(f, kRead, step.key, focus, absorbs);
    if (step.tag == Tag::First) {
      return m.push(f, kRead, make_frame(Proc::ViewFirst, step.inner_begin, step.inner_end, focus),
                    absorbs);
    }
    return m.test(f, kTested, step, focus, absorbs);
  }
  return m.value(m.vm().alloc(HeapObject(SeqData::from_range(SeqKind::Vector, f.items))));
}

// ---- ViewFirst: the first focus, without building the others ----------------------------------

// `begin` advances as steps are read; a head Each tries the elements in order (`i`).
Action resume_view_first(OpticMachine& m, Frame& f) {
  enum : uint8_t { kStart, kHeadRead, kLastRead, kElementTried };
  const Received& got = m.received();
  switch (f.pc) {
    case kStart: break;
    case kHeadRead:
      if (got.value.is_nil()) return m.value(VMValue());
      f.data = got.value;
      ++f.begin;
      break;
    case kLastRead: return m.value(got.value);
    case kElementTried:
      if (!got.value.is_nil()) return m.value(got.value);
      ++f.i;
      break;
  }
  if (f.pc == kElementTried) {
    const SeqData& items = *seq_of(m.heap(), f.data);
    if (f.i == items.size()) return m.value(VMValue());
    return m.push(f, kElementTried, make_frame(Proc::ViewFirst, f.begin + 1, f.end, items[f.i]));
  }
  for (;;) {
    if (f.begin == f.end) return m.value(f.data);
    const OpticStep& step = m.step(f.begin);
    const bool last = f.end - f.begin == 1;
    if (step.tag == Tag::First && last) {
      f.begin = step.inner_begin;
      f.end = step.inner_end;
      continue;
    }
    if (!reads_directly(step)) {
      return m.push(f, last ? kLastRead : kHeadRead,
                    make_frame(Proc::View, f.begin, f.begin + 1, f.data));
    }
    if (last) return m.value(LV_READ(m, first_focus(m.vm(), step, f.data)));
    if (step.tag == Tag::Each) {
      const SeqData* items = seq_of(m.heap(), f.data);
      if (!items || items->empty()) return m.value(VMValue());
      f.i = 0;
      return m.push(f, kElementTried, make_frame(Proc::ViewFirst, f.begin + 1, f.end, (*items)[0]));
    }
    if (step.tag == Tag::Deep) {
      f.proc = Proc::DeepSearch;
      f.pc = 0;
      ++f.begin;
      return m.again(f);
    }
    const VMValue focus = LV_READ(m, first_focus(m.vm(), step, f.data));
    if (focus.is_nil()) return m.value(VMValue());
    f.data = focus;
    ++f.begin;
  }
}

// ---- DeepSearch: the rest tried at a node, then in its children, pre-order --------------------

Action resume_deep_search(OpticMachine& m, Frame& f) {
  enum : uint8_t { kStart, kTried, kChildSearched };
  const Received& got = m.received();
  switch (f.pc) {
    case kStart:
      return m.push(f, kTried, make_frame(Proc::ViewFirst, f.begin, f.end, f.data),
                    Absorb::TypeErrors);
    case kTried:
      if (!got.failed && !got.value.is_nil()) return m.value(got.value);
      f.n = deep_child_count(m.heap(), f.data);
      f.i = 0;
      break;
    case kChildSearched:
      if (!got.value.is_nil()) return m.value(got.value);
      ++f.i;
      break;
  }
  if (f.i == f.n) return m.value(VMValue());
  const VMValue child = deep_child(m.heap(), f.data, f.i, f.items);
  return m.push(f, kChildSearched, make_frame(Proc::DeepSearch, f.begin, f.end, child));
}

// ---- the natives --------------------------------------------------------------------------------

namespace {

Result<std::pair<OpticProgram, Frame>, VMError> view_root(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  OpticProgram program = LV_TRY(decode_optic(vm, args[0]));
  Frame root = make_frame(Proc::View, program.begin, program.end, args[1]);
  return std::pair(std::move(program), std::move(root));
}

Result<std::pair<OpticProgram, Frame>, VMError> view_all_root(VM& vm,
                                                               std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  OpticProgram program = LV_TRY(decode_optic(vm, args[0]));
  Frame root = make_frame(Proc::ViewAll, program.begin, program.end, args[1]);
  root.flag = program.composed;
  return std::pair(std::move(program), std::move(root));
}

}  // namespace

Result<NativeStepResult, VMError> view_step(VM& vm, NativeFrameView frame, bool resumed) {
  return step_optic_machine(vm, frame, resumed, view_root);
}

Result<NativeStepResult, VMError> view_all_step(VM& vm, NativeFrameView frame, bool resumed) {
  return step_optic_machine(vm, frame, resumed, view_all_root);
}

}  // namespace lv
