// The callback natives after a failing callback: the callee's error comes back unchanged and the
// collection-inhibit depth is back where it was, so collection resumes once the native returns.
// Callbacks here are natives (`first` fails on a number), called through VM::apply as the
// interpreter would. The natives collect between callbacks, so the test's values are rooted in a
// global.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/vm.hpp"
#include "stdlib/natives.hpp"

namespace lv {
namespace {

VMValue num(int64_t i) { return VMValue::integer(i); }

class HigherOrderCallbacks : public ::testing::Test {
 protected:
  VMValue global(std::string_view name) { return *vm.get_global(vm.intern(name)); }
  VMValue vec(std::vector<VMValue> items) {
    return VMValue::heap_ref(vm.heap().insert_constant(
        HeapObject(SeqData::from_range(SeqKind::Vector, items))));
  }

  VM vm{native_table()};
};

TEST_F(HigherOrderCallbacks, FailureComesBackUnchangedAndCollectionResumes) {
  const VMValue first = global("first");
  const VMValue good = vec({num(1)});
  const struct {
    const char* native;
    std::vector<VMValue> args;
  } cases[] = {
      // The second element is the one that fails: the first call's result is dropped.
      {"map", {first, vec({good, num(5)})}},
      {"filter", {first, vec({good, num(5)})}},
      {"reduce", {first, num(0), vec({num(5)})}},
      {"sort", {first, vec({num(5), num(6)})}},
      {"sort-by", {first, vec({good, num(5)})}},
  };
  std::vector<VMValue> held;
  for (const auto& c : cases) held.insert(held.end(), c.args.begin(), c.args.end());
  vm.set_global(vm.intern("held"), vec(held));
  for (const auto& c : cases) {
    const auto result = vm.apply(global(c.native), c.args);
    ASSERT_FALSE(result) << c.native;
    EXPECT_EQ(result.error().display(), "Type error: first requires a sequence") << c.native;
    EXPECT_EQ(vm.heap().gc_inhibit_depth(), 0u) << c.native;
  }
}

}  // namespace
}  // namespace lv
