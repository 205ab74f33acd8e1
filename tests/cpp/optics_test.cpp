// Optic updates as the heap sees them: an update returns its argument itself when nothing
// changed and shares every part it did not change (identity, which the language cannot
// observe), and a long update collects the garbage its function makes while it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "runtime/runtime.hpp"
#include "stdlib/print.hpp"

namespace lv {
namespace {

VMValue eval(Runtime& runtime, const std::string& source) {
  auto result = runtime.eval_str(source);
  EXPECT_TRUE(result) << source << ": " << (result ? "" : result.error().display());
  return result ? *result : VMValue();
}

VMValue global(Runtime& runtime, const char* name) {
  return *runtime.vm().get_global(runtime.vm().intern(name));
}

const SeqData& seq(Runtime& runtime, VMValue v) { return *runtime.vm().heap().get_as<SeqData>(v); }

// (data, update of d) pairs where the update changes nothing.
const std::pair<const char*, const char*> kUnchanged[] = {
    {"{:a 1}", "(over :a (fn [x] x) d)"},
    {"{:a 1}", "(sett :a 1 d)"},
    {"{:a {:b [1]}}", "(over [:a :b] (fn [x] x) d)"},
    {"[1 2]", "(over each (fn [x] x) d)"},
    {"(list [1] [2])", "(over [each 0] (fn [x] x) d)"},
    {"[1 1]", "(sett each 1 d)"},
    {"[1 1 1]", "(sett (_slice 1 nil) 1 d)"},
    {"{:a 0 :b 0}", "(sett _vals 0 d)"},
    // a set member or key built again is made canonical: the same object as the one there
    {"#{[1] \"s\"}", "(over each (fn [x] x) d)"},
    {"#{[1]}", "(over each (fn [x] [1]) d)"},
    {"{:a [1] :b 2}", "(over _vals (fn [x] x) d)"},
    {"{[1] 2}", "(over _keys (fn [k] [1]) d)"},
    {"[[1] {:a [2]} (Circle 3)]", "(over DEEP (fn [x] x) d)"},
    {"{:n 1 :c [{:n 2} 3]}", "(over [DEEP :n] (fn [x] x) d)"},
    {"[1 2]", "(over (_first each) (fn [x] x) d)"},
    {"[{:a 1} {:a 2}]", "(sett (_first [each :a]) 1 d)"},
    {"[1 {:a [1]}]", "(over (_first [DEEP :a]) (fn [x] x) d)"},
    {"{:a 1}", "(over (_first _vals) (fn [x] x) d)"},
    {"{:a 1}", "(over (_first _keys) (fn [x] x) d)"},
    {"(Circle 1)", "(over :r (fn [x] x) d)"},
    {"(Circle 1)", "(over :zz (fn [x] 0) d)"},
    {"{:no false}", "(over (filtered :no) (fn [x] 0) d)"},
    {"[1]", "(over 5 (fn [x] 0) d)"},
    {"{:a 1}", "(over (_first :b) (fn [x] 0) d)"},
    {"{:x 1.5}", "(over :x (fn [v] (* v 1)) d)"},
    {"[{:age 20} {:age 25}]", "(over [each (filtered (fn [u] (> (:age u) 30))) :age] (fn [a] (+ a 1)) d)"},
};

TEST(OpticSharing, AnUpdateThatChangesNothingReturnsItsArgument) {
  Runtime runtime;
  eval(runtime, "(defdata Shape (Circle [r]) (Rect [w h]))");
  for (const auto& [data, update] : kUnchanged) {
    eval(runtime, std::string("(def d ") + data + ")");
    EXPECT_EQ(eval(runtime, update), global(runtime, "d")) << update << " on " << data;
  }
}

TEST(OpticSharing, NegativeZeroReplacesZero) {
  Runtime runtime;
  eval(runtime, "(def d {:x 0.0})");
  eval(runtime, "(def updated (over :x (fn [v] (- v)) d))");
  EXPECT_NE(global(runtime, "updated"), global(runtime, "d"));
  EXPECT_TRUE(std::signbit(eval(runtime, "(:x updated)").as_float()));
}

// The users an update through a filter leaves alone are the original maps, not copies.
TEST(OpticSharing, UnmatchedElementsAreSharedWithTheOriginal) {
  Runtime runtime;
  eval(runtime,
       "(def db {:users [{:name \"a\" :age 31} {:name \"b\" :age 25} {:name \"c\" :age 40} "
       "{:name \"d\" :age 7}] :other {:big [1 2 3]}})");
  eval(runtime,
       "(def new-db (over [:users each (filtered (fn [u] (> (:age u) 30))) :age] "
       "(fn [a] (+ a 1)) db))");
  const SeqData& before = seq(runtime, eval(runtime, "(:users db)"));
  const SeqData& after = seq(runtime, eval(runtime, "(:users new-db)"));
  ASSERT_EQ(before.size(), after.size());
  const bool changed[] = {true, false, true, false};
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i] != after[i], changed[i]) << i;
  EXPECT_EQ(eval(runtime, "(:other db)"), eval(runtime, "(:other new-db)"));
  EXPECT_EQ(value_to_pr_string(runtime.vm(), eval(runtime, "(view-all [:users each :age] new-db)")),
            "[32 25 41 7]");
}

// Each call of the function makes some twenty objects that die at once. Kept until the update
// ends they would reach ten thousand; collected as it runs, the live count stays near the
// collection threshold. The host function reads the count from inside the update.
TEST(OpticCollection, ALongUpdateCollectsWhatItsFunctionDiscards) {
  Runtime runtime;
  ASSERT_TRUE(runtime.define_fn("live-objects", [](VM& vm, std::span<const VMValue>) {
    return Result<VMValue, VMError>(VMValue::integer(static_cast<int64_t>(vm.heap().live_count())));
  }));
  eval(runtime, "(def most (atom 0))");
  const VMValue result = eval(runtime,
                              "(count (over each (fn [x] (count (map (fn [y] [y x]) (range 20))) "
                              "(swap! most (fn [m] (if (> m (live-objects)) m (live-objects))))) "
                              "(vec (range 500))))");
  EXPECT_EQ(value_to_pr_string(runtime.vm(), result), "500");
  const int64_t most = eval(runtime, "(deref most)").as_int();
  EXPECT_GT(most, 0);
  EXPECT_LT(most, 5000);
}

}  // namespace
}  // namespace lv
