// Persistent map and set against std::unordered_map / std::unordered_set models, at branching
// factors 2 and 32, under hashes that spread keys, share a 50-bit prefix, fall into eight full
// collisions, or all collide: random operations over many live versions, transients, equality and
// canonical layout, stored keys kept, sharing on updates that change nothing, element lifetimes
// and exception safety.
#include "collections/champ.hpp"

#include <gtest/gtest.h>

#include "counted_element.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using lv::test::Payload;
using Tracked = lv::test::CountedElement;

// Alternates xor-shifts and multiplications so consecutive integers get unrelated 64-bit hashes.
// Tree labels use it too.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The ordinary case: keys spread over all hash bits, so distinct keys almost never share a full
// hash.
struct SpreadHash {
  std::uint64_t operator()(const Tracked& k) const {
    return mix(static_cast<std::uint64_t>(k.value()));
  }
};
// Keys below 2^14 get distinct hashes that agree on their low 50 bits: long single-child chains.
struct LongPrefixHash {
  // Configs use at most 800 keys with this hash, well inside the 2^14 that keeps their hashes
  // distinct.
  std::uint64_t operator()(const Tracked& k) const {
    return static_cast<std::uint64_t>(k.value()) << 50;
  }
};
// Eight distinct full hashes: deep chains ending in large collision nodes.
struct EightBucketHash {
  std::uint64_t operator()(const Tracked& k) const {
    // With the configs' 400 keys, each residue 0 to 7 is shared by up to 50 keys.
    return static_cast<std::uint64_t>(k.value()) % 8;
  }
};
struct SameHash {
  // Every key gets the same hash, so any two keys collide fully and only TrackedEq tells them
  // apart.
  std::uint64_t operator()(const Tracked&) const { return 0x9e3779b97f4a7c15ULL; }
};
struct TrackedEq {
  // Compares through Tracked's own ==, so two separate objects holding 7 are one key;
  // EqualKeysKeepTheStoredOne tells them apart only by identity().
  bool operator()(const Tracked& a, const Tracked& b) const { return a == b; }
};

using MapModel = std::unordered_map<std::int64_t, std::int64_t>;
using SetModel = std::unordered_set<std::int64_t>;

// Checks a map against its model through every read path: size and empty, find and contains per
// model key, the iterator, then for_each. It returns an AssertionResult, so the message says which
// path disagreed.
template <class Map>
::testing::AssertionResult same_entries(const Map& map, const MapModel& model) {
  if (map.size() != model.size() || map.empty() != model.empty()) {
    return ::testing::AssertionFailure() << "size " << map.size() << ", model " << model.size();
  }
  for (const auto& [key, value] : model) {
    const Tracked* found = map.find(Tracked(key));
    if (!found || found->value() != value || !map.contains(Tracked(key))) {
      return ::testing::AssertionFailure() << "find " << key;
    }
  }
  // With sizes already equal, no key seen twice and every key in the model means the iterator
  // covers the model exactly.
  std::unordered_set<std::int64_t> seen;
  for (const auto& [key, value] : map) {
    const auto it = model.find(key.value());
    if (it == model.end() || it->second != value.value() || !seen.insert(key.value()).second) {
      return ::testing::AssertionFailure() << "iterator at " << key.value();
    }
  }
  // for_each cannot stop early, so a mismatch is latched in visits_match and the count is compared
  // afterwards.
  std::size_t visits = 0;
  bool visits_match = true;
  map.for_each([&](const Tracked& key, const Tracked& value) {
    ++visits;
    const auto it = model.find(key.value());
    visits_match = visits_match && it != model.end() && it->second == value.value();
  });
  if (!visits_match || visits != model.size()) return ::testing::AssertionFailure() << "for_each";
  return ::testing::AssertionSuccess();
}

