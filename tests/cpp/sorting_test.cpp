// The merge sort under sort and sort-by, against std::stable_sort and under a comparator that
// answers at random; and the natural order: its ranking of kinds, exact comparison of numbers of
// different kinds at the edges of double precision, and that it is a total preorder.
#include "stdlib/sorting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/vm.hpp"
#include "stdlib/natives.hpp"

namespace lv {
namespace {

// ---- the merge sort ---------------------------------------------------------------------------

constexpr size_t kSizes[] = {0, 1, 2, 3, 5, 16, 17, 31, 100, 1000};

// Sorts pairs of (key, index) for every size in kSizes.
TEST(HigherOrderMergeSort, SortsStablyLikeTheStandardStableSort) {
  std::mt19937 rng(7);
  for (const size_t n : kSizes) {
    // Few distinct keys, so most comparisons are ties; the index tells equal keys apart.
    std::vector<std::pair<int, size_t>> items;
    // Keys are drawn from 0 to 4 and the second member is the original position.
    for (size_t i = 0; i < n; ++i) items.emplace_back(static_cast<int>(rng() % 5), i);
    auto expected = items;
    // Only the key is compared, so pairs with equal keys are ties. Comparing whole pairs
    // afterwards checks that the sort left ties in their input order, as std::stable_sort does.
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expected.begin(), expected.end(), by_key);
    // Sorts items in place with a less-than comparator, the same one std::stable_sort got.
    stable_merge_sort(items, by_key);
    EXPECT_EQ(items, expected) << "n = " << n;
  }
}

// A comparator with no consistency at all must still leave a permutation of the input, touch
// nothing outside it (the sanitizer build checks) and stop within n log n comparisons.
TEST(HigherOrderMergeSort, RandomComparatorYieldsAPermutationInBoundedTime) {
  // The fixed seed makes every round's random answers the same from run to run.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    for (const size_t n : kSizes) {
      std::vector<int> items(n);
      for (size_t i = 0; i < n; ++i) items[i] = static_cast<int>(i);
      size_t comparisons = 0;
      // The comparator ignores its arguments, so the sort cannot rely on any consistency between
      // answers.
      stable_merge_sort(items, [&](int, int) {
        ++comparisons;
        return rng() % 2 == 0;
      });
      // The bound is n times the number of merge passes, ceil(log2 n). For example, n = 17 allows
      // 5 passes and 85 comparisons, and n = 1000 allows 10 passes and 10000 comparisons. For n
      // below 2 the bound is 0, so no comparison may happen at all.
      const size_t passes = n < 2 ? 0 : static_cast<size_t>(std::ceil(std::log2(n)));
      EXPECT_LE(comparisons, n * passes);
      // Sorting the result and finding exactly 0 to n-1 proves that no element was lost or
      // repeated.
      std::sort(items.begin(), items.end());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i], static_cast<int>(i)) << "n = " << n;
    }
  }
}

// ---- the natural order ------------------------------------------------------------------------

VMValue num(int64_t i) { return VMValue::integer(i); }
// num, flo and rat take no VM, so the table of number cases below can be built at namespace scope
// before any fixture exists.
VMValue flo(double f) { return VMValue::floating(f); }
VMValue rat(int64_t n, int64_t d) { return VMValue::ratio(n, d); }

// Each test gets a fresh VM built from native_table(). str and vec insert constants into its heap
// and wrap them as references, while kw and sym intern their names in it.
class HigherOrderNaturalOrder : public ::testing::Test {
 protected:
  VMValue str(std::string text) {
    return VMValue::heap_ref(vm.heap().insert_constant(HeapObject(std::move(text))));
  }
  VMValue kw(std::string_view name) { return VMValue::keyword(vm.intern(name)); }
  VMValue sym(std::string_view name) { return VMValue::symbol(vm.intern(name)); }
  VMValue vec(std::vector<VMValue> items) {
    return VMValue::heap_ref(
        vm.heap().insert_constant(HeapObject(SeqData::from_range(SeqKind::Vector, items))));
  }
  // Every comparison in these tests goes through natural_order against this fixture's VM.
  std::weak_ordering order(VMValue a, VMValue b) { return natural_order(vm, a, b); }

  VM vm{native_table()};
};

