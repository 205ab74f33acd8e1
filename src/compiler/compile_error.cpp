// Display texts of compile errors: the fixed wording of each kind, filled with the detail text.
#include "compiler/compile_error.hpp"

#include "vm/form_convert.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace lv {

// Builds the one-line text from the kind and detail alone; the span, hint and related spans are
// never read here. Kinds without a detail (EmptyList, TooManyLocals, TooManyConstants) print fixed
// text and ignore any detail set.
std::string CompileError::display() const {
  switch (body_->kind) {
    case CompileErrorKind::UnsupportedExpression:
      return fmt::format("unsupported expression: {}", body_->detail);
    case CompileErrorKind::EmptyList:
      return "empty list";
    case CompileErrorKind::InvalidSyntax:
      return fmt::format("invalid syntax: {}", body_->detail);
    case CompileErrorKind::TooManyLocals:
      return "too many locals (max 256)";
    case CompileErrorKind::TooManyConstants:
      return "too many constants (max 65536)";
    case CompileErrorKind::UndefinedVariable:
      return fmt::format("undefined variable: {}", body_->detail);
    case CompileErrorKind::UndefinedMacro:
      return fmt::format("undefined macro: {}", body_->detail);
    case CompileErrorKind::MacroExpansionError:
      return fmt::format("macro expansion error: {}", body_->detail);
    case CompileErrorKind::InvalidMacroResult:
      return fmt::format("invalid macro result: {}", body_->detail);
    case CompileErrorKind::DuplicateParameter:
      return fmt::format("duplicate parameter: {}", body_->detail);
  }
  return "compile error";  // unreachable: every kind is listed above
}

void compiler_invariant_failed(std::string_view what) noexcept {
  // %.*s prints exactly what.size() bytes, so `what` need not be null-terminated; the line reaches
  // stderr before abort ends the process without unwinding.
  std::fprintf(stderr, "lorvane: compiler invariant failed: %.*s\n", int(what.size()), what.data());
  std::abort();
}

CompileError compile_error_from(const FormError& error) {
  // Each conversion failure keeps its message as the detail, so a CannotQuote error displays as
  // "unsupported expression: " followed by that message.
  switch (error.kind) {
    case FormError::Kind::CannotQuote:
      return CompileError(CompileErrorKind::UnsupportedExpression, error.message);
    case FormError::Kind::TooDeep:
      return CompileError::invalid_syntax(error.message);
    case FormError::Kind::NoForm:
      return CompileError(CompileErrorKind::InvalidMacroResult, error.message);
  }
  // Reached only for a kind value outside the listed enumerators; it falls back to invalid syntax
  // so the function always returns an error.
  return CompileError::invalid_syntax(error.message);
}

}  // namespace lv