// Same checks for sets. for_each only counts visits, since find and the iterator have already
// proved membership.
template <class Set>
::testing::AssertionResult same_members(const Set& set, const SetModel& model) {
  if (set.size() != model.size() || set.empty() != model.empty()) {
    return ::testing::AssertionFailure() << "size " << set.size() << ", model " << model.size();
  }
  for (std::int64_t key : model) {
    const Tracked* found = set.find(Tracked(key));
    if (!found || found->value() != key || !set.contains(Tracked(key))) {
      return ::testing::AssertionFailure() << "find " << key;
    }
  }
  std::unordered_set<std::int64_t> seen;
  for (const Tracked& member : set) {
    if (!model.contains(member.value()) || !seen.insert(member.value()).second) {
      return ::testing::AssertionFailure() << "iterator at " << member.value();
    }
  }
  std::size_t visits = 0;
  set.for_each([&](const Tracked&) { ++visits; });
  if (visits != model.size()) return ::testing::AssertionFailure() << "for_each";
  return ::testing::AssertionSuccess();
}

// Records keys in iteration order so two layouts can be compared. Map entries expose .key, while
// set iteration yields the element itself, so the requires check picks the branch at compile time.
template <class Collection>
std::vector<std::int64_t> iteration_order(const Collection& collection) {
  std::vector<std::int64_t> keys;
  for (const auto& entry : collection) {
    if constexpr (requires { entry.key; }) {
      keys.push_back(entry.key.value());
    } else {
      keys.push_back(entry.value());
    }
  }
  return keys;
}

// One configuration: hash, bits per level, key range, and whether distinct keys may share a full
// hash. In that case iteration order is not compared.
template <class H, unsigned B, int Keys, bool FullCollisions>
struct Config {
  using Hash = H;
  // 1 bit per level gives branching factor 2; 5 bits give 32.
  static constexpr unsigned kBits = B;
  static constexpr std::int64_t kKeys = Keys;  // keys are drawn from [0, kKeys)
  static constexpr bool kFullCollisions = FullCollisions;
};

using Configs =
    ::testing::Types<Config<SpreadHash, 1, 3000, false>, Config<SpreadHash, 5, 3000, false>,
                     Config<LongPrefixHash, 1, 800, false>, Config<LongPrefixHash, 5, 800, false>,
                     Config<EightBucketHash, 1, 400, true>, Config<EightBucketHash, 5, 400, true>,
                     Config<SameHash, 1, 60, true>, Config<SameHash, 5, 60, true>>;

template <class C>
class ChampModelTest : public ::testing::Test {
 protected:
  using Map = lv::ChampMap<Tracked, Tracked, typename C::Hash, TrackedEq, C::kBits>;
  using Set = lv::ChampSet<Tracked, typename C::Hash, TrackedEq, C::kBits>;

  // Payload::live must be back to zero once every collection and Tracked in the test is gone;
  // otherwise some element was never destroyed.
  void TearDown() override { EXPECT_EQ(Payload::live, 0) << "payloads leaked"; }

  // Built from scratch in a shuffled order: equal to any map with this content.
  static Map build_map(const MapModel& model, std::mt19937_64& rng) {
    // Shuffling makes the rebuild's insertion order unrelated to how the version under test was
    // made. Equality and matching order then show the layout depends only on content.
    std::vector<std::pair<std::int64_t, std::int64_t>> entries(model.begin(), model.end());
    std::shuffle(entries.begin(), entries.end(), rng);
    auto builder = Map().transient();
    for (const auto& [key, value] : entries) builder.assoc(Tracked(key), Tracked(value));
    // persistent() is called on an rvalue, so the builder is given up and not reused.
    return std::move(builder).persistent();
  }
  static Set build_set(const SetModel& model, std::mt19937_64& rng) {
    std::vector<std::int64_t> members(model.begin(), model.end());
    std::shuffle(members.begin(), members.end(), rng);
    auto builder = Set().transient();
    for (std::int64_t key : members) builder.insert(Tracked(key));
    return std::move(builder).persistent();
  }

