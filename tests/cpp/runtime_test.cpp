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

// Continuations hold frames, stack values, closures and handlers that nothing else may hold:
// captured, collected (stress builds collect at every point) and only then resumed, possibly
// after the frame that installed the handler is gone, or inside a native's callback.
TEST(Runtime, CapturedComputationsSurviveCollections) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(def Ask (effect (ask [x]))) (def Gen (effect (yield [x])))"));
  const std::pair<const char*, const char*> cases[] = {
      {"(with-handler [Ask] [[1] (Ask/ask [2]) [3]] :handle (ask [p k] (k [p p])))",
       "[[1] [[2] [2]] [3]]"},
      {"(let [k (with-handler [Ask] (let [v [1 2]] (conj v (Ask/ask 0))) :handle (ask [p k] k))]"
       " (do (vec (range 100)) (k [3])))",
       "[1 2 [3]]"},
      {"(let [f (fn [s] (fn [] (with-handler [Ask] (str s (Ask/ask 1)) :handle (ask [p k] k))))"
       " k ((f \"x\"))] (k \"y\"))",
       "\"xy\""},
      {"(with-handler [Ask] (map (fn [x] [x (Ask/ask [x])]) [[1] [2]]) :handle (ask [p k] (k (conj p 0))))",
       "[[[1] [[1] 0]] [[2] [[2] 0]]]"},
      {"(let [k (with-handler [Ask] (reduce (fn [a x] (conj a (Ask/ask x))) [] [[1] [2]])"
       " :handle (ask [p k] (if (= p [1]) k (k p))))] (k [:r]))",
       "[[:r] [2]]"},
      {"(with-handler [exn] (map (fn [x] [(/ 10 x)]) [1 0 2]) :handle (raise [e k] (k [:inf])))",
       "[[10] [[:inf]] [5]]"},
      {"(let [acc (atom [])] (with-handler [Gen] (loop [i 0] (if (< i 200) (do (Gen/yield [i]) (recur (+ i 1))) nil))"
       " :handle (yield [x k] (do (swap! acc (fn [a] (conj a x))) (k nil)))) (count (deref acc)))",
       "200"},
  };
  for (const auto& [source, expected] : cases) {
    auto result = runtime.eval_str(source);
    ASSERT_TRUE(result) << source << ": " << result.error().display();
    EXPECT_EQ(value_to_pr_string(runtime.vm(), *result), expected) << source;
  }
}


// A long-lived engine: what one evaluation leaves behind must not grow with the number of
// evaluations. The engine's own counts are compared, not the process's memory.
struct EngineCounts {
  size_t objects, prototypes, slots, natives;
};
EngineCounts counts_after_collection(Runtime& runtime) {
  runtime.vm().collect_garbage();
  const VM& vm = runtime.vm();
  return {vm.heap().live_count(), vm.live_prototype_count(), vm.heap().slot_count(),
          vm.live_dynamic_native_count()};
}

TEST(Runtime, ManyEvaluationsLeaveTheEngineAsItWas) {
  Runtime runtime;
  // Top-level code, closures, a template (multi-clause), quoted constants, a redefined function.
  const char* forms[] = {
      "(+ 1 2)", "(defn f [x] (fn [y] [x y \"s\"]))", "((f 1) 2)",
      "(def g (fn ([a] a) ([a b] [a b])))", "(g '(1 {:k #{2}}) :kw)", "(str \"a\" 1.5)",
  };
  auto run_all = [&] {
    for (const char* form : forms) ASSERT_TRUE(runtime.eval_str(form)) << form;
  };
  run_all();
  const EngineCounts before = counts_after_collection(runtime);
  for (int i = 0; i < 500; ++i) run_all();
  const EngineCounts after = counts_after_collection(runtime);
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.prototypes, before.prototypes);
  // Objects land wherever the free list puts them between collections: the slot range is
  // bounded by the collection threshold, not by the number of evaluations.
  EXPECT_LT(after.slots, 4 * Heap::kMinThreshold);
}

TEST(Runtime, CodeStaysAliveWhileAClosureCanRunIt) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(def keep (let [n 41] (fn [] (let [h (fn [m] (+ m 1))] (h n)))))"));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(runtime.eval_str("(defn junk [a] [a a])"));
  runtime.vm().collect_garbage();
  auto result = runtime.eval_str("(keep)");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, VMValue::integer(42));
  // Once the closure is gone, so is its code.
  const size_t with_closure = counts_after_collection(runtime).prototypes;
  ASSERT_TRUE(runtime.eval_str("(def keep nil)"));
  EXPECT_LT(counts_after_collection(runtime).prototypes, with_closure);
}

TEST(Runtime, AfterABurstOfGarbageTheHeapShrinksBack) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(def kept [1 2 3])"));
  const EngineCounts before = counts_after_collection(runtime);
  ASSERT_TRUE(runtime.eval_str("(loop [i 0] (if (< i 200000) (do (str \"s\" i) (recur (+ i 1))) i))"));
  const EngineCounts after = counts_after_collection(runtime);
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_LT(after.slots, before.slots + 64) << "the slot range is given back";
  auto kept = runtime.eval_str("kept");
  ASSERT_TRUE(kept);
  EXPECT_EQ(value_to_pr_string(runtime.vm(), *kept), "[1 2 3]");
}

TEST(Runtime, ReplacedHostFunctionsAreReleasedAndTheirIndicesReused) {
  Runtime runtime;
  auto answer = [](int64_t n) {
    return [n](VM&, std::span<const VMValue>) -> Result<VMValue, VMError> {
      return VMValue::integer(n);
    };
  };
  ASSERT_TRUE(runtime.define_fn("held", answer(-1)));
  ASSERT_TRUE(runtime.eval_str("(def old held)"));
  // Far more registrations than there are native indices.
  for (int64_t i = 0; i < 70000; ++i) ASSERT_TRUE(runtime.define_fn("cb", answer(i))) << i;
  ASSERT_TRUE(runtime.define_fn("held", answer(-2)));
  auto results = runtime.eval_str("[(cb) (old) (held)]");
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(value_to_pr_string(runtime.vm(), *results), "[69999 -1 -2]")
      << "a value holding a replaced function keeps calling it";
  EXPECT_EQ(counts_after_collection(runtime).natives, 3u);
  EXPECT_FALSE(runtime.vm().take_released_natives().empty());
}

}  // namespace
}  // namespace lv
