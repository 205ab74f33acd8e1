// The runtime facade as a C++ host sees it: evaluation, definitions and handler registration.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(Runtime, RegisteringAHandlerNeedsAnEffect) {
  Runtime runtime;
  auto handler = [](VM&, InternKey, std::span<const VMValue>) -> Result<HandlerAction, VMError> {
    return HandlerAction{};
  };
  EXPECT_TRUE(runtime.register_native_handler_by_name("console", handler));
  for (const char* name : {"first", "no-such-name", ""}) {
    auto failed = runtime.register_native_handler_by_name(name, handler);
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().display(), "Type error: effect not found");
    const auto& rich = std::get<RichVMError>(failed.error().rep);
    EXPECT_FALSE(rich.span);
    EXPECT_TRUE(rich.stack_trace.empty());
  }
  runtime.eval_str("(def e (__make_effect__ '[op 1]))").value();
  EXPECT_TRUE(runtime.register_native_handler_by_name("e", handler));
}

TEST(Runtime, SpansCarryTheSourceName) {
  Runtime runtime;
  auto failed = runtime.eval_str("\n  missing");
  ASSERT_FALSE(failed);
  const auto& rich = std::get<RichVMError>(failed.error().rep);
  ASSERT_TRUE(rich.span);
  EXPECT_EQ(rich.span->line, 1u);
  EXPECT_EQ(rich.span->col, 2u);
  EXPECT_EQ(rich.span->source_id, runtime.vm().interner().lookup("<eval>"));
  ASSERT_EQ(rich.stack_trace.size(), 1u);
  EXPECT_FALSE(rich.stack_trace[0].name);  // top-level code has no name
}

}  // namespace
}  // namespace lv