  static std::int64_t any_key(std::mt19937_64& rng) {
    return static_cast<std::int64_t>(rng() % C::kKeys);
  }
  // Usually a key present in the model, sometimes any key.
  template <class Model>
  static std::int64_t present_key(const Model& model, std::mt19937_64& rng) {
    // One draw in four, or any draw on an empty model, takes a key that may be absent, so removing
    // missing keys is exercised too. Otherwise the key is one of the model's first 16 in iteration
    // order; a model of 5 yields one of those 5.
    if (model.empty() || rng() % 4 == 0) return any_key(rng);
    auto it = model.begin();
    std::advance(it, rng() % std::min<std::size_t>(model.size(), 16));
    // Map models hold pairs and set models plain keys; the requires check picks which to return.
    if constexpr (requires { it->first; }) {
      return it->first;
    } else {
      return *it;
    }
  }

  // Equal to an independent rebuild, unequal to one that differs in one entry, and (unless full
  // hashes collide) iterating in the same order: the layout is canonical.
  static void expect_canonical(const Map& map, const MapModel& model, std::mt19937_64& rng) {
    const Map rebuilt = build_map(model, rng);
    EXPECT_TRUE(map == rebuilt);
    if (!C::kFullCollisions) {
      EXPECT_EQ(iteration_order(map), iteration_order(rebuilt));
    }
    if (model.empty()) return;
    // Changing one value, or dropping one key, must break equality, so == compares values as well
    // as keys.
    const std::int64_t key = model.begin()->first;
    EXPECT_FALSE(map == rebuilt.assoc(Tracked(key), Tracked(-1)));
    EXPECT_FALSE(map == rebuilt.dissoc(Tracked(key)));
  }
};

TYPED_TEST_SUITE(ChampModelTest, Configs);

// Each step starts from a random earlier version, so versions branch and share nodes; every
// version must still match its model at the end.
TYPED_TEST(ChampModelTest, RandomMapOperationsKeepEveryVersionIntact) {
  using Map = typename TestFixture::Map;
  // A fixed seed makes every run replay the same operations.
  std::mt19937_64 rng(99);
  std::vector<Map> versions(1);
  std::vector<MapModel> models(1);
  // next grows with each write, so every stored value is unique. A value leaking from another
  // version shows up as a mismatch.
  std::int64_t next = 0;
  for (int step = 0; step < 3000; ++step) {
    // Starting from a random earlier version makes versions branch and share nodes.
    const std::size_t base = rng() % versions.size();
    Map map = versions[base];
    MapModel model = models[base];
    // Ops 0 to 4 assoc (half the steps), 5 to 7 dissoc (three in ten), 8 and 9 run a transient
    // batch.
    const unsigned op = rng() % 10;
    if (op < 5) {
      const std::int64_t key = TestFixture::any_key(rng);
      map = map.assoc(Tracked(key), Tracked(next));
      model[key] = next++;
    } else if (op < 8) {
      const std::int64_t key = TestFixture::present_key(model, rng);
      const Map before = map;
      map = map.dissoc(Tracked(key));
      if (model.erase(key) == 0 && !model.empty()) {
        // Nothing to remove: the result shares every node with its source.
        const Tracked present(model.begin()->first);
        // Pointers are compared, not values: the same address in both maps means the element was
        // not copied.
        ASSERT_EQ(map.find(present), before.find(present));
      }
    } else {
      auto editor = map.transient();
      for (int n = rng() % 100; n > 0; --n) {
        if (rng() % 3 != 0) {
          const std::int64_t k = TestFixture::any_key(rng);
          editor.assoc(Tracked(k), Tracked(next));
          model[k] = next++;
        } else {
          const std::int64_t k = TestFixture::present_key(model, rng);
          editor.dissoc(Tracked(k));
          model.erase(k);
        }
        ASSERT_EQ(editor.size(), model.size());
        // A lookup after every edit, mostly of present keys, catches a transient whose reads lag
        // its writes.
        const std::int64_t probe = TestFixture::present_key(model, rng);
        const Tracked* found = editor.find(Tracked(probe));
        ASSERT_EQ(found != nullptr, model.contains(probe)) << "step " << step;
        if (found) {
          ASSERT_EQ(found->value(), model[probe]);
        }
      }
      map = std::move(editor).persistent();
      // The version the transient started from must be unchanged, so the transient may not edit
      // nodes it shares with it.
      ASSERT_TRUE(same_entries(versions[base], models[base])) << "transient changed its source";
    }
    ASSERT_EQ(map.size(), model.size()) << "step " << step;
    // The first ten results are appended. After that each overwrites a random slot, so at most ten
    // versions live. The overwritten ones are destroyed while survivors may still share their
    // nodes.
    const std::size_t slot = versions.size() < 10 ? versions.size() : rng() % versions.size();
    if (slot == versions.size()) {
      versions.push_back(map);
      models.push_back(model);
    } else {
      versions[slot] = map;
      models[slot] = model;
    }
    // Every live version is checked at steps 0, 300, ..., 2700, so damage shows close to the step
    // that caused it.
    if (step % 300 == 0) {
      for (std::size_t v = 0; v < versions.size(); ++v) {
        ASSERT_TRUE(same_entries(versions[v], models[v])) << "step " << step << " version " << v;
      }
    }
  }
  for (std::size_t v = 0; v < versions.size(); ++v) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(same_entries(versions[v], models[v]));
    TestFixture::expect_canonical(versions[v], models[v], rng);
  }
}

