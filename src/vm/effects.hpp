// The VM's records for effect handling and for natives that call back into the language: the
// handler stack's entries, the roles a frame can take beyond an ordinary call, and the protocol
// of a resumable native. Each role's fields live beside the frame stack (VM::frame_roles_), so an
// ordinary call pays one flag byte for them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// One installed handler. A handler is masked while its own handler function runs, so that an
// effect performed there goes to the handlers outside it.
struct Handler {
  EffectId effect_id = 0;
  HeapKey handler_closure;  // null key: none
  HeapKey dispatch_table;   // null key: none
  uint32_t prompt_sp = 0;     // stack height when installed
  uint32_t prompt_frame = 0;  // frame count when installed: the installing frame is one below
  uint32_t abort_ip = 0;      // just after the region's PopHandler
  bool masked = false;
  // Raised while a handler function that resumes last runs in place above this handler: it
  // then sees the handlers as one whose continuation took this one away would.
  uint32_t shadowed = 0;
  bool available() const noexcept { return !masked && shadowed == 0; }
};

// A frame's roles beyond an ordinary call, as bits of CallFrame::roles.
namespace frame_role {
// Runs a handler function: its return ends the handled region (see VM::finish_handler).
inline constexpr uint8_t kHandler = 1;
// A resumed region: returns to its resumer when it reaches the region's PopHandler.
inline constexpr uint8_t kBody = 2;
// A resumable native in progress (no bytecode of its own).
inline constexpr uint8_t kNative = 4;
// Called by a resumable native: its value goes back to that native.
inline constexpr uint8_t kReturnsToNative = 8;
// Runs, at the perform site, a handler function that resumes last: its value is the perform's.
inline constexpr uint8_t kInlineHandler = 16;
// Roles whose fields are kept in a FrameRoles record.
inline constexpr uint8_t kWithRecord = kHandler | kBody | kNative | kInlineHandler;
}  // namespace frame_role

struct NativeFrameView;
// What a resumable native's step answers: its result, or a call to make. For a call, the step
// has pushed `argc` arguments on top of the stack; the callee's value is then left on top of the
// stack for the next step.
struct NativeCall {
  VMValue callee;
  uint32_t argc = 0;
  // The call's catchable errors come back to the native instead of ending it: the next step finds
  // the error in NativeFrameView::callee_error (and nil in place of the value). An `exn` handler
  // installed inside the call still sees them first.
  bool catches_errors = false;
};
using NativeStepResult = std::variant<VMValue, NativeCall>;
// `resumed` is false on the first step and true on every step after a call returned.
using NativeStepFn = Result<NativeStepResult, VMError> (*)(VM& vm, NativeFrameView frame,
                                                           bool resumed);

// The fields of a frame's roles. Positions are absolute here; a continuation stores them
// relative to where its capture began.
struct FrameRoles {
  uint32_t frame = 0;  // the frame's index in the frame stack
  // kHandler: the region's abort address, the dispatching handler's index and the continuation
  // the handler function was given (compared, never read through: not a root). kInlineHandler:
  // the handlers it shadows, from handler_index to restore_handlers.
  uint32_t abort_ip = 0, handler_index = 0;
  HeapKey continuation;
  // kBody: the region's PopHandler index, and the handler count to restore on return.
  uint32_t return_at_ip = 0, restore_handlers = 0;
  // kNative: its step and its argument count (its arguments are its first stack slots); while it
  // waits on a call whose errors it catches, where that call's arguments began, relative to the
  // frame's first slot (so a capture can move the frame).
  NativeStepFn step = nullptr;
  uint32_t native_argc = 0;
  uint32_t call_offset = 0;
  bool catches_errors = false;
};

// True for the run-time errors a program may handle (offered to `exn` handlers, given back to
// natives that catch their callees' errors); false for those that always end a run.
bool catchable_error(const VMError& error);

}  // namespace lv
