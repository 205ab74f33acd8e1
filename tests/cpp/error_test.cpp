// The one-line display text of every core and run-time error kind: the exact wording hosts see.
#include "reader/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lv {
namespace {

// Each core ErrorKind is paired with its exact text. Eval and Exception show their message with no
// prefix, and Recur and ContinuationUsedTwice show fixed text whatever their payload holds.
TEST(ErrorDisplay, CoreKinds) {
  const std::vector<std::pair<ErrorKind, std::string>> cases = {
      {ErrorKind::Reader{"Unclosed list"}, "Reader error: Unclosed list"},
      {ErrorKind::Eval{"something failed"}, "something failed"},
      {ErrorKind::Exception{"boom"}, "boom"},
      {ErrorKind::Arity{"2 or 3", 5}, "Arity error: expected 2 or 3, got 5"},
      {ErrorKind::Type{"int", "string"}, "Type error: expected int, got string"},
      {ErrorKind::IndexOutOfBounds{-1, 3}, "Index -1 out of bounds for length 3"},
      {ErrorKind::Recur{{Value::integer(1)}}, "Internal recur signal"},
      {ErrorKind::ContinuationUsedTwice{Span{1, 2, 0, 1, std::nullopt}},
       "Continuation resumed more than once (one-shot violation)"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(kind.display(), text);
    // The error's display is its kind's; span, hint and related spans are data, never text.
    Error e{kind,
            Span{0, 1, 0, 0, 4},
            {},
            {RelatedSpan{Span{}, SpanRole::Definition, "here"}},
            Hint{Hint::DidYouMean{"foo"}}};
    // The Error carries a span, an empty call stack, a related span and a DidYouMean hint. It must
    // still display exactly its kind's text, so none of these fields may leak into the one-line
    // wording.
    EXPECT_EQ(e.display(), text);
  }
}

TEST(ErrorDisplay, ReaderConstructorFillsOnlyKindAndSpan) {
  // Error::reader takes only a message and a span, and the checks below pin that every other field
  // stays empty.
  Error e = Error::reader("Unexpected EOF", Span{3, 3, 0, 0, 9});
  EXPECT_EQ(e.display(), "Reader error: Unexpected EOF");
  ASSERT_TRUE(e.span);
  // The extra parentheses keep the braced Span one macro argument, since the preprocessor would
  // split it at its commas.
  EXPECT_EQ(*e.span, (Span{3, 3, 0, 0, 9}));
  EXPECT_TRUE(e.call_stack.empty());
  EXPECT_TRUE(e.related.empty());
  EXPECT_FALSE(e.hint);
}

// With no name, EffectNotHandled falls back to "effect #N". A named OperationNotHandled shows
// "effect/op", and an unnamed one shows the numeric id, here the largest 64-bit value, printed in
// full.
TEST(ErrorDisplay, RunTimeKinds) {
  const std::vector<std::pair<VMError, std::string>> cases = {
      {VMError::TypeError{"expected numbers"}, "Type error: expected numbers"},
      {VMError::ValueError{"handler error: nope"}, "Value error: handler error: nope"},
      {VMError::StackUnderflow{}, "Stack underflow"},
      {VMError::InvalidOpcode{255}, "Invalid opcode: 255"},
      {VMError::InvalidOpcode{43}, "Invalid opcode: 43"},
      {VMError::UndefinedGlobal{"frobnicate"}, "Undefined variable: frobnicate"},
      {VMError::NotCallable{}, "Value is not callable"},
      {VMError::ArityMismatch{2, 3}, "Wrong number of arguments: expected 2, got 3"},
      {VMError::IndexOutOfBounds{10, 2}, "Index 10 out of bounds for length 2"},
      {VMError::InvalidContinuation{}, "Invalid continuation"},
      {VMError::EffectNotHandled{3, "log"}, "Unhandled effect: log"},
      {VMError::EffectNotHandled{7, std::nullopt}, "Unhandled effect: effect #7"},
      {VMError::OperationNotHandled{3, "log", "warn"}, "Unhandled operation 'log/warn' "},
      {VMError::OperationNotHandled{18446744073709551615ULL, std::nullopt, "warn"},
       "Unhandled operation 'warn' on effect #18446744073709551615"},
      {VMError::DivisionByZero{}, "Division by zero"},
      {VMError::AssertionFailed{"x > 0"}, "Assertion failed: x > 0"},
      {VMError::NoMatchingClause{}, "No matching clause"},
  };
  for (const auto& [kind, text] : cases) {
    EXPECT_EQ(kind.display(), text);
    // One frame is named with a default span and one has neither, yet the rich error still
    // displays only its kind.
    RichVMError rich{kind,
                     Span{5, 9, 1, 2, std::nullopt},
                     {VMStackFrame{"inner", Span{}}, VMStackFrame{std::nullopt, std::nullopt}}};
    EXPECT_EQ(rich.display(), text);  // span and stack trace are not rendered
  }
}

TEST(ErrorDisplay, KindsAreInspectableAsVariants) {
  VMError e = VMError::ArityMismatch{1, 2};
  ASSERT_TRUE(std::holds_alternative<VMError::ArityMismatch>(e));
  EXPECT_EQ(std::get<VMError::ArityMismatch>(e).got, 2);
  // Index 6 is ArityMismatch's position among VMError's alternatives, so reordering them fails
  // this line.
  EXPECT_EQ(e.index(), 6u);  // declaration order of the run-time kinds
  ErrorKind k = ErrorKind::Type{"a", "b"};
  // The generic lambda returns true for every alternative, so this only proves that std::visit
  // compiles and dispatches over ErrorKind.
  EXPECT_EQ(std::visit([](const auto& alt) { return sizeof(alt) > 0; }, k), true);
  // Pins the underlying value of SpanRole::Binding, which depends on the enumerators' order.
  EXPECT_EQ(static_cast<int>(SpanRole::Binding), 3);
  // A frame with no span whose kind is an Effect naming its effect and operation, read back
  // through the variant.
  Error::CallFrame frame{std::nullopt, CallFrameKind::Effect{make_text("log"), make_text("warn")}};
  EXPECT_EQ(*std::get<CallFrameKind::Effect>(frame.kind).op, "warn");
}

}  // namespace
}  // namespace lv
