// Macros as the runtime keeps them: a macro's docstring is recorded with its kind, the closure and
// code of a kept macro survive every collection, and those of a macro whose form failed to
// compile are freed once the runtime has dropped it.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace lv {
namespace {

TEST(Macros, DocstringIsRecordedAsADefmacroEntry) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(defmacro twice \"Twice.\" [x] (list 'do x x))"));
  const auto& docs = runtime.vm().docs();
  const auto entry = docs.find(runtime.vm().intern("twice"));
  ASSERT_NE(entry, docs.end());
  EXPECT_EQ(entry->second.docstring, "Twice.");
  EXPECT_EQ(entry->second.kind, DefKind::Defmacro);
  ASSERT_TRUE(entry->second.span.has_value());
  EXPECT_EQ(entry->second.span->start, 0u);
}

TEST(Macros, KeptMacrosKeepTheirCodeThroughCollections) {
  Runtime runtime;
  // The body makes a closure at expansion time: its prototype must stay with the macro's.
  ASSERT_TRUE(runtime.eval_str("(defmacro twice [x] ((fn [y] (list 'do y y)) x))"));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(runtime.eval_str("[1]"));
  runtime.vm().collect_garbage();
  auto result = runtime.eval_str("(let [a (atom 0)] (twice (swap! a (fn [n] (+ n 1)))) (deref a))");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->as_int(), 2);
}

TEST(Macros, AMacroOfAFormThatFailsToCompileIsFreed) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(defmacro kept [] 1)"));
  runtime.vm().collect_garbage();
  const size_t prototypes = runtime.vm().live_prototype_count();
  const size_t objects = runtime.vm().heap().live_count();

  auto failed = runtime.eval_str("(do (defmacro gone [] ((fn [] [1 2]))) (gone) (if))");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "compile error: invalid syntax: if requires a test expression");
  runtime.vm().collect_garbage();
  EXPECT_EQ(runtime.vm().live_prototype_count(), prototypes);
  EXPECT_EQ(runtime.vm().heap().live_count(), objects);

  auto kept = runtime.eval_str("(kept)");
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->as_int(), 1);
  auto gone = runtime.eval_str("(gone)");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "Undefined variable: gone");
}

}  // namespace
}  // namespace lv