// 2^53 is where doubles stop holding every integer. 2^63 is exactly one past the largest Int, and
// a double can hold it although it cannot hold kMax.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// This is the smallest positive subnormal double, so it is the closest a float can come to zero
// without being zero.
const double kTiny = std::numeric_limits<double>::denorm_min();

// expected is the order of a against b. The reversed order is derived from it, not stored.
struct NumberCase {
  const char* what;
  VMValue a, b;
  std::weak_ordering expected;
};

using W = std::weak_ordering;

// Converting the Int to a double would get several of these cases wrong. 2^53 + 1 rounds to the
// float 2^53 and would compare equal, and kMax rounds to 2^63 and would compare equal, where the
// exact answers are greater and less.
const NumberCase kNumberCases[] = {
    {"ints", num(1), num(2), W::less},
    {"2^53 + 1 above the float 2^53", num(9007199254740993), flo(kTwo53), W::greater},
    {"2^53 equal to the float 2^53", num(9007199254740992), flo(kTwo53), W::equivalent},
    {"2^53 - 1 below the float 2^53", num(9007199254740991), flo(kTwo53), W::less},
    {"min int equal to the float -2^63", num(kMin), flo(-kTwo63), W::equivalent},
    {"max int below the float 2^63", num(kMax), flo(kTwo63), W::less},
    {"min int above the next float down", num(kMin), flo(std::nextafter(-kTwo63, -kInf)),
     W::greater},
    {"max int below a huge float", num(kMax), flo(1e300), W::less},
    {"min int above a huge negative float", num(kMin), flo(-1e300), W::greater},
    {"zero equal to negative zero", num(0), flo(-0.0), W::equivalent},
    {"zero below the least subnormal", num(0), flo(kTiny), W::less},
    {"zero above the least negative subnormal", num(0), flo(-kTiny), W::greater},
    {"an int below infinity", num(kMax), flo(kInf), W::less},
    {"an int above negative infinity", num(kMin), flo(-kInf), W::greater},
    {"1/3 above its nearest double", rat(1, 3), flo(1.0 / 3.0), W::greater},
    {"-1/3 below its nearest double", rat(-1, 3), flo(-1.0 / 3.0), W::less},
    {"1/2 equal to 0.5", rat(1, 2), flo(0.5), W::equivalent},
    {"-1/2 equal to -0.5", rat(-1, 2), flo(-0.5), W::equivalent},
    {"a float against a ratio", flo(2.5), rat(5, 2), W::equivalent},
    {"1/2^62 equal to its float", rat(1, int64_t{1} << 62), flo(std::ldexp(1.0, -62)),
     W::equivalent},
    {"1/2^62 above 2^-63", rat(1, int64_t{1} << 62), flo(std::ldexp(1.0, -63)), W::greater},
    {"a tiny ratio above the least subnormal", rat(1, kMax), flo(kTiny), W::greater},
    {"a tiny negative ratio below the least negative subnormal", rat(-1, kMax), flo(-kTiny),
     W::less},
    {"a ratio against an int", rat(7, 2), num(3), W::greater},
    {"ratios", rat(-7, 2), rat(-10, 3), W::less},
    {"floats", flo(-1.5), flo(2.0), W::less},
    {"NaN after infinity", flo(kNaN), flo(kInf), W::greater},
    {"NaN after an int", flo(kNaN), num(kMax), W::greater},
    {"NaN after a ratio", flo(kNaN), rat(1, 2), W::greater},
    {"NaNs equal", flo(kNaN), flo(-kNaN), W::equivalent},
};

TEST_F(HigherOrderNaturalOrder, ComparesNumbersByExactValue) {
  for (const NumberCase& c : kNumberCases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.what;
    // 0 <=> expected turns less into greater and greater into less, and leaves equivalent as it
    // is, which gives the answer expected with the arguments swapped.
    EXPECT_EQ(order(c.b, c.a), 0 <=> c.expected) << c.what << " (reversed)";
  }
}