TYPED_TEST(ChampModelTest, RandomSetOperationsKeepEveryVersionIntact) {
  using Set = typename TestFixture::Set;
  // Same shape as the map test with 1500 steps. A set has no values, so nothing like next is
  // needed.
  std::mt19937_64 rng(5);
  std::vector<Set> versions(1);
  std::vector<SetModel> models(1);
  for (int step = 0; step < 1500; ++step) {
    const std::size_t base = rng() % versions.size();
    Set set = versions[base];
    SetModel model = models[base];
    const unsigned op = rng() % 10;
    if (op < 5) {
      const std::int64_t key = TestFixture::any_key(rng);
      set = set.insert(Tracked(key));
      model.insert(key);
    } else if (op < 8) {
      const std::int64_t key = TestFixture::present_key(model, rng);
      set = set.erase(Tracked(key));
      model.erase(key);
    } else {
      auto editor = set.transient();
      for (int n = rng() % 100; n > 0; --n) {
        if (rng() % 3 != 0) {
          const std::int64_t k = TestFixture::any_key(rng);
          editor.insert(Tracked(k));
          model.insert(k);
        } else {
          const std::int64_t k = TestFixture::present_key(model, rng);
          editor.erase(Tracked(k));
          model.erase(k);
        }
        ASSERT_EQ(editor.size(), model.size());
        const std::int64_t probe = TestFixture::present_key(model, rng);
        ASSERT_EQ(editor.contains(Tracked(probe)), model.contains(probe)) << "step " << step;
      }
      set = std::move(editor).persistent();
      ASSERT_TRUE(same_members(versions[base], models[base])) << "transient changed its source";
    }
    const std::size_t slot = versions.size() < 10 ? versions.size() : rng() % versions.size();
    if (slot == versions.size()) {
      versions.push_back(set);
      models.push_back(model);
    } else {
      versions[slot] = set;
      models[slot] = model;
    }
  }
  for (std::size_t v = 0; v < versions.size(); ++v) {
    SCOPED_TRACE(v);
    EXPECT_TRUE(same_members(versions[v], models[v]));
    const Set rebuilt = TestFixture::build_set(models[v], rng);
    EXPECT_TRUE(versions[v] == rebuilt);
    if (!TypeParam::kFullCollisions) {
      EXPECT_EQ(iteration_order(versions[v]), iteration_order(rebuilt));
    }
    if (!models[v].empty()) {
      // Removing one member from the rebuild must break equality.
      EXPECT_FALSE(versions[v] == rebuilt.erase(Tracked(*models[v].begin())));
    }
  }
}

