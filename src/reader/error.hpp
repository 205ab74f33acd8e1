// The error values shared across the system: the core Error (the reader's), the run-time VMError
// and its enriched RichVMError, and the hints and related spans compiler errors carry. Each has a
// one-line display text and nothing more is ever rendered: spans, hints and stack traces travel
// as data. Each tagged type derives from a std::variant of its kinds, so std::visit and
// std::get_if work on it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reader/value.hpp"

namespace lv {

// ---- core error kinds ----
namespace error_kind {
struct Reader {
  std::string message;
};
struct Eval {
  std::string message;
};
struct Exception {
  std::string message;
};
struct Arity {
  std::string expected;
  size_t got;
};
struct Type {
  std::string expected;
  std::string got;
};
struct IndexOutOfBounds {
  int64_t index;
  size_t len;
};
struct Recur {
  std::vector<Value> values;
};
struct ContinuationUsedTwice {
  std::optional<Span> first_span;
};
}  // namespace error_kind

struct ErrorKind : std::variant<error_kind::Reader, error_kind::Eval, error_kind::Exception,
                                error_kind::Arity, error_kind::Type, error_kind::IndexOutOfBounds,
                                error_kind::Recur, error_kind::ContinuationUsedTwice> {
  using variant::variant;
  using Reader = error_kind::Reader;
  using Eval = error_kind::Eval;
  using Exception = error_kind::Exception;
  using Arity = error_kind::Arity;
  using Type = error_kind::Type;
  using IndexOutOfBounds = error_kind::IndexOutOfBounds;
  using Recur = error_kind::Recur;
  using ContinuationUsedTwice = error_kind::ContinuationUsedTwice;

  std::string display() const;
};

// ---- hints and related spans (carried by compiler errors) ----
namespace hint {
struct DidYouMean {
  std::string name;
};
struct MissingArgument {
  std::string name;
};
struct ExtraArgument {
  size_t expected;
};
struct UseInstead {
  std::string form;
};
}  // namespace hint

struct Hint
    : std::variant<hint::DidYouMean, hint::MissingArgument, hint::ExtraArgument, hint::UseInstead> {
  using variant::variant;
  using DidYouMean = hint::DidYouMean;
  using MissingArgument = hint::MissingArgument;
  using ExtraArgument = hint::ExtraArgument;
  using UseInstead = hint::UseInstead;
};

enum class SpanRole : uint8_t { Definition = 0, PreviousUse = 1, Expected = 2, Binding = 3 };

struct RelatedSpan {
  Span span;
  SpanRole role;
  std::optional<std::string> message;
};

// ---- the core error ----
// A frame of the error model's call stack (not the interpreter's activation record).
namespace call_frame_kind {
struct UserFn {
  Text name;
};
struct Anonymous {};
struct Native {
  std::string_view name;  // static text: a native's name from its table
};
struct Effect {
  Text effect, op;
};
struct Handler {
  Text effect, op;
};
}  // namespace call_frame_kind

struct CallFrameKind
    : std::variant<call_frame_kind::UserFn, call_frame_kind::Anonymous, call_frame_kind::Native,
                   call_frame_kind::Effect, call_frame_kind::Handler> {
  using variant::variant;
  using UserFn = call_frame_kind::UserFn;
  using Anonymous = call_frame_kind::Anonymous;
  using Native = call_frame_kind::Native;
  using Effect = call_frame_kind::Effect;
  using Handler = call_frame_kind::Handler;
};

struct Error {
  // Named inside Error because the interpreter has an unrelated lv::CallFrame.
  struct CallFrame {
    std::optional<Span> span;
    CallFrameKind kind;
  };

  ErrorKind kind;
  std::optional<Span> span;
  std::vector<CallFrame> call_stack;  // empty in every error this system raises
  std::vector<RelatedSpan> related;
  std::optional<Hint> hint;

  static Error reader(std::string message, Span span);
  std::string display() const { return kind.display(); }
};

// ---- run-time errors ----
namespace vm_error {
struct TypeError {
  std::string message;
};
struct ValueError {
  std::string message;
};
struct StackUnderflow {};
struct InvalidOpcode {
  uint8_t opcode;
};
struct UndefinedGlobal {
  std::string name;
};
struct NotCallable {};
struct ArityMismatch {
  uint8_t expected, got;
};
struct IndexOutOfBounds {
  int64_t index;
  size_t len;
};
struct InvalidContinuation {};
struct EffectNotHandled {
  EffectId id;
  std::optional<std::string> name;
};
struct OperationNotHandled {
  EffectId effect_id;
  std::optional<std::string> effect_name;
  std::string op_name;
};
struct DivisionByZero {};
struct AssertionFailed {
  std::string message;
};
struct NoMatchingClause {};
// The host stopped the evaluation (an interrupt raised in a host callback, say). Never offered to
// `exn` handlers: the host re-raises its own exception once the VM has unwound.
struct HostAbort {
  std::string message;
};
// The evaluation went past a limit the host set. Never offered to `exn` handlers, or code under a
// limit could catch its own stop and go on.
struct LimitExceeded {
  std::string message;
};
}  // namespace vm_error

struct VMError
    : std::variant<vm_error::TypeError, vm_error::ValueError, vm_error::StackUnderflow,
                   vm_error::InvalidOpcode, vm_error::UndefinedGlobal, vm_error::NotCallable,
                   vm_error::ArityMismatch, vm_error::IndexOutOfBounds,
                   vm_error::InvalidContinuation, vm_error::EffectNotHandled,
                   vm_error::OperationNotHandled, vm_error::DivisionByZero,
                   vm_error::AssertionFailed, vm_error::NoMatchingClause,
                   vm_error::HostAbort, vm_error::LimitExceeded> {
  using variant::variant;
  using TypeError = vm_error::TypeError;
  using ValueError = vm_error::ValueError;
  using StackUnderflow = vm_error::StackUnderflow;
  using InvalidOpcode = vm_error::InvalidOpcode;
  using UndefinedGlobal = vm_error::UndefinedGlobal;
  using NotCallable = vm_error::NotCallable;
  using ArityMismatch = vm_error::ArityMismatch;
  using IndexOutOfBounds = vm_error::IndexOutOfBounds;
  using InvalidContinuation = vm_error::InvalidContinuation;
  using EffectNotHandled = vm_error::EffectNotHandled;
  using OperationNotHandled = vm_error::OperationNotHandled;
  using DivisionByZero = vm_error::DivisionByZero;
  using AssertionFailed = vm_error::AssertionFailed;
  using NoMatchingClause = vm_error::NoMatchingClause;
  using HostAbort = vm_error::HostAbort;
  using LimitExceeded = vm_error::LimitExceeded;

  std::string display() const;
};

struct VMStackFrame {
  std::optional<std::string> name;  // none for an anonymous function
  std::optional<Span> span;
};

// What the interpreter returns on failure. Displays as its kind alone.
struct RichVMError {
  VMError kind;
  std::optional<Span> span;
  std::vector<VMStackFrame> stack_trace;  // innermost frame first

  std::string display() const { return kind.display(); }
};

}  // namespace lv
