// Runtimes made by copying: the prelude template's copies evaluate the prelude, survive a full
// collection at once, and are made and used on several threads at a time; a copy of any runtime
// at rest keeps its globals, macros, types, atoms and documentation apart from the original's and
// from other copies'.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace lv {
namespace {

// Runs src and returns its integer result. On an evaluation error it records a non-fatal failure
// with the source and error text and returns INT64_MIN, which none of the expected values here
// equal, so the comparison that follows fails as well.
int64_t eval_int(Runtime& runtime, std::string_view src) {
  auto result = runtime.eval_str(src);
  if (!result) {
    ADD_FAILURE() << src << ": " << result.error().display();
    return INT64_MIN;
  }
  return result->as_int();
}

// Uses lookup rather than interning so reading a name never adds it. "<no name>" (the name was
// never interned) and "<no entry>" (interned but undocumented) come back as different strings, so
// a failed expectation shows which case it hit.
std::string doc_text(const Runtime& runtime, std::string_view name) {
  const auto key = runtime.vm().interner().lookup(name);
  if (!key) return "<no name>";
  const auto found = runtime.vm().docs().find(*key);
  return found == runtime.vm().docs().end() ? "<no entry>" : found->second.docstring;
}

// (range 10) keeps 0 2 4 6 8, inc makes 1 3 5 7 9, and + sums them to 25.
constexpr std::string_view kPreludeUse = "(->> (range 10) (filter even?) (map inc) (reduce +))";

TEST(RuntimeCopy, CopiesKeepTheirStateApart) {
  Runtime source;
  ASSERT_TRUE(source.eval_str("(def counter (atom 0))"
                              "(defn f \"the original\" [] 1)"
                              "(defmacro m [] 1)"
                              "(defdata T (V [a]))"));
  // Both copies are taken before anything changes. other is never touched, so it shows that a
  // change in one copy does not reach a sibling copy either.
  Runtime changed = Runtime::copy_of(source);
  Runtime other = Runtime::copy_of(source);
  ASSERT_TRUE(changed.eval_str("(swap! counter + 5)"
                               "(defn f \"changed\" [] 2)"
                               "(defmacro m [] 2)"
                               "(defdata T (V [b]))"
                               "(def only-here 3)"));
  // The counter is 0 + 5, f and m now give 2, the redefined V has a field b so (:b (V 100)) is
  // 100, and only-here is 3, for a total of 112.
  EXPECT_EQ(eval_int(changed, "(+ @counter (f) (m) (:b (V 100)) only-here)"), 5 + 2 + 2 + 100 + 3);
  for (Runtime* unchanged : {&source, &other}) {
    // The untouched runtimes still see the counter at 0, the first f and m, and V with field a: 0
    // + 1 + 1 + 100 = 102.
    EXPECT_EQ(eval_int(*unchanged, "(+ @counter (f) (m) (:a (V 100)))"), 0 + 1 + 1 + 100);
    EXPECT_EQ(doc_text(*unchanged, "f"), "the original");
    // only-here exists only in changed, so evaluating it here must fail.
    EXPECT_FALSE(unchanged->eval_str("only-here"));
  }
  EXPECT_EQ(doc_text(changed, "f"), "changed");
}

TEST(RuntimeCopy, PreludeCopyMatchesTheTemplateAndSurvivesACollection) {
  auto prelude = Runtime::stdlib_template();
  ASSERT_TRUE(prelude) << prelude.error().display();
  const VM& original = (*prelude)->vm();
  auto copy = Runtime::with_stdlib();
  ASSERT_TRUE(copy) << copy.error().display();
  VM& vm = (*copy)->vm();
  // Right after copying, the copy's live objects, prototypes, globals and the tag for Reduced all
  // match the template's.
  EXPECT_EQ(vm.heap().live_count(), original.heap().live_count());
  EXPECT_EQ(vm.live_prototype_count(), original.live_prototype_count());
  EXPECT_EQ(vm.global_count(), original.global_count());
  EXPECT_EQ(vm.reduced_tag(), original.reduced_tag());
  // The template was collected when built: everything copied is reachable.
  vm.collect_garbage();
  EXPECT_EQ(vm.heap().live_count(), original.heap().live_count());
  EXPECT_EQ(vm.live_prototype_count(), original.live_prototype_count());
  EXPECT_EQ(eval_int(**copy, kPreludeUse), 25);
  // The reducer stops early by returning Reduced: 0+1 = 1, 1+2 = 3, and at x = 3 it wraps 3, which
  // reduce returns as is.
  EXPECT_EQ(eval_int(**copy, "(reduce (fn [a x] (if (= x 3) (Reduced a) (+ a x))) 0 [1 2 3])"),
            3);
  EXPECT_EQ(eval_int(**copy, "(when-let [x (first [1 2])] x)"), 1);
}

TEST(RuntimeCopy, DocumentationChangesStayInTheirCopy) {
  auto changed = Runtime::with_stdlib();
  ASSERT_TRUE(changed);
  ASSERT_TRUE((*changed)->eval_str("(defn inc \"mine\" [x] x)"));
  // This copy is made after changed redefined inc, so it checks that the redefinition did not
  // reach the template.
  auto later = Runtime::with_stdlib();
  ASSERT_TRUE(later);
  EXPECT_EQ(doc_text(**changed, "inc"), "mine");
  EXPECT_EQ(doc_text(**later, "inc"), "Num -> Num\n  Increments by one.");
  EXPECT_EQ(doc_text(**Runtime::stdlib_template(), "inc"), "Num -> Num\n  Increments by one.");
}

// Threads copy the one template at once and run their copies side by side; each copy's
// definitions are its own.
TEST(RuntimeCopy, ThreadsMakeAndUseRuntimesAtOnce) {
  // 4 threads making 8 runtimes each gives 32 runtimes, each copied from the one template.
  constexpr int kThreads = 4, kRuntimesEach = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRuntimesEach; ++i) {
        auto runtime = Runtime::with_stdlib();
        if (!runtime) {
          // Failures inside the workers go into the shared atomic counter and are checked once,
          // after every thread has joined.
          ++wrong;
          continue;
        }
        // Each runtime gets its own number: thread 2's run 3 gives 2003.
        const std::string mine = std::to_string(t * 1000 + i);
        auto defined = (*runtime)->eval_str("(def mine " + mine + ") (defn inc [x] (+ x mine))");
        // The redefined inc adds mine, so (inc 0) is mine. The evens below 10 sum to 20, so thread
        // 2's run 3 expects 2023.
        auto used = (*runtime)->eval_str("(+ (inc 0) (->> (range 10) (filter even?) (reduce +)))");
        if (!defined || !used || used->as_int() != t * 1000 + i + 20) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // A runtime made after all the threads finish must still get the prelude's inc: (inc 1) is 2.
  auto after = Runtime::with_stdlib();
  ASSERT_TRUE(after);
  EXPECT_EQ(eval_int(**after, "(inc 1)"), 2);
}

}  // namespace
}  // namespace lv