// An equal key or element already present stays, with its own identity; re-inserting an equal
// set element changes nothing at all.
TYPED_TEST(ChampModelTest, EqualKeysKeepTheStoredOne) {
  using Map = typename TestFixture::Map;
  using Set = typename TestFixture::Set;
  // Equal by value but separate objects, told apart only by identity().
  const Tracked first(7);
  const Tracked second(7);
  Map map;
  Set set;
  for (std::int64_t k : {3, 7, 11, 15}) {
    map = map.assoc(k == 7 ? first : Tracked(k), Tracked(k));
    set = set.insert(k == 7 ? first : Tracked(k));
  }
  // Replacing through an equal key changes the value in the new map only; the old map still maps 7
  // to 7.
  const Map replaced = map.assoc(second, Tracked(-7));
  EXPECT_EQ(replaced.find(second)->value(), -7);
  EXPECT_EQ(map.find(second)->value(), 7);
  auto editor = map.transient();
  editor.assoc(second, Tracked(-8));
  const Map edited = std::move(editor).persistent();
  // Both the persistent and the transient update must keep first as the stored key.
  for (const Map* m : {&replaced, &edited}) {
    const auto it =
        std::find_if(m->begin(), m->end(), [](const auto& e) { return e.key.value() == 7; });
    ASSERT_NE(it, m->end());
    EXPECT_EQ(it->key.identity(), first.identity());
  }
  const Set reinserted = set.insert(second);
  EXPECT_EQ(reinserted.find(second)->identity(), first.identity());
  // Element 3 at the same address in both sets shows that re-inserting an equal element produced
  // no new nodes.
  EXPECT_EQ(reinserted.find(Tracked(3)), set.find(Tracked(3))) << "no-op insert copied nodes";
  auto set_editor = set.transient();
  set_editor.insert(second);
  EXPECT_EQ(std::move(set_editor).persistent().find(second)->identity(), first.identity());
}

template <unsigned B>
struct Branching {
  static constexpr unsigned kBits = B;
};

template <class B>
class ChampLargeTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(Payload::live, 0) << "payloads leaked"; }
};
using BranchingFactors = ::testing::Types<Branching<1>, Branching<5>>;
TYPED_TEST_SUITE(ChampLargeTest, BranchingFactors);

// 100,000 entries built in place, half removed persistently: the result matches its model, equals
// a map built from the survivors alone and iterates like it, and the full map is untouched.
TYPED_TEST(ChampLargeTest, HundredThousandEntriesBuildShrinkAndStayCanonical) {
  using Map = lv::ChampMap<Tracked, Tracked, SpreadHash, TrackedEq, TypeParam::kBits>;
  // Large enough to force many trie levels at both branching factors.
  constexpr std::int64_t kCount = 100'000;
  MapModel model;
  auto builder = Map().transient();
  for (std::int64_t k = 0; k < kCount; ++k) {
    builder.assoc(Tracked(k), Tracked(k * 3));
    model[k] = k * 3;
  }
  const Map full = std::move(builder).persistent();
  ASSERT_TRUE(same_entries(full, model));

  Map half = full;
  MapModel half_model = model;
  // survivors holds only the odd keys, inserted from empty. Equality and equal order with half
  // show that removals leave the same layout as never inserting.
  auto survivors = Map().transient();
  for (std::int64_t k = 0; k < kCount; ++k) {
    if (k % 2 == 0) {
      // Each dissoc is persistent, so full keeps all 100,000 entries; this is checked again after
      // the loop.
      half = half.dissoc(Tracked(k));
      half_model.erase(k);
    } else {
      survivors.assoc(Tracked(k), Tracked(k * 3));
    }
  }
  const Map rebuilt = std::move(survivors).persistent();
  EXPECT_TRUE(same_entries(half, half_model));
  EXPECT_TRUE(half == rebuilt);
  EXPECT_EQ(iteration_order(half), iteration_order(rebuilt));
  EXPECT_TRUE(same_entries(full, model));

  auto emptier = half.transient();
  // Removing the remaining 50,000 odd keys through one transient must end equal to a default map,
  // with begin equal to end.
  for (std::int64_t k = 1; k < kCount; k += 2) emptier.dissoc(Tracked(k));
  const Map empty = std::move(emptier).persistent();
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_TRUE(empty == Map());
}

