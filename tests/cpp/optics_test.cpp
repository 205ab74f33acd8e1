// Optic updates as the heap sees them: an update returns its argument itself when nothing
// changed and shares every part it did not change (identity, which the language cannot
// observe), and a long update collects the garbage its function makes while it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "runtime/runtime.hpp"
#include "stdlib/optics.hpp"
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
    {"[{:age 20} {:age 25}]",
     "(over [each (filtered (fn [u] (> (:age u) 30))) :age] (fn [a] (+ a 1)) d)"},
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

// ---- the kinds only paths make: an entry compared with a value, an entry that is falsy ----

// Defines `name` as the optic of `kind` on the keyword :n.
void define_entry_optic(Runtime& runtime, const char* name, OpticKind kind) {
  VM& vm = runtime.vm();
  GcInhibit hold(vm.heap());
  kind.key = vm.heap().insert_constant(HeapObject(KeyBox{VMValue::keyword(vm.intern("n"))}));
  runtime.define(name, make_optic(vm, std::move(kind)));
}

OpticKind compare_kind(CompareOp op, VMValue value) {
  OpticKind kind;
  kind.tag = OpticKind::Tag::Compare;
  kind.op = op;
  kind.value = value;
  return kind;
}

class EntryOptics : public ::testing::Test {
 protected:
  void SetUp() override {
    define_entry_optic(runtime, "n>1", compare_kind(CompareOp::Gt, VMValue::integer(1)));
    define_entry_optic(runtime, "n<1", compare_kind(CompareOp::Lt, VMValue::integer(1)));
    define_entry_optic(runtime, "n>=1.5", compare_kind(CompareOp::Gte, VMValue::floating(1.5)));
    define_entry_optic(runtime, "n<=1", compare_kind(CompareOp::Lte, VMValue::integer(1)));
    define_entry_optic(runtime, "n=1", compare_kind(CompareOp::Eq, VMValue::integer(1)));
    define_entry_optic(runtime, "n!=1", compare_kind(CompareOp::Neq, VMValue::integer(1)));
    OpticKind falsy;
    falsy.tag = OpticKind::Tag::FalsyKey;
    define_entry_optic(runtime, "n-falsy", falsy);
    eval(runtime, "(defdata Box (V [n]))");
  }
  std::string run(const std::string& source) {
    return value_to_pr_string(runtime.vm(), eval(runtime, source));
  }
  Runtime runtime;
};

TEST_F(EntryOptics, ReadingComparesEntriesOfMapsAndVariants) {
  const std::pair<const char*, const char*> cases[] = {
      {"(view-all [each n>1] [{:n 0} {:n 2} {:n 1.5} {:n \"x\"} {:n 3/2} {} 5 nil (V 3) (V 0)])",
       "[{:n 2} {:n 1.5} #Box/V{n: 3}]"},
      {"(view-all [each n<1 :n] [{:n 0} {:n 0.5} {:n nil} {:n -1/2}])", "[0 0.5]"},
      {"(view-all [each n>=1.5 :n] [{:n 1} {:n 1.5} {:n 2}])", "[1.5 2]"},
      {"(view-all [each n<=1 :n] [{:n 1} {:n 0.5} {:n 2}])", "[1 0.5]"},
      // equality is the language's: numbers across kinds
      {"(count (view-all [each n=1] [{:n 1} {:n 1.0} {:n \"1\"} {:n [1]}]))", "2"},
      {"(view-all [each n!=1] [{:n 1} {:n 2} {}])", "[{:n 2} {}]"},
      {"(view-all [each n-falsy] [{:n false} {:n 1} {} 5 (V nil) (V 1)])",
       "[{:n false} {} 5 #Box/V{n: nil}]"},
      {"(view n>1 {:n 0})", "nil"},
      {"(view n>1 5)", "nil"},
      {"(view-all n>1 {:n 2})", "[{:n 2}]"},
      {"(view (_first [each n>1 :n]) [{:n 0} {:n 5} {:n 7}])", "5"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(run(source), expected) << source;
}

// The update rule of the step alone looks entries up in maps only (a variant has none); before
// other steps it looks in variants as well, as reading does. A composed set through a step
// with several foci is an update with a constant, so it follows the update's rules.
TEST_F(EntryOptics, UpdatesLookUpVariantsOnlyBeforeOtherSteps) {
  const std::pair<const char*, const char*> cases[] = {
      {"(over [each n>1] (fn [x] :hit) [{:n 0} {:n 2} (V 3)])", "[{:n 0} :hit #Box/V{n: 3}]"},
      {"(over [each n>1 :n] (fn [n] (* n 10)) [{:n 0} {:n 2} (V 3)])",
       "[{:n 0} {:n 20} #Box/V{n: 30}]"},
      {"(over [each n-falsy] (fn [x] :hit) [{:n 1} {} (V 1) 5])", "[{:n 1} :hit :hit :hit]"},
      {"(over [each n-falsy :n] (fn [x] :hit) [{:n 1} {} (V 1) (V nil)])",
       "[{:n 1} {:n :hit} #Box/V{n: 1} #Box/V{n: :hit}]"},
      {"(sett [each n-falsy] :hit [{:n 1} {} (V 1)])", "[{:n 1} :hit :hit]"},
      {"(sett [each n>1] :hit [{:n 0} {:n 5} (V 3)])", "[{:n 0} :hit #Box/V{n: 3}]"},
      {"(sett [each n>1 :n] 0 [{:n 5} {:n 1} (V 3)])", "[{:n 0} {:n 1} #Box/V{n: 0}]"},
      // a single set looks variants up
      {"(sett n-falsy :hit (V 1))", "#Box/V{n: 1}"},
      {"(sett n-falsy :hit (V nil))", ":hit"},
      {"(sett n>1 :hit (V 3))", ":hit"},
      {"(over n>1 (fn [x] :hit) (V 3))", "#Box/V{n: 3}"},
      {"(over n-falsy (fn [x] :hit) (V 1))", ":hit"},
      {"(over (_first [each n>1]) (fn [x] :hit) [{:n 0} {:n 5} {:n 7}])", "[{:n 0} :hit {:n 7}]"},
      {"(view-all [DEEP :n] (over [DEEP n>1 :n] (fn [n] 0) [{:n 5 :c [{:n 9} {:n 1}]}]))",
       "[0 0 1]"},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(run(source), expected) << source;
}

}  // namespace
}  // namespace lv
