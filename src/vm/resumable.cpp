// Resumable natives: a native that calls back into the language (map, filter, reduce, sort,
// sort-by, swap!, apply) runs on a frame of its own instead of a nested interpreter loop. Each step either
// finishes with a value or asks for a call; the VM makes the call as an ordinary frame marked to
// return to the native, and steps the native again with the callee's value on top of the stack.
// The native's state lives in its frame's stack slots, so the collector sees it, an effect
// performed in a callback captures and resumes it like any frame, and nesting costs frames, not
// C++ stack.
#include "vm/vm.hpp"

namespace lv {

namespace {

// Native frames have no prototype.
constexpr uint32_t kNoPrototype = UINT32_MAX;

}  // namespace

Result<void, VMError> VM::push_native_frame(uint16_t index, uint32_t argc, uint8_t roles) {
  if (frames_.size() >= kMaxFrames) return fail(frame_limit_error());
  CallFrame& frame = frames_.emplace_back();
  frame.fp = static_cast<uint32_t>(stack_.size() - argc);
  frame.proto_idx = kNoPrototype;
  frame.roles = frame_role::kNative | roles;
  FrameRoles& record = frame_records_.emplace_back();
  record.frame = static_cast<uint32_t>(frames_.size() - 1);
  record.step = natives_[index].step;
  record.native_argc = argc;
  return {};
}

Result<void, VMError> VM::start_native(uint16_t index, uint32_t argc, bool returns_to_native) {
  LV_TRY(push_native_frame(index, argc, returns_to_native ? frame_role::kReturnsToNative : 0));
  return run_native_steps(/*resumed=*/false);
}

// Steps the native frame on top until it asks for a call that needs a frame of bytecode (which
// it pushes) or until it finishes into a frame that is not a native waiting for it.
Result<void, VMError> VM::run_native_steps(bool resumed, const VMError* callee_error) {
  // A call that failed before its callee ran, kept for the step that catches it.
  std::optional<VMError> failed_call;
  for (;;) {
    frame_records_.back().catches_errors = false;
    NativeStepResult outcome;
    {
      const FrameRoles& record = frame_records_.back();
      const NativeFrameView view{*this, frames_.back().fp, record.native_argc, callee_error};
      GcInhibit hold(heap_);  // a step may keep heap values in C++ locals
      outcome = LV_TRY(record.step(*this, view, resumed));
    }
    callee_error = nullptr;
    if (const auto* value = std::get_if<VMValue>(&outcome)) {
      const bool to_native = frames_.back().roles & frame_role::kReturnsToNative;
      const uint32_t fp = frames_.back().fp;
      pop_frame_with_roles();
      stack_.set_size(fp);
      stack_.push(*value);
      collection_point();
      if (!to_native) return {};
      resumed = true;
      continue;
    }
    const NativeCall call = std::get<NativeCall>(outcome);
    const size_t args_base = stack_.size() - call.argc;
    // The callee stays rooted above its arguments while the collector may run.
    stack_.push(call.callee);
    collection_point();
    stack_.pop();
    if (call.catches_errors) {
      FrameRoles& record = frame_records_.back();
      record.catches_errors = true;
      record.call_offset = static_cast<uint32_t>(args_base - frames_.back().fp);
    }
    const VMValue callee = call.callee;
    Result<void, VMError> made;
    if (callee.is(VMTag::NativeFn) && is_resumable_native(callee.as_native())) {
      // Stepped here, not by a nested start: natives calling natives keep the C++ stack flat.
      made = push_native_frame(callee.as_native(), call.argc, frame_role::kReturnsToNative);
      if (made) {
        resumed = false;
        continue;
      }
    } else if (const HeapObject* obj =
                   callee.is(VMTag::HeapRef) ? heap_.try_get(callee.as_key()) : nullptr;
               obj && std::holds_alternative<std::unique_ptr<Closure>>(*obj)) {
      made = call_closure_from_native(callee.as_key(), args_base, call.argc);
      if (made) {
        frames_.back().roles |= frame_role::kReturnsToNative;
        return {};
      }
    } else if (obj && std::holds_alternative<std::unique_ptr<Continuation>>(*obj)) {
      // Natives called back keep the `apply` table: a continuation is not a function here.
      made = fail(VMError(VMError::NotCallable{}));
    } else if (call.argc > UINT8_MAX) {
      made = fail(VMError(VMError::ArityMismatch{1, UINT8_MAX}));
    } else {
      // Everything else answers at once: plain natives, keywords, vectors, maps and sets.
      made = call_value(callee, static_cast<uint8_t>(call.argc), /*tail=*/false);
      if (made) {
        resumed = true;
        continue;
      }
    }
    // The call failed before its callee ran: the native itself is still on top.
    if (!call.catches_errors || !catchable_error(made.error())) return made;
    failed_call = std::move(made.error());
    callee_error = &*failed_call;
    stack_.set_size(args_base);
    stack_.push(VMValue());
    resumed = true;
  }
}

Result<VMValue, VMError> VM::run_native_to_completion(uint16_t index,
                                                      std::span<const VMValue> args) {
  const size_t stack_at_entry = stack_.size();
  const size_t frames_at_entry = frames_.size();
  const size_t handlers_at_entry = handlers_.size();
  stack_.append(args);
  auto result = [&]() -> Result<VMValue, VMError> {
    if (auto started = start_native(index, static_cast<uint32_t>(args.size()),
                                    /*returns_to_native=*/false);
        !started) {
      if (auto standing = give_error_to_natives(frames_at_entry, std::move(started.error()))) {
        return fail(std::move(*standing));
      }
    }
    if (frames_.size() == frames_at_entry) return stack_.pop();
    return execute_until_depth(frames_at_entry);
  }();
  if (!result) {
    cut_frames(frames_at_entry);
    stack_.set_size(stack_at_entry);
    handlers_.resize(std::min(handlers_.size(), handlers_at_entry));
  }
  return result;
}

}  // namespace lv
