// Persistent vector against a std::vector model, at branching factors 2 and 32: random operation
// sequences over many live versions (persistence), transients, levels growing and shrinking at
// 100,000 elements, the shared tail slot, equality, element lifetimes, exception safety, and
// persistent pops and pushes at the end copying at most one leaf's elements.
#include "collections/pvec.hpp"

#include <gtest/gtest.h>

#include "counted_element.hpp"

#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

using lv::test::Payload;
using Element = lv::test::CountedElement;

// Projects an element to its integer, so one comparison serves both element types under test; for
// `std::int64_t` it is the identity.
std::int64_t value_of(std::int64_t x) { return x; }
std::int64_t value_of(const Element& x) { return x.value(); }

// Checks every way of reading the vector against the model: size and emptiness, each index through
// `operator[]` and `get`, `get` one past the end, forward and reverse iteration, and `for_each`.
// The counter `i` is reused throughout. With 3 elements, the forward loop leaves it at 3, the
// reverse loop counts it down to 0, and `for_each` counts it back up to 3.
template <class Vec, class Model>
::testing::AssertionResult same_elements(const Vec& vec, const Model& model) {
  if (vec.size() != model.size() || vec.empty() != model.empty()) {
    return ::testing::AssertionFailure() << "size " << vec.size() << ", model " << model.size();
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    // `get(i)` must return the address of the very element `operator[]` refers to, not just an
    // equal value.
    if (value_of(vec[i]) != value_of(model[i]) || vec.get(i) != &vec[i]) {
      return ::testing::AssertionFailure() << "index " << i;
    }
  }
  // An index equal to the size is out of range, and `get` must report that with `nullptr` rather
  // than fail.
  if (vec.get(model.size()) != nullptr) return ::testing::AssertionFailure() << "get past the end";
  std::size_t i = 0;
  for (const auto& x : vec) {
    if (i >= model.size() || value_of(x) != value_of(model[i])) {
      return ::testing::AssertionFailure() << "iterator at " << i;
    }
    ++i;
  }
  if (i != model.size()) return ::testing::AssertionFailure() << "iterator stopped at " << i;
  for (auto it = vec.rbegin(); it != vec.rend(); ++it) {
    if (i == 0 || value_of(*it) != value_of(model[i - 1])) {
      return ::testing::AssertionFailure() << "reverse iterator at " << i;
    }
    --i;
  }
  if (i != 0) return ::testing::AssertionFailure() << "reverse iterator stopped at " << i;
  // The visitor returns nothing, so a mismatch is latched here and the walk still visits every
  // element; `i` must still end at the model size.
  bool visits_match = true;
  vec.for_each(
      [&](const auto& x) { visits_match = visits_match && value_of(x) == value_of(model[i++]); });
  if (!visits_match || i != model.size()) return ::testing::AssertionFailure() << "for_each";
  return ::testing::AssertionSuccess();
}

// Pairs an element type with a bit count, so one typed suite covers widths 2 (B = 1) and 32 (B =
// 5).
template <class E, unsigned B>
struct Config {
  using Elem = E;
  static constexpr unsigned kBits = B;
};

template <class C>
class PVecModelTest : public ::testing::Test {
 protected:
  using Elem = typename C::Elem;
  using Vec = lv::PVec<Elem, C::kBits>;
  using Model = std::vector<Elem>;
  // The node width is two to the bit count: 2 for `kBits` = 1 and 32 for `kBits` = 5.
  static constexpr std::size_t kWidth = std::size_t{1} << C::kBits;

  // Runs after every test: each `Payload` made while the test copied or built elements must have
  // been destroyed by then. For `std::int64_t` configurations the count stays zero.
  void TearDown() override { EXPECT_EQ(Payload::live, 0) << "payloads leaked"; }

  // `from_range` is the reference shape that vectors reached by other routes are compared against.
  static Vec build(const Model& model) { return Vec::from_range(model); }
};

using Configs = ::testing::Types<Config<std::int64_t, 1>, Config<std::int64_t, 5>,
                                 Config<Element, 1>, Config<Element, 5>>;
// Four instantiations: plain integers and counted elements, each at both widths.
TYPED_TEST_SUITE(PVecModelTest, Configs);