// Against long double, which holds every Int and every double exactly.
TEST_F(HigherOrderNaturalOrder, IntAgainstFloatMatchesExtendedPrecision) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    // Shifting a random 64-bit value right by 0 to 63 spreads n over every magnitude and both
    // signs.
    const int shift = static_cast<int>(rng() % 64);
    const auto n = static_cast<int64_t>(rng()) >> shift;
    // Floats near n (often exactly n, or n rounded to a double) and at random magnitudes.
    const double near =
        static_cast<double>(n) + static_cast<double>(static_cast<int>(rng() % 5) - 2);
    const double scaled =
        std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), -static_cast<int>(rng() % 80));
    for (const double f : {near, static_cast<double>(n), scaled}) {
      const long double exact_n = n, exact_f = f;
      // The expected answer comes from comparing the two values in long double.
      const W expected = exact_n < exact_f   ? W::less
                         : exact_n > exact_f ? W::greater
                                             : W::equivalent;
      EXPECT_EQ(order(num(n), flo(f)), expected) << n << " against " << f;
    }
  }
}

TEST_F(HigherOrderNaturalOrder, RanksKindsThenOrdersWithinEach) {
  const struct {
    const char* what;
    VMValue a, b;
    std::weak_ordering expected;
  } cases[] = {
      {"nil before false", VMValue(), VMValue::boolean(false), W::less},
      {"false before true", VMValue::boolean(false), VMValue::boolean(true), W::less},
      {"booleans before numbers", VMValue::boolean(true), num(kMin), W::less},
      {"NaN before strings", flo(kNaN), str(""), W::less},
      {"strings before keywords", str("zzz"), kw("a"), W::less},
      {"keywords before symbols", kw("zzz"), sym("a"), W::less},
      {"symbols before everything else", sym("zzz"), vec({}), W::less},
      {"strings by code point", str("Z"), str("a"), W::less},
      {"two-byte after one-byte characters", str("\u00e9"), str("z"), W::greater},
      {"four-byte after three-byte characters", str("\U0001F600"), str("\uFFFD"), W::greater},
      {"a prefix first", str("ab"), str("abc"), W::less},
      {"equal strings", str("same"), str("same"), W::equivalent},
      {"keywords by text", kw("b"), kw("a"), W::greater},
      {"a namespaced keyword by its full text", kw("a/b"), kw("a"), W::greater},
      {"symbols by text", sym("x"), sym("y"), W::less},
      {"collections are equivalent", vec({num(2)}), vec({num(1)}), W::equivalent},
      {"functions equivalent to collections", VMValue::native_fn(0), vec({}), W::equivalent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(order(c.b, c.a), 0 <=> c.expected) << c.what << " (reversed)";
  }
}

// Every pair answers consistently both ways and every chain is transitive, across a mix of every
// rank with numbers crowded around the points where kinds meet.
TEST_F(HigherOrderNaturalOrder, IsATotalPreorder) {
  // There are 32 values covering every rank, with numbers crowded around 2^53, the ends of the Int
  // range, zero, infinity and NaN.
  std::vector<VMValue> values = {VMValue(),
                                 VMValue::boolean(false),
                                 VMValue::boolean(true),
                                 num(0),
                                 num(1),
                                 num(-1),
                                 num(9007199254740993),
                                 num(9007199254740992),
                                 num(kMin),
                                 num(kMax),
                                 flo(kTwo53),
                                 flo(-kTwo63),
                                 flo(kTwo63),
                                 flo(0.5),
                                 flo(-0.0),
                                 flo(kTiny),
                                 flo(kInf),
                                 flo(-kInf),
                                 flo(kNaN),
                                 flo(1.0 / 3.0),
                                 rat(1, 3),
                                 rat(1, 2),
                                 rat(-1, 2),
                                 rat(9007199254740993, 2),
                                 str(""),
                                 str("a"),
                                 str("\u00e9"),
                                 kw("a"),
                                 kw("b/c"),
                                 sym("a"),
                                 vec({}),
                                 VMValue::native_fn(3)};
  for (const VMValue& a : values) {
    for (const VMValue& b : values) {
      // Swapping the arguments must reverse the answer, which also makes every value equivalent to
      // itself.
      ASSERT_EQ(order(a, b), 0 <=> order(b, a));
      for (const VMValue& c : values) {
        // All 32 × 32 × 32 = 32768 chains are checked. Testing with <= covers strict chains and
        // chains through equivalent values alike.
        if (order(a, b) <= 0 && order(b, c) <= 0) {
          ASSERT_TRUE(order(a, c) <= 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace lv