TEST(ChampIterator, IsAForwardIteratorOverEntries) {
  using Map = lv::ChampMap<Tracked, Tracked, SpreadHash, TrackedEq>;
  using Set = lv::ChampSet<Tracked, SpreadHash, TrackedEq>;
  static_assert(std::forward_iterator<Map::const_iterator>);
  static_assert(std::forward_iterator<Set::const_iterator>);
  static_assert(std::is_same_v<std::iter_reference_t<Map::const_iterator>,
                               const lv::MapEntry<Tracked, Tracked>&>);
  static_assert(std::is_same_v<std::iter_reference_t<Set::const_iterator>, const Tracked&>);
  // Both keys and values are Tracked, so the sum below is 1*10 + 2*20 = 50.
  const Map map = Map().assoc(Tracked(1), Tracked(10)).assoc(Tracked(2), Tracked(20));
  std::int64_t sum = 0;
  for (const auto& [key, value] : map) sum += key.value() * value.value();
  EXPECT_EQ(sum, 50);
  auto it = map.begin();
  // Postfix ++ returns the old position. With two entries, one more ++ reaches end.
  const auto first = it++;
  EXPECT_NE(first->key.value(), it->key.value());
  EXPECT_TRUE(++it == map.end());
  // Two keys and two values give 4 live payloads; the temporaries used to build the map are gone.
  EXPECT_EQ(Payload::live, 4);
}

// Runs `op` with copy budgets 0, 1, 2, ... until it succeeds, calling `check_intact` after each
// failure; returns the number of failures.
template <class Op, class Check>
int failures_until_success(Op op, Check check_intact) {
  // Tracked::copy_budget caps the copies allowed before one throws bad_alloc. The budget rises
  // until op completes, so an op needing 3 copies fails at 0, 1 and 2 and returns 3. It is reset
  // to -1 before check_intact, so the limit applies only inside op.
  for (int budget = 0;; ++budget) {
    Tracked::copy_budget = budget;
    try {
      op();
      Tracked::copy_budget = -1;
      return budget;
    } catch (const std::bad_alloc&) {
      Tracked::copy_budget = -1;
      check_intact();
    }
  }
}

