// The embedding's error: what a host sees when a request fails. Each variant has a one-line
// display text; the Python layer maps variants to exception classes.
#pragma once

#include <string>
#include <variant>

namespace lv::embed {

struct TypeMismatch {
  const char* expected;
  const char* got;
};
struct EdnError {
  std::string message;
};
struct HandlerFailure {
  std::string message;
};
struct EffectNotFound {
  std::string name;
};

class Error {
 public:
  using Rep = std::variant<TypeMismatch, EdnError, HandlerFailure, EffectNotFound>;
  template <class T>
  Error(T detail) : rep_(std::move(detail)) {}

  const Rep& rep() const noexcept { return rep_; }
  std::string display() const;

 private:
  Rep rep_;
};

}  // namespace lv::embed
