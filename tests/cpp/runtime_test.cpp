// The runtime facade as a C++ host sees it: evaluation, definitions and handler registration.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include "stdlib/print.hpp"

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

// Calls whose callee is reachable only while it is being called: an anonymous closure with a rest
// list, a guard, captured values and callbacks from natives. Stress builds collect at every
// collection point, so a callee or a value the collector cannot see is freed at once.
TEST(Runtime, CallsKeepTheirCalleeAndArgumentsAlive) {
  Runtime runtime;
  const std::pair<const char*, const char*> cases[] = {
      {"((fn [& xs] xs) [1] [2] [3])", "([1] [2] [3])"},
      {"(let [v [7]] ((fn [a & xs] [v a xs]) [1] [2]))", "[[7] [1] ([2])]"},
      {"((fn ([x :when (vector? x)] [x x]) ([x] :no)) [1])", "[[1] [1]]"},
      {"(let [k [9]] ((fn [& xs] (swap! (atom xs) (fn [ys] [k ys]))) [1] [2]))", "[[9] ([1] [2])]"},
      {"(apply (fn [a & r] [a r]) [1] [[2] [3]])", "[[1] ([2] [3])]"},
      {"(loop [i 0 acc []] (if (< i 50) (recur (+ i 1) ((fn [& xs] xs) i acc)) (count acc)))", "2"},
  };
  for (const auto& [source, expected] : cases) {
    auto result = runtime.eval_str(source);
    ASSERT_TRUE(result) << source << ": " << result.error().display();
    EXPECT_EQ(value_to_pr_string(runtime.vm(), *result), expected) << source;
  }
}

}  // namespace
}  // namespace lv