template <class Hash, unsigned Bits>
void expect_updates_survive_throwing_copies() {
  using Map = lv::ChampMap<Tracked, Tracked, Hash, TrackedEq, Bits>;
  MapModel model;
  auto builder = Map().transient();
  // 40 entries give several levels at branching factor 2, and at 32 with SameHash all share one
  // hash.
  for (std::int64_t k = 0; k < 40; ++k) {
    builder.assoc(Tracked(k), Tracked(k));
    model[k] = k;
  }
  const Map source = std::move(builder).persistent();
  // After every failed attempt the source must still hold exactly its 40 entries.
  auto source_intact = [&] { ASSERT_TRUE(same_entries(source, model)); };

  // Which updates copy entries depends on the shape (at branching 2 a path may hold none), so
  // the count of failures is checked over all of them.
  int failures = 0;
  // result is assigned only when an update completes; a throw leaves the previous result.
  Map result;
  failures += failures_until_success([&] { result = source.assoc(Tracked(100), Tracked(1)); },
                                     source_intact);
  EXPECT_EQ(result.size(), model.size() + 1);
  failures += failures_until_success([&] { result = source.assoc(Tracked(5), Tracked(-5)); },
                                     source_intact);
  EXPECT_EQ(result.find(Tracked(5))->value(), -5);
  failures += failures_until_success([&] { result = source.dissoc(Tracked(6)); }, source_intact);
  EXPECT_FALSE(result.contains(Tracked(6)));

  // Transients from a shared source copy what they change; a failed update leaves them as they
  // were.
  MapModel edited = model;
  // The editor starts out sharing the source's nodes, so its first writes must copy them.
  auto editor = source.transient();
  auto editor_intact = [&] {
    source_intact();
    ASSERT_EQ(editor.size(), edited.size());
    for (const auto& [key, value] : edited) ASSERT_EQ(editor.find(Tracked(key))->value(), value);
  };
  failures +=
      failures_until_success([&] { editor.assoc(Tracked(100), Tracked(1)); }, editor_intact);
  // edited is updated only after success, since every failed attempt must leave the editor exactly
  // as it was.
  edited[100] = 1;
  failures += failures_until_success([&] { editor.assoc(Tracked(9), Tracked(-9)); }, editor_intact);
  edited[9] = -9;
  failures += failures_until_success([&] { editor.dissoc(Tracked(7)); }, editor_intact);
  edited.erase(7);
  // Over all six updates at least one copy must have been cut short; otherwise none of the failure
  // paths ran.
  EXPECT_GT(failures, 0);
  // An update with no budget shows the editor still works normally after its failed attempts.
  editor.dissoc(Tracked(8));
  edited.erase(8);
  EXPECT_TRUE(same_entries(std::move(editor).persistent(), edited));
  EXPECT_TRUE(same_entries(source, model));
}

TEST(ChampExceptionSafety, ThrowingCopiesLeaveSourceIntactAndLeakNothing) {
  expect_updates_survive_throwing_copies<SpreadHash, 1>();
  expect_updates_survive_throwing_copies<SpreadHash, 5>();
  // Spread hashes at branching 2 and 32, then one shared hash at 32. The live count is checked
  // after every map has been destroyed.
  expect_updates_survive_throwing_copies<SameHash, 5>();
  EXPECT_EQ(Payload::live, 0);
}

// The collections' data members are a size and a pointer, so a type can hold a map or set of
// itself.
struct Tree;
struct LabelHash {
  std::uint64_t operator()(std::int64_t label) const {
    return mix(static_cast<std::uint64_t>(label));
  }
};
struct LabelEq {
  bool operator()(std::int64_t a, std::int64_t b) const { return a == b; }
};
struct TreeHash {
  std::uint64_t operator()(const Tree& tree) const;
};
struct TreeEq {
  bool operator()(const Tree& a, const Tree& b) const;
};
struct Tree {
  using Children = lv::ChampMap<std::int64_t, Tree, LabelHash, LabelEq>;
  using Siblings = lv::ChampSet<Tree, TreeHash, TreeEq>;
  std::int64_t label;
  Children children;
  Siblings siblings;
};
// Hash and equality use the label alone, so children and siblings play no part in lookups.
std::uint64_t TreeHash::operator()(const Tree& tree) const { return LabelHash{}(tree.label); }
bool TreeEq::operator()(const Tree& a, const Tree& b) const { return a.label == b.label; }

TEST(ChampIncompleteElement, TypeCanHoldMapAndSetOfItself) {
  const Tree leaf{3, {}, {}};
  const Tree inner{2, Tree::Children().assoc(3, leaf), {}};
  const Tree root{1, Tree::Children().assoc(2, inner), Tree::Siblings().insert(leaf)};
  EXPECT_EQ(root.children.find(2)->children.find(3)->label, 3);
  // Found because only labels are compared; inner has label 2, which is not among the siblings.
  EXPECT_TRUE(root.siblings.contains(Tree{3, {}, {}}));
  EXPECT_FALSE(root.siblings.contains(inner));
}

}  // namespace
