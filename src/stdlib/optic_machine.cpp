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

void OpticMachine::trace(ValueVisitor& visit) const {
  program_.for_each_value([&](const VMValue& v) { visit(v); });
  for (const Frame& f : frames_) {
    for (const VMValue& v : {f.data, f.fn, f.a, f.b}) visit(v);
    for (const VMValue& v : f.items) visit(v);
    for (const VMValue& v : f.more) visit(v);
    for (const auto& change : f.changes) visit(change.second);
  }
  visit(received_.value);
}

// ---- what procedures answer -------------------------------------------------------------------

Action OpticMachine::value(VMValue v, bool found) {
  Action act;
  act.kind = Action::Kind::Return;
  act.value = v;
  act.found = found;
  return act;
}

Action OpticMachine::fail(VMError error) {
  Action act;
  act.kind = Action::Kind::Fail;
  act.error = std::move(error);
  return act;
}

Action OpticMachine::type_failure(std::string_view message) {
  return fail(VMError(VMError::TypeError{std::string(message)}));
}

Action OpticMachine::again(Frame& f, uint8_t pc, VMValue v) {
  f.pc = pc;
  received_ = Received::of(v);
  return Action{};
}

Action OpticMachine::again(Frame&) { return Action{}; }

Action OpticMachine::push(Frame& f, uint8_t pc, Frame child, Absorb absorbs) {
  f.pc = pc;
  set_absorbs(f, absorbs);
  frames_.push_back(std::move(child));
  return Action{};
}

Action OpticMachine::call(Frame& f, uint8_t pc, VMValue callee, VMValue x, Absorb absorbs) {
  f.pc = pc;
  set_absorbs(f, absorbs);
  Action act;
  act.kind = Action::Kind::Call;
  act.value = callee;
  act.args = {x, VMValue()};
  act.argc = 1;
  return act;
}

Action OpticMachine::call(Frame& f, uint8_t pc, VMValue callee, VMValue x, VMValue y) {
  Action act = call(f, pc, callee, x);
  act.args[1] = y;
  act.argc = 2;
  return act;
}

Action OpticMachine::apply_fn(Frame& f, uint8_t pc, VMValue x) {
  if (f.constant) return again(f, pc, f.fn);
  return call(f, pc, f.fn, x);
}

Action OpticMachine::test(Frame& f, uint8_t pc, const OpticStep& step, VMValue x,
                          Absorb absorbs) {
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
    return index >= vm.natives().size() || vm.natives()[index].step == nullptr;
  }
  return vm.heap().get_as<VMSet>(callee) != nullptr;
}

bool absorbs_error(Absorb absorbs, const VMError& error) {
  switch (absorbs) {
    case Absorb::Nothing: return false;
    case Absorb::TypeErrors: return std::holds_alternative<VMError::TypeError>(error);
    case Absorb::Everything: return catchable_error(error);
  }
  return false;
}

}  // namespace

void OpticMachine::set_absorbs(Frame& f, Absorb absorbs) {
  absorbing_ -= f.absorbs != Absorb::Nothing;
  absorbing_ += absorbs != Absorb::Nothing;
  f.absorbs = absorbs;
}

void OpticMachine::pop_frame() {
  set_absorbs(frames_.back(), Absorb::Nothing);
  frames_.pop_back();
}

std::optional<VMError> OpticMachine::deliver(VMError error) {
  while (!frames_.empty()) {
    if (absorbs_error(frames_.back().absorbs, error)) {
      received_ = Received::of(VMValue());
      received_.error = std::move(error);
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

Result<OpticMachine::Progress, VMError> OpticMachine::run() {
  for (;;) {
    Frame& top = frames_.back();
    set_absorbs(top, Absorb::Nothing);
    Action act = dispatch(top);
    switch (act.kind) {
      case Action::Kind::Again: continue;
      case Action::Kind::Return:
        pop_frame();
        if (frames_.empty()) return Progress(act.value);
        received_ = Received::of(act.value, act.found);
        continue;
      case Action::Kind::Call: {
        if (!calls_directly(*vm_, act.value)) {
          return Progress(Call{act.value, act.args, act.argc, absorbing_ > 0});
        }
        auto answer = vm_->apply(act.value, std::span(act.args.data(), act.argc));
        if (answer) {
          received_ = Received::of(*answer);
        } else if (auto standing = deliver(std::move(answer.error()))) {
          return lv::fail(std::move(*standing));
        }
        continue;
      }
      case Action::Kind::Fail:
        pop_frame();
        if (auto standing = deliver(std::move(*act.error))) return lv::fail(std::move(*standing));
        continue;
    }
  }
}

Result<OpticMachine::Progress, VMError> OpticMachine::start(VM& vm) {
  vm_ = &vm;
  return run();
}

Result<OpticMachine::Progress, VMError> OpticMachine::resume(VM& vm, VMValue value,
                                                              const VMError* error) {
  vm_ = &vm;
  if (!error) {
    received_ = Received::of(value);
  } else if (auto standing = deliver(*error)) {
    return lv::fail(std::move(*standing));
  }
  return run();
}

// ---- the native step ------------------------------------------------------------------------

namespace {

// Pushes the call's arguments above the native's slots and asks the VM for it.
NativeStepResult ask_for(NativeFrameView& frame, const OpticMachine::Call& call) {
  for (uint8_t i = 0; i < call.argc; ++i) frame.push(call.args[i]);
  return NativeCall{call.callee, call.argc, call.catches_errors};
}

}  // namespace

// Slots: the arguments, then (once the machine waits for a first call) the machine.
Result<NativeStepResult, VMError> step_optic_machine(VM& vm, NativeFrameView frame, bool resumed,
                                                     RootFrame root) {
  if (!resumed) {
    auto [program, root_frame] = LV_TRY(root(vm, frame.args()));
    OpticMachine machine(std::move(program), std::move(root_frame));
    const OpticMachine::Progress progress = LV_TRY(machine.start(vm));
    if (const auto* done = std::get_if<VMValue>(&progress)) return *done;
    frame.push(vm.alloc(HeapObject(std::unique_ptr<NativeState>(
        std::make_unique<OpticMachine>(std::move(machine))))));
    return ask_for(frame, std::get<OpticMachine::Call>(progress));
  }
  const VMValue answer = frame.pop();
  auto& state = *vm.heap().get_as<std::unique_ptr<NativeState>>(frame.slot(frame.argc));
  auto& machine = static_cast<OpticMachine&>(*state);
  const OpticMachine::Progress progress = LV_TRY(machine.resume(vm, answer, frame.callee_error));
  if (const auto* done = std::get_if<VMValue>(&progress)) return *done;
  return ask_for(frame, std::get<OpticMachine::Call>(progress));
}

}  // namespace lv
