// The embedding's error: what a host sees when a request fails. Each variant has a one-line
// display text; the Python layer maps variants to exception classes.
#pragma once

#include <string>
#include <variant>

#include "embed/error_location.hpp"
#include "runtime/runtime.hpp"

namespace lv::embed {

// An evaluation failed: reader, compiler or run-time error, and where.
struct LorvaneFailure {
  EvalError error;
  ErrorPlace place{};  // filled by Engine::failure, which has the evaluated text
};
struct TypeMismatch {
  const char* expected;
  const char* got;
};
struct EdnError {
  std::string message;
  SourceLocation at{};  // no source name: EDN text has none
};
struct HandlerFailure {
  std::string message;
};
struct EffectNotFound {
  std::string name;
};
// A value that cannot cross between the VM and the host (for example nested too deeply).
struct ConversionFailure {
  std::string message;
};
// A host callback asks to stop the whole evaluation (the host was interrupted, say). It reaches
// the VM as VMError::HostAbort, which no `exn` handler is offered; the host keeps its own record
// of why and reports that once the evaluation has unwound.
struct HostAbort {
  std::string message;
};

class Error {
 public:
  using Rep = std::variant<LorvaneFailure, TypeMismatch, EdnError, HandlerFailure, EffectNotFound,
                           ConversionFailure, HostAbort>;
  template <class T>
  Error(T detail) : rep_(std::move(detail)) {}

  const Rep& rep() const noexcept { return rep_; }
  std::string display() const;
  // How the failure of a host callback reaches the VM: HostAbort as itself, anything else as a
  // ValueError carrying this error's display text.
  VMError to_vm_error() const;

 private:
  Rep rep_;
};

}  // namespace lv::embed
