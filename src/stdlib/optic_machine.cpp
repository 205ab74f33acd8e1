/*
 * Runs the optic procedures as a stack of Frames. run resumes the top frame through dispatch, and
 * the Action it returns decides whether to loop, pop and hand the result to the parent, make a
 * call, or unwind an error. Keywords, sets and natives without a step are applied at once through
 * the VM. Any other callee stops the run as Waiting, so step_optic_machine can have the VM make
 * the call and later resume with its value or error. Errors unwind through deliver to the nearest
 * frame whose Absorb accepts them, and absorbing_ counts such frames.
 */
#include "stdlib/optic_machine.hpp"

#include <memory>
#include <span>
#include <utility>

#include "stdlib/args.hpp"
#include "stdlib/optic_focus.hpp"
#include "vm/vm.hpp"

namespace lv {

Frame make_frame(Proc proc, uint32_t begin, uint32_t end, VMValue data) {
  Frame f;
  f.proc = proc;
  f.begin = begin;
  f.end = end;
  f.data = data;
  return f;
}

Frame make_update_frame(Proc proc, uint32_t begin, uint32_t end, VMValue fn, bool constant,
                        VMValue data, bool flag) {
  Frame f = make_frame(proc, begin, end, data);
  f.fn = fn;
  f.constant = constant;
  f.flag = flag;
  return f;
}

OpticMachine::OpticMachine(OpticProgram program, Frame root) : program_(std::move(program)) {
  frames_.push_back(std::move(root));
}

const Heap& OpticMachine::heap() const noexcept { return vm_->heap(); }

// Both call_.args slots are visited even when argc is 1, along with the last result and every
// frame's scratch values.
void OpticMachine::trace(ValueVisitor& visit) const {
  program_.for_each_value([&](const VMValue& v) { visit(v); });
  for (const Frame& f : frames_) {
    for (const VMValue& v : {f.data, f.fn, f.a, f.b}) visit(v);
    for (const VMValue& v : f.items) visit(v);
    for (const VMValue& v : f.more) visit(v);
    for (const auto& change : f.changes) visit(change.second);
  }
  for (const PathLevel& level : path_) {
    for (const VMValue& v : {level.container, level.key, level.old}) visit(v);
  }
  for (const VMValue& v : {path_root_, received_.value, result_, call_.callee, call_.args[0],
                           call_.args[1]}) {
    visit(v);
  }
}

void OpticMachine::receive(const VMValue& value, bool found) {
  // The flag is cleared as it is consumed, so only one received value is replaced by the rebuilt
  // root.
  if (path_pending_) {
    path_pending_ = false;
    received_ = Received{rebuild_path(*this, value), found, false};
  } else {
    received_ = Received{value, found, false};
  }
}

// ---- what procedures answer -------------------------------------------------------------------

Action OpticMachine::value(const VMValue& v, bool found) {
  result_ = v;
  result_found_ = found;
  return Action::Return;
}

Action OpticMachine::fail(VMError error) {
  failure_ = std::move(error);
  return Action::Fail;
}

Action OpticMachine::type_failure(std::string_view message) {
  return fail(VMError(VMError::TypeError{std::string(message)}));
}

Action OpticMachine::again(Frame& f, uint8_t pc, const VMValue& v) {
  // The frame is re-dispatched with `v` stored as received, so it sees `v` exactly as it would see
  // a call's answer.
  f.pc = pc;
  receive(v);
  return Action::Again;
}

Action OpticMachine::again(Frame&) { return Action::Again; }

Action OpticMachine::push(Frame& f, uint8_t pc, Frame child, Absorb absorbs) {
  // `f` is updated before the push because push_back may reallocate frames_ and leave `f`
  // dangling.
  f.pc = pc;
  set_absorbs(f, absorbs);
  frames_.push_back(std::move(child));
  return Action::Again;
}

Action OpticMachine::call(Frame& f, uint8_t pc, const VMValue& callee, const VMValue& x,
                                Absorb absorbs) {
  // This only records the call; run decides whether to apply it at once or stop and wait. The
  // two-argument overload raises argc to 2 afterwards.
  f.pc = pc;
  set_absorbs(f, absorbs);
  call_.callee = callee;
  call_.args[0] = x;
  call_.argc = 1;
  return Action::Call;
}

Action OpticMachine::call(Frame& f, uint8_t pc, const VMValue& callee, const VMValue& x,
                                const VMValue& y) {
  call(f, pc, callee, x);
  call_.args[1] = y;
  call_.argc = 2;
  return Action::Call;
}

Action OpticMachine::apply_fn(Frame& f, uint8_t pc, const VMValue& x) {
  // A constant still goes through again, so the frame resumes at `pc` with a value whether it
  // called a function or not.
  if (f.constant) return again(f, pc, f.fn);
  return call(f, pc, f.fn, x);
}

Action OpticMachine::test(Frame& f, uint8_t pc, const OpticStep& step, const VMValue& x,
                          Absorb absorbs) {
  // Only a Call predicate reaches the language, and `absorbs` matters only there. A Keyword
  // answers its entry, whose truthiness the frame then tests, and Never answers false.
  switch (step.predicate) {
    case PredicateKind::Call: return call(f, pc, step.key, x, absorbs);
    case PredicateKind::Keyword:
      return again(f, pc, entry_under(*vm_, step.key, x, /*variants=*/true));
    case PredicateKind::Never: return again(f, pc, VMValue::boolean(false));
  }
  return again(f, pc, VMValue::boolean(false));
}

// ---- the driver -------------------------------------------------------------------------------

namespace {

// Natives that return at once and keywords and sets (lookups) are called from the step itself;
// everything else may run code, and goes through the VM as a call of the native.
bool calls_directly(const VM& vm, VMValue callee) {
  if (callee.is(VMTag::Keyword)) return true;
  if (callee.is(VMTag::NativeFn)) {
    const uint16_t index = callee.as_native();
    // A native index past the table counts as direct, as does a native with no resumable step.
    return index >= vm.natives().size() || vm.natives()[index].step == nullptr;
  }
  return vm.heap().get_as<VMSet>(callee) != nullptr;
}

bool absorbs_error(Absorb absorbs, const VMError& error) {
  // TypeErrors takes only the TypeError alternative. Everything defers to catchable_error, so
  // errors it rejects still unwind past the frame.
  switch (absorbs) {
    case Absorb::Nothing: return false;
    case Absorb::TypeErrors: return std::holds_alternative<VMError::TypeError>(error);
    case Absorb::Everything: return catchable_error(error);
  }
  return false;
}

}  // namespace

void OpticMachine::set_absorbs(Frame& f, Absorb absorbs) {
  // Subtracting the old setting and adding the new one keeps absorbing_ equal to the number of
  // absorbing frames. Setting the same value twice leaves the count unchanged.
  absorbing_ -= f.absorbs != Absorb::Nothing;
  absorbing_ += absorbs != Absorb::Nothing;
  f.absorbs = absorbs;
}

void OpticMachine::pop_frame() {
  // Cleared before popping so absorbing_ never counts a frame that is gone.
  set_absorbs(frames_.back(), Absorb::Nothing);
  frames_.pop_back();
}

std::optional<VMError> OpticMachine::deliver(VMError error) {
  // A pending path rebuild is dropped because the value it waited for will not come. The absorbing
  // frame stays and receives a failed nil.
  path_pending_ = false;
  while (!frames_.empty()) {
    if (absorbs_error(frames_.back().absorbs, error)) {
      received_ = Received{VMValue(), false, true};
      return std::nullopt;
    }
    pop_frame();
  }
  return error;
}

Action OpticMachine::dispatch(Frame& f) {
  switch (f.proc) {
    case Proc::View: return resume_view(*this, f);
    case Proc::ViewAll: return resume_view_all(*this, f);
    case Proc::ViewFirst: return resume_view_first(*this, f);
    case Proc::DeepSearch: return resume_deep_search(*this, f);
    case Proc::Over: return resume_over(*this, f);
    case Proc::OverDeep: return resume_over_deep(*this, f);
    case Proc::Set: return resume_set(*this, f);
    case Proc::OverFirst: return resume_over_first(*this, f);
    case Proc::OverFirstDeep: return resume_over_first_deep(*this, f);
  }
  return fail(VMError(VMError::ValueError{"optic machine: unknown procedure"}));
}

OpticMachine::Progress OpticMachine::stop(VMError error) {
  failure_ = std::move(error);
  return Progress::Failed;
}

OpticMachine::Progress OpticMachine::run() {
  for (;;) {
    Frame& top = frames_.back();
    // A frame absorbs only while it waits on the child or call it set up; resuming it clears the
    // setting, and push, call or test set it again.
    set_absorbs(top, Absorb::Nothing);
    switch (dispatch(top)) {
      case Action::Again: continue;
      case Action::Return:
        pop_frame();
        if (frames_.empty()) return Progress::Done;
        // The parent, now on top, gets the result through receive, so a pending path rebuild
        // applies to a child's result too.
        receive(result_, result_found_);
        continue;
      case Action::Call: {
        // Most calls repeat the last callee (the update function at every focus).
        if (!(call_.callee == checked_callee_)) {
          checked_callee_ = call_.callee;
          checked_direct_ = calls_directly(*vm_, call_.callee);
        }
        if (!checked_direct_) {
          // The VM is asked to give back the call's error only while some frame would absorb it.
          call_.catches_errors = absorbing_ > 0;
          return Progress::Waiting;
        }
        // A direct call runs inside this loop; its error goes to deliver, and the run ends failed
        // only when no frame takes it.
        auto answer = vm_->apply(call_.callee, std::span(call_.args.data(), call_.argc));
        if (answer) {
          receive(*answer);
        } else if (auto standing = deliver(std::move(answer.error()))) {
          return stop(std::move(*standing));
        }
        continue;
      }
      case Action::Fail:
        // The failing frame is popped before delivery, so it never absorbs its own failure, though
        // an ancestor may.
        pop_frame();
        if (auto standing = deliver(std::move(*failure_))) return stop(std::move(*standing));
        continue;
    }
  }
}

OpticMachine::Progress OpticMachine::start(VM& vm) {
  vm_ = &vm;
  return run();
}

OpticMachine::Progress OpticMachine::resume(VM& vm, VMValue value, const VMError* error) {
  // The VM pointer is set on every entry because a waiting machine is kept across native steps. An
  // error from the awaited call unwinds first, and if a frame absorbs it, run resumes that frame.
  vm_ = &vm;
  if (!error) {
    receive(value);
  } else if (auto standing = deliver(*error)) {
    return stop(std::move(*standing));
  }
  return run();
}

// ---- the native step ------------------------------------------------------------------------

namespace {

// The step's answer where the machine stopped: its value, or the call it waits for (the
// arguments pushed above the native's slots), or its error.
Result<NativeStepResult, VMError> answer(OpticMachine& machine, NativeFrameView& frame,
                                         OpticMachine::Progress progress) {
  switch (progress) {
    case OpticMachine::Progress::Done: return machine.result();
    case OpticMachine::Progress::Failed: return lv::fail(machine.take_error());
    case OpticMachine::Progress::Waiting: break;
  }
  const OpticMachine::Call& call = machine.pending_call();
  // The waiting call's arguments go above the native's slots, and catches_errors tells the VM
  // whether to hand the call's error back to the next step.
  for (uint8_t i = 0; i < call.argc; ++i) frame.push(call.args[i]);
  return NativeCall{call.callee, call.argc, call.catches_errors};
}

}  // namespace

// Slots: the arguments, then (once the machine waits for a first call) the machine.
Result<NativeStepResult, VMError> step_optic_machine(VM& vm, NativeFrameView frame, bool resumed,
                                                     RootFrame root) {
  // A machine that finishes or fails on its first run never leaves the C++ stack. Only a waiting
  // one is moved into a heap object, pushed as the slot after the arguments, and found at
  // frame.argc on later steps.
  if (!resumed) {
    auto [program, root_frame] = LV_TRY(root(vm, frame.args()));
    OpticMachine machine(std::move(program), std::move(root_frame));
    const OpticMachine::Progress progress = machine.start(vm);
    if (progress != OpticMachine::Progress::Waiting) return answer(machine, frame, progress);
    auto kept = std::make_unique<OpticMachine>(std::move(machine));
    // The reference is taken before `kept` is moved into the heap object, so answer can still
    // reach the machine.
    OpticMachine& waiting = *kept;
    frame.push(vm.alloc(HeapObject(std::unique_ptr<NativeState>(std::move(kept)))));
    return answer(waiting, frame, progress);
  }
  // The call's value sits above the slots and is popped before the machine slot is read. When
  // callee_error is set, resume handles the error instead of the value.
  const VMValue value = frame.pop();
  auto& state = *vm.heap().get_as<std::unique_ptr<NativeState>>(frame.slot(frame.argc));
  auto& machine = static_cast<OpticMachine&>(*state);
  return answer(machine, frame, machine.resume(vm, value, frame.callee_error));
}

}  // namespace lv
