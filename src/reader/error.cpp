// Display texts of the core and run-time errors: one line each, the fixed wording hosts see.
#include "reader/error.hpp"

#include <fmt/format.h>

namespace lv {

namespace {

// Merges the lambdas into one visitor for std::visit by inheriting each lambda's call operator.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 16, which builds the fuzzers).
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

// The kind and span are filled in; the remaining fields are left empty, with the last one set to
// nullopt.
Error Error::reader(std::string message, Span span) {
  return Error{ErrorKind::Reader{std::move(message)}, std::move(span), {}, {}, std::nullopt};
}

// Eval and Exception messages are shown bare, with no prefix added. The other alternatives get
// fixed wording.
std::string ErrorKind::display() const {
  return std::visit(
      Overloaded{
          [](const Reader& e) { return fmt::format("Reader error: {}", e.message); },
          [](const Eval& e) { return e.message; },
          [](const Exception& e) { return e.message; },
          [](const Arity& e) {
            // Arity{expected 2, got 3} reads "Arity error: expected 2, got 3".
            return fmt::format("Arity error: expected {}, got {}", e.expected, e.got);
          },
          [](const Type& e) {
            return fmt::format("Type error: expected {}, got {}", e.expected, e.got);
          },
          [](const IndexOutOfBounds& e) {
            // This is the same wording as VMError's IndexOutOfBounds, e.g. "Index 5 out of bounds
            // for length 3".
            return fmt::format("Index {} out of bounds for length {}", e.index, e.len);
          },
          [](const Recur&) { return std::string("Internal recur signal"); },
          [](const ContinuationUsedTwice&) {
            // This fixed text is what hosts see when a one-shot continuation is resumed again.
            return std::string("Continuation resumed more than once (one-shot violation)");
          },
      },
      static_cast<const ErrorKind::variant&>(*this));
}

// This is the run-time counterpart of ErrorKind::display, one line per VMError alternative.
std::string VMError::display() const {
  return std::visit(
      Overloaded{
          [](const TypeError& e) { return fmt::format("Type error: {}", e.message); },
          [](const ValueError& e) { return fmt::format("Value error: {}", e.message); },
          [](const StackUnderflow&) { return std::string("Stack underflow"); },
          [](const InvalidOpcode& e) {
            // The cast makes the opcode print as a decimal number.
            return fmt::format("Invalid opcode: {}", static_cast<unsigned>(e.opcode));
          },
          [](const UndefinedGlobal& e) { return fmt::format("Undefined variable: {}", e.name); },
          [](const NotCallable&) { return std::string("Value is not callable"); },
          [](const ArityMismatch& e) {
            // Both counts are cast to unsigned so they print as numbers, e.g. "expected 2, got 1".
            return fmt::format("Wrong number of arguments: expected {}, got {}",
                               static_cast<unsigned>(e.expected), static_cast<unsigned>(e.got));
          },
          [](const IndexOutOfBounds& e) {
            return fmt::format("Index {} out of bounds for length {}", e.index, e.len);
          },
          [](const InvalidContinuation&) { return std::string("Invalid continuation"); },
          [](const EffectNotHandled& e) {
            // When the effect has no name it falls back to its id, e.g. "Unhandled effect: effect
            // #7".
            return e.name ? fmt::format("Unhandled effect: {}", *e.name)
                          : fmt::format("Unhandled effect: effect #{}", e.id);
          },
          [](const OperationNotHandled& e) {
            // The trailing space after the quote is part of the established wording.
            return e.effect_name
                       ? fmt::format("Unhandled operation '{}/{}' ", *e.effect_name, e.op_name)
                       : fmt::format("Unhandled operation '{}' on effect #{}", e.op_name,
                                     e.effect_id);
          },
          [](const DivisionByZero&) { return std::string("Division by zero"); },
          [](const AssertionFailed& e) { return fmt::format("Assertion failed: {}", e.message); },
          [](const NoMatchingClause&) { return std::string("No matching clause"); },
          [](const HostAbort& e) { return fmt::format("Evaluation stopped by the host: {}", e.message); },
          [](const LimitExceeded& e) { return e.message; },
      },
      static_cast<const VMError::variant&>(*this));
}

}  // namespace lv