// Each step starts from a random earlier version, so versions branch and share nodes (and tail
// slots); every version must still match its model at the end.
TYPED_TEST(PVecModelTest, RandomOperationsKeepEveryVersionIntact) {
  using Vec = typename TestFixture::Vec;
  using Model = typename TestFixture::Model;
  using Elem = typename TestFixture::Elem;
  // A fixed seed makes any failing step reproducible.
  std::mt19937_64 rng(20240611);
  // `versions[k]` and `models[k]` always describe the same vector; both start with one empty
  // entry.
  std::vector<Vec> versions(1);
  std::vector<Model> models(1);
  std::int64_t next = 0;
  for (int step = 0; step < 10000; ++step) {
    const std::size_t base = rng() % versions.size();
    // Copies of the chosen version and its model; the originals at `base` must stay unchanged by
    // what follows.
    Vec vec = versions[base];
    Model model = models[base];
    // Sets the mix of operations: 0–4 push (half), 5–6 assoc, 7–8 pop, 9 a transient batch. An
    // empty model forces a push, since assoc and pop need an element.
    const unsigned op = rng() % 10;
    if (op < 5 || model.empty()) {
      vec = vec.push_back(Elem(next));
      model.push_back(Elem(next++));
    } else if (op < 7) {
      const std::size_t i = rng() % model.size();
      vec = vec.assoc(i, Elem(next));
      model[i] = Elem(next++);
    } else if (op < 9) {
      vec = vec.pop_back();
      model.pop_back();
    } else {
      auto editor = vec.transient();
      // Between 0 and 199 edits, so an unused transient is also turned back into a persistent
      // vector.
      for (int n = rng() % 200; n > 0; --n) {
        // Edits split half push, a quarter set, a quarter pop; an empty model again forces a push.
        const unsigned edit = rng() % 4;
        if (edit < 2 || model.empty()) {
          editor.push_back(Elem(next));
          model.push_back(Elem(next++));
        } else if (edit == 2) {
          const std::size_t i = rng() % model.size();
          editor.set(i, Elem(next));
          model[i] = Elem(next++);
        } else {
          editor.pop_back();
          model.pop_back();
        }
        // After every edit, the transient's size and one random element are checked, not only the
        // final result.
        ASSERT_EQ(editor.size(), model.size());
        if (!model.empty()) {
          const std::size_t i = rng() % model.size();
          ASSERT_EQ(value_of(editor[i]), value_of(model[i])) << "step " << step;
        }
      }
      // `persistent()` consumes the editor. The source version must then still match its model, so
      // the transient's edits never reached nodes shared with it.
      vec = std::move(editor).persistent();
      ASSERT_TRUE(same_elements(versions[base], models[base])) << "transient changed its source";
    }
    ASSERT_EQ(vec.size(), model.size()) << "step " << step;
    if (!model.empty()) {
      ASSERT_EQ(value_of(vec.back()), value_of(model.back())) << "step " << step;
    }
    // The first 12 results are appended. From then on `slot` is always below the size, so results
    // overwrite a random entry (possibly `base`). That caps live versions at 12 and drops old
    // versions while others still share their nodes.
    const std::size_t slot = versions.size() < 12 ? versions.size() : rng() % versions.size();
    if (slot == versions.size()) {
      versions.push_back(vec);
      models.push_back(model);
    } else {
      versions[slot] = vec;
      models[slot] = model;
    }
    // A full check of every live version at steps 0, 500, 1000, …; the per-step checks above cover
    // only size and back.
    if (step % 500 == 0) {
      for (std::size_t v = 0; v < versions.size(); ++v) {
        ASSERT_TRUE(same_elements(versions[v], models[v])) << "step " << step << " version " << v;
      }
    }
  }
  for (std::size_t v = 0; v < versions.size(); ++v) {
    EXPECT_TRUE(same_elements(versions[v], models[v])) << "version " << v;
    // Equality with a freshly built vector also checks that the operations left no difference
    // visible to `==`.
    EXPECT_TRUE(versions[v] == TestFixture::build(models[v])) << "version " << v;
  }
}

