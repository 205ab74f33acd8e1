// CompileError: what compiling one top-level form can fail with. A kind with its detail text, plus
// the source span, hint and related spans, which travel as data and are never rendered: the
// display is one line made from the kind and the detail alone. The error is one pointer wide, so
// the Result every step of the compiler's recursion returns stays small on the native stack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/error.hpp"

namespace lv {

enum class CompileErrorKind : uint8_t {
  UnsupportedExpression,  // detail: the type name of a value that cannot appear in code
  EmptyList,
  InvalidSyntax,  // detail: what is wrong
  TooManyLocals,
  TooManyConstants,
  UndefinedVariable,
  UndefinedMacro,
  MacroExpansionError,
  InvalidMacroResult,
  DuplicateParameter,  // detail: the parameter's name
};

struct FormError;

class CompileError {
 public:
  explicit CompileError(CompileErrorKind kind, std::string detail = {})
      : body_(std::make_unique<Body>(Body{kind, std::move(detail), {}, {}, {}})) {}
  static CompileError invalid_syntax(std::string message) {
    return CompileError(CompileErrorKind::InvalidSyntax, std::move(message));
  }
  CompileError(const CompileError& other) : body_(std::make_unique<Body>(*other.body_)) {}
  CompileError& operator=(const CompileError& other) {
    body_ = std::make_unique<Body>(*other.body_);
    return *this;
  }
  // A moved-from error may only be assigned to or destroyed.
  CompileError(CompileError&&) noexcept = default;
  CompileError& operator=(CompileError&&) noexcept = default;

  CompileErrorKind kind() const noexcept { return body_->kind; }
  const std::string& detail() const noexcept { return body_->detail; }  // empty when none
  const std::optional<Span>& span() const noexcept { return body_->span; }
  const std::optional<Hint>& hint() const noexcept { return body_->hint; }
  const std::vector<RelatedSpan>& related() const noexcept { return body_->related; }

  // Builders; each returns the error for chaining. An absent span leaves the error unchanged.
  CompileError&& with_span(const std::optional<Span>& at) && {
    if (at) body_->span = at;
    return std::move(*this);
  }
  CompileError&& with_hint(Hint hint) && {
    body_->hint = std::move(hint);
    return std::move(*this);
  }
  CompileError&& with_related(RelatedSpan related) && {
    body_->related.push_back(std::move(related));
    return std::move(*this);
  }
  // Gives an error raised without a place of its own (a limit, a jump) the place of the form
  // being compiled.
  void locate_if_unplaced(const std::optional<Span>& at) {
    if (!body_->span) body_->span = at;
  }

  // "invalid syntax: if requires a test expression", "too many locals (max 256)", ...
  std::string display() const;

 private:
  struct Body {
    CompileErrorKind kind;
    std::string detail;
    std::optional<Span> span;
    std::optional<Hint> hint;
    std::vector<RelatedSpan> related;
  };
  std::unique_ptr<Body> body_;
};

// Stops the process with `what`: for broken internal invariants of the compiler (emitting with no
// function being compiled, patching a word that is not a jump), which no source text can reach.
[[noreturn]] void compiler_invariant_failed(std::string_view what) noexcept;

// A form conversion's failure as the compiler reports it: quoting what has no constant form is
// an unsupported expression, nesting too deep is invalid syntax, and a value with no form (a
// macro's result) is an invalid macro result.
CompileError compile_error_from(const FormError& error);

}  // namespace lv
