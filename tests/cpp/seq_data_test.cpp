// Lists and vectors (SeqData) against a std::vector model in logical order: random chains of
// persistent updates across both kinds and many leaves, every version read back through every
// accessor; and the heap's hashing and equality, which must not see whether a list was built
// front to back, by cons, or from a vector.
#include "vm/seq_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "heap_builders.hpp"
#include "vm/heap.hpp"

namespace lv {
namespace {

using test::num;
using test::ref;
using Model = std::vector<VMValue>;

::testing::AssertionResult reads_as(const SeqData& seq, SeqKind kind, const Model& model) {
  if (seq.kind() != kind) return ::testing::AssertionFailure() << "kind";
  if (seq.size() != model.size() || seq.empty() != model.empty()) {
    return ::testing::AssertionFailure() << "size " << seq.size() << ", model " << model.size();
  }
  for (size_t i = 0; i < model.size(); ++i) {
    if (!(seq[i] == model[i])) return ::testing::AssertionFailure() << "index " << i;
  }
  if (!model.empty() && (!(seq.front() == model.front()) || !(seq.back() == model.back()))) {
    return ::testing::AssertionFailure() << "front or back";
  }
  if (!std::equal(seq.begin(), seq.end(), model.begin(), model.end())) {
    return ::testing::AssertionFailure() << "iteration";
  }
  const VMVec elements = seq.elements();
  if (!std::equal(elements.begin(), elements.end(), model.begin(), model.end())) {
    return ::testing::AssertionFailure() << "elements()";
  }
  return ::testing::AssertionSuccess();
}

struct Version {
  SeqData seq;
  SeqKind kind;
  Model model;
};

// Each step updates a random earlier version, so versions share storage (and tail slots) and
// every one of them must still read as its model at the end.
TEST(SeqDataTest, RandomUpdatesKeepEveryVersionInLogicalOrder) {
  std::mt19937_64 rng(20250101);
  std::vector<Version> versions{{SeqData(SeqKind::List), SeqKind::List, {}},
                                {SeqData(SeqKind::Vector), SeqKind::Vector, {}}};
  int64_t next = 0;
  for (int step = 0; step < 4000; ++step) {
    const Version& base = versions[rng() % versions.size()];
    Version made = base;
    const size_t n = base.model.size();
    switch (rng() % 9) {
      case 0:
      case 1: {  // cons: the most common update, so that lists grow across many leaves
        const VMValue v = num(next++);
        made = {base.seq.cons(v), SeqKind::List, base.model};
        made.model.insert(made.model.begin(), v);
        break;
      }
      case 2:
        made.seq = base.seq.rest();
        if (n > 0) made.model.erase(made.model.begin());
        break;
      case 3: {
        const size_t end = n == 0 ? 0 : rng() % (n + 1);
        const size_t start = rng() % (end + 2);  // sometimes past the end: empty
        made.seq = base.seq.slice(start, end);
        made.model = start < end ? Model(base.model.begin() + start, base.model.begin() + end)
                                 : Model();
        break;
      }
      case 4: {
        made.kind = rng() % 2 ? SeqKind::List : SeqKind::Vector;
        made.seq = base.seq.as_kind(made.kind);
        break;
      }
      case 5: {
        Model added;
        for (int k = static_cast<int>(rng() % 70); k > 0; --k) added.push_back(num(next++));
        const SeqData list = base.seq.as_kind(SeqKind::List);
        made = {list.with_each_in_front(added), SeqKind::List, base.model};
        made.model.insert(made.model.begin(), added.rbegin(), added.rend());
        break;
      }
      case 6:
        made = {base.seq.reversed_list(), SeqKind::List,
                Model(base.model.rbegin(), base.model.rend())};
        break;
      case 7: {  // replaced positions, ascending: a few (paths copied) or many (one rebuild)
        std::vector<std::pair<size_t, VMValue>> changes;
        const size_t every = 1 + rng() % 16;
        for (size_t i = rng() % every; i < n; i += every) {
          changes.emplace_back(i, num(next++));
          made.model[i] = changes.back().second;
        }
        made.seq = base.seq.with_replaced(changes);
        break;
      }
      default:
        made.seq = rng() % 2 ? SeqData::of(base.kind, VMVec::from_range(base.model))
                             : SeqData::from_range(base.kind, base.model);
        break;
    }
    ASSERT_TRUE(reads_as(made.seq, made.kind, made.model)) << "step " << step;
    if (versions.size() < 16) {
      versions.push_back(std::move(made));
    } else {
      versions[rng() % versions.size()] = std::move(made);
    }
  }
  for (const Version& v : versions) EXPECT_TRUE(reads_as(v.seq, v.kind, v.model));
}

// A list built by cons (elements pushed one by one), one built in a single pass and one converted
// from a vector are the same value to the heap: one hash, structurally equal, interned as one.
TEST(SeqDataTest, HashAndEqualityIgnoreHowAListWasBuilt) {
  Heap heap;
  Model items;
  for (int64_t i = 0; i < 1000; ++i) items.push_back(num(i));
  SeqData consed(SeqKind::List);
  for (auto it = items.rbegin(); it != items.rend(); ++it) consed = consed.cons(*it);
  const SeqData vector = SeqData::from_range(SeqKind::Vector, items);
  const VMValue by_cons = ref(heap.insert_constant(consed));
  const VMValue in_one_pass = ref(heap.insert_constant(SeqData::from_range(SeqKind::List, items)));
  const VMValue converted = ref(heap.insert_constant(vector.as_kind(SeqKind::List)));
  const VMValue as_vector = ref(heap.insert_constant(vector));
  const VMValue reversed = ref(heap.insert_constant(vector.reversed_list()));

  for (const VMValue other : {in_one_pass, converted}) {
    EXPECT_EQ(heap.hash_vmvalue(by_cons), heap.hash_vmvalue(other));
    EXPECT_TRUE(heap.values_equal(by_cons, other));
  }
  EXPECT_EQ(heap.intern_seq_constant(consed),
            heap.intern_seq_constant(vector.as_kind(SeqKind::List)));
  // The same elements as a vector: equal in the language, a different value to the heap.
  EXPECT_TRUE(heap.language_equal(by_cons, as_vector));
  EXPECT_FALSE(heap.values_equal(by_cons, as_vector));
  // Order counts, whichever way the storage runs.
  EXPECT_NE(heap.hash_vmvalue(by_cons), heap.hash_vmvalue(reversed));
  EXPECT_FALSE(heap.language_equal(by_cons, reversed));
}

}  // namespace
}  // namespace lv