// 100,000 elements: appends persistent then transient, scattered updates, then pops all the way
// down, checked in full around every size where the trie gains or loses a level.
TYPED_TEST(PVecModelTest, LargeVectorGrowsAndShrinksThroughEveryLevel) {
  using Vec = typename TestFixture::Vec;
  using Model = typename TestFixture::Model;
  using Elem = typename TestFixture::Elem;
  constexpr std::size_t kWidth = TestFixture::kWidth;
  constexpr std::int64_t kCount = 100'000;
  Model model;
  Vec prefix;
  // The first quarter (25,000 elements) is appended persistently and kept as `prefix`; the
  // transient below starts from it.
  for (std::int64_t i = 0; i < kCount / 4; ++i) {
    prefix = prefix.push_back(Elem(i));
    model.push_back(Elem(i));
  }
  auto builder = prefix.transient();
  for (std::int64_t i = kCount / 4; i < kCount; ++i) {
    builder.push_back(Elem(i));
    model.push_back(Elem(i));
  }
  const Vec full = std::move(builder).persistent();
  ASSERT_TRUE(same_elements(full, model));
  ASSERT_TRUE(same_elements(prefix, Model(model.begin(), model.begin() + kCount / 4)));

  std::mt19937_64 rng(7);
  Vec updated = full;
  Model updated_model = model;
  // 3,000 random assocs write the negated index, so index 17 becomes −17. Index 0 keeps the value
  // 0.
  for (int n = 0; n < 3000; ++n) {
    const std::size_t i = rng() % kCount;
    updated = updated.assoc(i, Elem(-static_cast<std::int64_t>(i)));
    updated_model[i] = Elem(-static_cast<std::int64_t>(i));
  }
  ASSERT_TRUE(same_elements(updated, updated_model));
  ASSERT_TRUE(same_elements(full, model)) << "assoc changed its source";

  // Sizes next to a power of the width: the trie gains or loses a level or its first leaf there.
  auto near_level_boundary = [](std::size_t size) {
    // True when `size` is within one of some power of the width, or of that power plus one width.
    // For width 32 this covers 1023–1025 and 1055–1057. The bound `size + kWidth + 1` is large
    // enough to include every edge that could be that close.
    for (std::size_t power = kWidth; power <= size + kWidth + 1; power *= kWidth) {
      for (std::size_t edge : {power, power + kWidth}) {
        if (size + 1 >= edge && size <= edge + 1) return true;
      }
    }
    return false;
  };
  Vec shrinking = updated;
  // Pops one at a time down to empty; each popped version replaces the previous one, so released
  // nodes are freed along the way.
  while (!updated_model.empty()) {
    shrinking = shrinking.pop_back();
    updated_model.pop_back();
    ASSERT_EQ(shrinking.size(), updated_model.size());
    if (near_level_boundary(updated_model.size())) {
      ASSERT_TRUE(same_elements(shrinking, updated_model)) << "size " << updated_model.size();
      // Equality walks both tries in step, so it also checks that shrinking left the same shape
      // as building.
      ASSERT_TRUE(shrinking == TestFixture::build(updated_model))
          << "size " << updated_model.size();
    } else if (!updated_model.empty()) {
      // Away from the boundaries only the last element is checked, which keeps 100,000 pops from
      // costing a full comparison each.
      ASSERT_EQ(value_of(shrinking.back()), value_of(updated_model.back()));
    }
  }
  EXPECT_TRUE(shrinking.empty());
  // After all that popping and updating, the original vector is still untouched.
  EXPECT_TRUE(same_elements(full, model));
}

// Versions appended to one shared tail: the first to claim the free slot keeps it in place, later
// ones copy, and none sees another's element.
TYPED_TEST(PVecModelTest, VersionsAppendingToOneTailStayApart) {
  using Vec = typename TestFixture::Vec;
  using Model = typename TestFixture::Model;
  using Elem = typename TestFixture::Elem;
  constexpr std::size_t kWidth = TestFixture::kWidth;
  // Sizes around a full tail and a full leaf; for width 2 some of these coincide, which only
  // repeats a case.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kWidth - 1, kWidth, kWidth + 1,
                           3 * kWidth + 2, kWidth * kWidth}) {
    SCOPED_TRACE(size);
    Model model;
    for (std::size_t i = 0; i < size; ++i) model.push_back(Elem(static_cast<std::int64_t>(i)));
    const Vec base = TestFixture::build(model);
    // Both pushes start from the same `base`, so they compete for its one free tail slot.
    const Vec first = base.push_back(Elem(-1));
    const Vec second = base.push_back(Elem(-2));
    // Pops `first` and pushes again, so it reuses the slot `first` holds rather than `base`'s.
    const Vec after_pop = first.pop_back().push_back(Elem(-3));
    auto editor = base.transient();
    editor.push_back(Elem(-4));
    const Vec from_transient = std::move(editor).persistent();
    EXPECT_TRUE(same_elements(base, model));
    // Each derived vector must show only its own appended value after `base`'s elements.
    for (const auto& [vec, last] : {std::pair{&first, -1}, std::pair{&second, -2},
                                    std::pair{&after_pop, -3}, std::pair{&from_transient, -4}}) {
      Model expected = model;
      expected.push_back(Elem(last));
      EXPECT_TRUE(same_elements(*vec, expected)) << "appended " << last;
    }
  }
}

// A small vector's tail has about its own size and grows by copying. Every size through two
// leaves is reached four ways (built at once, pushed one by one persistently and in a transient,
// popped down from a longer vector); each way's every version, pushed on twice, must stay apart
// from the others and equal to the rest.
TYPED_TEST(PVecModelTest, SmallVectorsGrowAndShrinkThroughTheirTailRoom) {
  using Vec = typename TestFixture::Vec;
  using Model = typename TestFixture::Model;
  using Elem = typename TestFixture::Elem;
  // Every size through two full leaves plus two: 6 for width 2, 66 for width 32.
  constexpr std::size_t kMax = 2 * TestFixture::kWidth + 2;
  Model model;
  for (std::size_t i = 0; i < kMax; ++i) model.push_back(Elem(static_cast<std::int64_t>(i)));
  const Vec longest = TestFixture::build(model);
  // `pushed[n]` and `popped[n]` both hold the length-n vector. `pushed` grows from one empty
  // vector; `popped` is filled from the longest downward.
  std::vector<Vec> pushed(1), popped(kMax + 1);
  // One transient is kept across all sizes and grows by one element each iteration.
  auto editor = Vec().transient();
  popped[kMax] = longest;
  // Each shorter version is the pop of the next longer one, so all of them share nodes with
  // `longest`.
  for (std::size_t n = kMax; n > 0; --n) popped[n - 1] = popped[n].pop_back();
  for (std::size_t n = 0; n <= kMax; ++n) {
    SCOPED_TRACE(n);
    const Model prefix(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
    if (n > 0) {
      pushed.push_back(pushed.back().push_back(model[n - 1]));
      editor.push_back(model[n - 1]);
    }
    // A fresh transient copies the long-lived editor's first n elements through `operator[]`,
    // giving the third route to size n.
    auto snapshot = Vec().transient();
    for (std::size_t i = 0; i < n; ++i) snapshot.push_back(editor[i]);
    const Vec ways[] = {TestFixture::build(prefix), pushed[n], std::move(snapshot).persistent(),
                        popped[n]};
    for (const Vec& way : ways) {
      ASSERT_TRUE(same_elements(way, prefix));
      // All four routes must compare equal to the freshly built one, whatever history produced
      // them.
      ASSERT_TRUE(way == ways[0]);
      Model one = prefix, other = prefix;
      one.push_back(Elem(-1));
      other.push_back(Elem(-2));
      const Vec with_one = way.push_back(Elem(-1));
      const Vec with_other = way.push_back(Elem(-2));
      ASSERT_TRUE(same_elements(with_one, one));
      ASSERT_TRUE(same_elements(with_other, other));
      ASSERT_TRUE(same_elements(way, prefix)) << "a push changed its source";
      // Two pushes on the same source differ only in their last element; equality must see that,
      // so they cannot have shared one slot.
      ASSERT_FALSE(with_one == with_other);
    }
  }
  // After all later pushes and pops, every earlier version still holds exactly its prefix.
  for (std::size_t n = 0; n <= kMax; ++n) {
    const Model prefix(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(same_elements(pushed[n], prefix)) << n;
    EXPECT_TRUE(same_elements(popped[n], prefix)) << n;
  }
  EXPECT_TRUE(same_elements(longest, model));
}

TYPED_TEST(PVecModelTest, EqualityComparesContentsNotHistory) {
  using Vec = typename TestFixture::Vec;
  using Model = typename TestFixture::Model;
  using Elem = typename TestFixture::Elem;
  constexpr std::size_t kWidth = TestFixture::kWidth;
  // Two empty vectors compare equal.
  EXPECT_TRUE(Vec() == Vec());
  // One element, one leaf plus one, and a multi-level trie of 3·width²+5 elements.
  for (std::size_t size : {std::size_t{1}, kWidth + 1, kWidth * kWidth * 3 + 5}) {
    SCOPED_TRACE(size);
    Model model;
    for (std::size_t i = 0; i < size; ++i) model.push_back(Elem(static_cast<std::int64_t>(i)));
    const Vec built = TestFixture::build(model);
    Vec appended;
    for (const Elem& x : model) appended = appended.push_back(x);
    EXPECT_TRUE(built == appended);
    // Changing an element and changing it back yields a vector equal to the original, although it
    // was built by other steps.
    EXPECT_TRUE(built == built.assoc(0, Elem(-1)).assoc(0, model[0]));
    EXPECT_FALSE(built == built.pop_back());
    EXPECT_FALSE(built == built.push_back(Elem(0)));
    // A difference at the first, middle or last index must each make the vectors unequal.
    for (std::size_t i : {std::size_t{0}, size / 2, size - 1}) {
      EXPECT_FALSE(built == appended.assoc(i, Elem(-1))) << "differs at " << i;
    }
  }
}

TEST(PVecIterator, IsAForwardIteratorOverConstElements) {
  using Vec = lv::PVec<std::int64_t, 1>;
  // Compile-time checks that both iterator types meet the standard forward-iterator requirements
  // and yield const references.
  static_assert(std::forward_iterator<Vec::const_iterator>);
  static_assert(std::forward_iterator<Vec::const_reverse_iterator>);
  static_assert(std::is_same_v<std::iter_reference_t<Vec::const_iterator>, const std::int64_t&>);
  std::vector<std::int64_t> model{4, 8, 15, 16, 23, 42, 7};
  const Vec vec = Vec::from_range(model);
  EXPECT_EQ(std::vector<std::int64_t>(vec.begin(), vec.end()), model);
  EXPECT_EQ(std::vector<std::int64_t>(vec.rbegin(), vec.rend()),
            std::vector<std::int64_t>(model.rbegin(), model.rend()));
  auto it = vec.begin();
  // Post-increment returns the element it was on before advancing.
  EXPECT_EQ(*it++, 4);
  EXPECT_EQ(*it, 8);
  auto back = vec.rbegin();
  EXPECT_EQ(*back++, 7);
  EXPECT_EQ(*back, 42);
  // Empty vectors must have equal begin and end in both directions.
  EXPECT_TRUE(Vec().begin() == Vec().end());
  EXPECT_TRUE(Vec().rbegin() == Vec().rend());
}

// A list keeps its elements last to first and lives by pop_back and push_back on shared versions:
// walking 100,000 elements down by persistent pops and putting one back each time must copy no
// element on a pop and at most one leaf's worth on a push, or the walk would be quadratic.
template <unsigned Bits>
void expect_pops_and_pushes_copy_at_most_a_leaf() {
  using Vec = lv::PVec<Element, Bits>;
  // One leaf's worth of elements, the most a push may copy.
  constexpr long kWidth = long{1} << Bits;
  // Sets the copy budget and runs `op`; a `std::bad_alloc` from `op` counts as exceeding it. The
  // budget is reset to −1 on both paths before returning.
  auto copies_within = [](long budget, auto op) {
    Element::copy_budget = budget;
    bool within = true;
    try {
      op();
    } catch (const std::bad_alloc&) {
      within = false;
    }
    Element::copy_budget = -1;
    return within;
  };
  std::vector<Element> model;
  for (std::int64_t i = 0; i < 100'000; ++i) model.emplace_back(i);
  const Vec full = Vec::from_range(model);
  Vec vec = full;
  // Each pass pops with no copies allowed, then pushes −1 onto that result within one leaf's
  // copies. The push must restore the original size with −1 last; the walk then continues from the
  // popped version.
  while (!vec.empty()) {
    Vec shorter, replaced;
    // `shorter` and `replaced` are assigned inside the lambdas, so a thrown copy leaves them empty
    // rather than half-built.
    ASSERT_TRUE(copies_within(0, [&] { shorter = vec.pop_back(); })) << "pop at " << vec.size();
    ASSERT_TRUE(copies_within(kWidth, [&] { replaced = shorter.push_back(Element(-1)); }))
        << "push at " << shorter.size();
    ASSERT_EQ(replaced.size(), vec.size());
    ASSERT_EQ(replaced.back().value(), -1);
    vec = shorter;
  }
  // Nothing in the walk may change the first version.
  EXPECT_TRUE(same_elements(full, model));
}

TEST(PVecSharing, PersistentPopsAndPushesAtTheEndCopyAtMostOneLeaf) {
  expect_pops_and_pushes_copy_at_most_a_leaf<1>();
  expect_pops_and_pushes_copy_at_most_a_leaf<5>();
  // Both widths' elements, including every copy made in the walks, must have been destroyed.
  EXPECT_EQ(Payload::live, 0);
}

// Runs `op` with copy budgets 0, 1, 2, ... until it succeeds, calling `check_intact` after each
// failure; returns the number of failures.
template <class Op, class Check>
int failures_until_success(Op op, Check check_intact) {
  // Budget k allows k copies, so the returned budget is the number of failed attempts. For
  // example, an op needing 3 copies fails at 0, 1 and 2 and returns 3.
  for (int budget = 0;; ++budget) {
    Element::copy_budget = budget;
    try {
      op();
      // The budget is reset before `check_intact` runs, so the check itself may copy freely.
      Element::copy_budget = -1;
      return budget;
    } catch (const std::bad_alloc&) {
      Element::copy_budget = -1;
      check_intact();
    }
  }
}

template <unsigned Bits>
void expect_updates_survive_throwing_copies() {
  using Vec = lv::PVec<Element, Bits>;
  constexpr std::size_t kWidth = std::size_t{1} << Bits;
  std::vector<Element> model;
  // Width² + 3 elements: 7 for width 2, 1027 for width 32. That gives a full trie level plus a
  // partly filled tail.
  for (std::size_t i = 0; i < kWidth * kWidth + 3; ++i)
    model.emplace_back(static_cast<std::int64_t>(i));
  const Vec source = Vec::from_range(model);
  const Vec claimed = source.push_back(Element(-1));  // takes source's free tail slot
  auto source_intact = [&] { ASSERT_TRUE(same_elements(source, model)); };

  Vec result;
  // A positive count shows the update needs at least one copy. Every attempt that threw on the way
  // must have left `source` matching its model.
  EXPECT_GT(failures_until_success([&] { result = source.assoc(1, Element(-2)); }, source_intact),
            0)
      << "assoc in the trie";
  EXPECT_EQ(result[1].value(), -2);
  // The last index lies in the tail, so this covers copying the tail rather than a trie path.
  EXPECT_GT(failures_until_success([&] { result = source.assoc(model.size() - 1, Element(-3)); },
                                   source_intact),
            0)
      << "assoc in the tail";
  EXPECT_EQ(result.back().value(), -3);
  // The tail slot is already taken by `claimed`, so this push must copy and must leave `claimed`
  // alone.
  EXPECT_GT(failures_until_success([&] { result = source.push_back(Element(-4)); }, source_intact),
            0)
      << "push_back onto a claimed tail slot";
  EXPECT_EQ(result.back().value(), -4);
  EXPECT_EQ(claimed.back().value(), -1);

  auto editor = source.transient();
  // After each throwing `set`, the transient must still hold the old value at index 2, not a
  // half-written one.
  EXPECT_GT(failures_until_success([&] { editor.set(2, Element(-5)); },
                                   [&] {
                                     source_intact();
                                     EXPECT_EQ(editor[2].value(), 2) << "transient half-updated";
                                   }),
            0);
  // The transient stays usable after the failures: the later push and the final result reflect
  // only the successful edits.
  editor.push_back(Element(-6));
  model[2] = Element(-5);
  model.emplace_back(-6);
  EXPECT_TRUE(same_elements(std::move(editor).persistent(), model));
}

TEST(PVecExceptionSafety, ThrowingCopiesLeaveSourceIntactAndLeakNothing) {
  // Runs the exception checks at width 2 and width 32; no payload may be left alive afterwards,
  // including copies from attempts that threw.
  expect_updates_survive_throwing_copies<1>();
  expect_updates_survive_throwing_copies<5>();
  EXPECT_EQ(Payload::live, 0);
}

// The collection's data members are a size and pointers, so a type can hold a vector of itself.
struct Tree {
  std::int64_t label;
  lv::PVec<Tree> children;
};

TEST(PVecIncompleteElement, TypeCanHoldVectorOfItself) {
  // Tree values are copied into the vectors; the same `leaf` sits under both `inner` and `root`.
  const Tree leaf{3, {}};
  const Tree inner{2, lv::PVec<Tree>().push_back(leaf)};
  const Tree root{1, lv::PVec<Tree>().push_back(inner).push_back(leaf)};
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].children[0].label, 3);
  EXPECT_EQ(root.children.back().label, 3);
}

}  // namespace
