// Persistent collections against std::vector and absl::flat_hash_map at 1,000,000 elements: vector
// append (transient and persistent), indexed read, iteration and update; map insert (transient and
// persistent), lookup and remove with 64-bit integer keys. Each iteration does all n operations;
// compare items_per_second between a structure and its baseline. Lookups come in two kinds:
// independent ones (throughput: the processor overlaps many) and chained ones, where each key is
// the previous lookup's value (latency, as when following links through data).
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "collections/champ.hpp"
#include "collections/pvec.hpp"

namespace {

// The number of operations each benchmark iteration performs, and the size of every prebuilt
// fixture below; count_items multiplies by the same constant, so changing it rescales the work and
// the reported rate together.
constexpr std::int64_t kCount = 1'000'000;

// splitmix64's finaliser: a fast hash that spreads consecutive keys over all 64 bits.
struct MixHash {
  // The key is cast to unsigned first, so the right shifts bring in zero bits and the
  // multiplications wrap modulo 2^64 with defined behaviour.
  std::uint64_t operator()(std::int64_t key) const noexcept {
    auto x = static_cast<std::uint64_t>(key);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
};
// Plain integer equality, handed to ChampMap as its key comparison beside MixHash.
struct KeyEq {
  bool operator()(std::int64_t a, std::int64_t b) const noexcept { return a == b; }
};

using Vec = lv::PVec<std::int64_t>;
using Map = lv::ChampMap<std::int64_t, std::int64_t, MixHash, KeyEq>;
using AbslMap = absl::flat_hash_map<std::int64_t, std::int64_t>;

// Random distinct keys in insertion order, and the same keys shuffled for lookups and removals.
const std::vector<std::int64_t>& insert_keys() {
  // A function-local static is built on the first call and then shared by every later call, so
  // each benchmark sees the same keys.
  static const std::vector<std::int64_t> keys = [] {
    // MixHash is a bijection on 64 bits, so the keys are distinct.
    std::vector<std::int64_t> out(kCount);
    // The hash maps 0 to 0, and ~i is never 0 for i in [0, kCount), so no generated key is 0.
    for (std::int64_t i = 0; i < kCount; ++i) out[i] = static_cast<std::int64_t>(MixHash{}(~i));
    return out;
  }();
  return keys;
}
const std::vector<std::int64_t>& probe_keys() {
  static const std::vector<std::int64_t> keys = [] {
    // The shuffle works on a copy, so insert_keys keeps its insertion order. The fixed seed gives
    // the same probe order on every run.
    std::vector<std::int64_t> out = insert_keys();
    std::shuffle(out.begin(), out.end(), std::mt19937_64(7));
    return out;
  }();
  return keys;
}

const Vec& full_vec() {
  static const Vec vec = [] {
    // Pushes through a transient builder, then persistent() is called on the moved builder, which
    // is not used again. Element i holds the value i.
    Vec::Transient builder = Vec().transient();
    for (std::int64_t i = 0; i < kCount; ++i) builder.push_back(i);
    return std::move(builder).persistent();
  }();
  return vec;
}
// Maps from keys[i] to values[i].
Map make_map(const std::vector<std::int64_t>& keys, const std::vector<std::int64_t>& values) {
  // The loop is bounded by keys.size(), so values must be at least as long as keys.
  Map::Transient builder = Map().transient();
  for (std::size_t i = 0; i < keys.size(); ++i) builder.assoc(keys[i], values[i]);
  return std::move(builder).persistent();
}
AbslMap make_absl_map(const std::vector<std::int64_t>& keys,
                      const std::vector<std::int64_t>& values) {
  AbslMap map;
  // Builds the baseline map from the same pairs, in the same order, as make_map.
  for (std::size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], values[i]);
  return map;
}

// Each probe key's successor in probe order: looking keys up in the map from probe_keys() to these
// walks one chain through all keys.
const std::vector<std::int64_t>& successor_keys() {
  static const std::vector<std::int64_t> keys = [] {
    std::vector<std::int64_t> out = probe_keys();
    // Rotating left by one gives out[i] = probe[i+1], and the last slot gets probe[0]. For
    // example, probe order [a, b, c] gives successors [b, c, a], so the chained maps hold a→b, b→c
    // and c→a: one cycle through every key.
    std::rotate(out.begin(), out.begin() + 1, out.end());
    return out;
  }();
  return keys;
}

const Map& full_map() {
  // Each key maps to itself, so a lookup returns its own key.
  static const Map map = make_map(insert_keys(), insert_keys());
  return map;
}
const AbslMap& full_absl_map() {
  static const AbslMap map = make_absl_map(insert_keys(), insert_keys());
  return map;
}
const Map& chained_map() {
  // Following the values from probe_keys().front() visits all kCount keys once before it returns
  // to the start.
  static const Map map = make_map(probe_keys(), successor_keys());
  return map;
}
const AbslMap& chained_absl_map() {
  static const AbslMap map = make_absl_map(probe_keys(), successor_keys());
  return map;
}

// Called after the timing loop, when iterations() is final. Reporting iterations × kCount items
// makes items_per_second a per-operation rate.
void count_items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kCount); }

// ---- vector ----

void BM_VectorAppend_StdVector(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh vector with no reserve, so the cost of growing and reallocating is inside the
    // timing.
    std::vector<std::int64_t> vec;
    for (std::int64_t i = 0; i < kCount; ++i) vec.push_back(i);
    // Passing the data pointer keeps the compiler from discarding the fills.
    benchmark::DoNotOptimize(vec.data());
  }
  count_items(state);
}

void BM_VectorAppend_PVecTransient(benchmark::State& state) {
  for (auto _ : state) {
    Vec::Transient builder = Vec().transient();
    for (std::int64_t i = 0; i < kCount; ++i) builder.push_back(i);
    Vec vec = std::move(builder).persistent();
    benchmark::DoNotOptimize(vec);
  }
  count_items(state);
}

void BM_VectorAppend_PVecPersistent(benchmark::State& state) {
  for (auto _ : state) {
    Vec vec;
    // Each push_back returns a new vector that replaces the old one; no transient is involved.
    for (std::int64_t i = 0; i < kCount; ++i) vec = vec.push_back(i);
    benchmark::DoNotOptimize(vec);
  }
  count_items(state);
}

void BM_VectorIndexedRead_StdVector(benchmark::State& state) {
  // The copy is made before the timing loop, so both read benchmarks sum the same values 0..n-1.
  // The total is n(n-1)/2 = 499,999,500,000, which fits in int64.
  std::vector<std::int64_t> vec(full_vec().begin(), full_vec().end());
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < vec.size(); ++i) sum += vec[i];
    benchmark::DoNotOptimize(sum);
  }
  count_items(state);
}

void BM_VectorIndexedRead_PVec(benchmark::State& state) {
  const Vec& vec = full_vec();
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Goes through operator[] on every element; BM_VectorIterate_PVec reads the same data through
    // iterators.
    for (std::size_t i = 0; i < vec.size(); ++i) sum += vec[i];
    benchmark::DoNotOptimize(sum);
  }
  count_items(state);
}

void BM_VectorIterate_PVec(benchmark::State& state) {
  const Vec& vec = full_vec();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::int64_t x : vec) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  count_items(state);
}

void BM_VectorUpdate_StdVector(benchmark::State& state) {
  std::vector<std::int64_t> vec(full_vec().begin(), full_vec().end());
  for (auto _ : state) {
    // Writes i+1 over the stored i. From the second iteration on, the values written equal those
    // already there.
    for (std::size_t i = 0; i < vec.size(); ++i) vec[i] = static_cast<std::int64_t>(i) + 1;
    benchmark::DoNotOptimize(vec.data());
  }
  count_items(state);
}

void BM_VectorUpdate_PVecAssoc(benchmark::State& state) {
  for (auto _ : state) {
    // Every iteration starts again from the shared fixture. Each assoc result replaces vec, and
    // the fixture itself is never assigned.
    Vec vec = full_vec();
    for (std::size_t i = 0; i < vec.size(); ++i)
      vec = vec.assoc(i, static_cast<std::int64_t>(i) + 1);
    benchmark::DoNotOptimize(vec);
  }
  count_items(state);
}

void BM_VectorUpdate_PVecTransient(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration opens a transient over the fixture and edits it in place with set.
    Vec::Transient editor = full_vec().transient();
    for (std::size_t i = 0; i < editor.size(); ++i) editor.set(i, static_cast<std::int64_t>(i) + 1);
    Vec vec = std::move(editor).persistent();
    benchmark::DoNotOptimize(vec);
  }
  count_items(state);
}

// ---- map ----

void BM_MapInsert_Absl(benchmark::State& state) {
  for (auto _ : state) {
    AbslMap map;
    // No reserve here either, so rehashing as the table grows is timed.
    for (std::int64_t key : insert_keys()) map.emplace(key, key);
    benchmark::DoNotOptimize(map);
  }
  count_items(state);
}

void BM_MapInsert_ChampTransient(benchmark::State& state) {
  for (auto _ : state) {
    Map::Transient builder = Map().transient();
    for (std::int64_t key : insert_keys()) builder.assoc(key, key);
    Map map = std::move(builder).persistent();
    benchmark::DoNotOptimize(map);
  }
  count_items(state);
}

void BM_MapInsert_ChampPersistent(benchmark::State& state) {
  for (auto _ : state) {
    Map map;
    // Persistent assoc returns a new map for each key, and that map replaces the old one.
    for (std::int64_t key : insert_keys()) map = map.assoc(key, key);
    benchmark::DoNotOptimize(map);
  }
  count_items(state);
}

void BM_MapLookup_Absl(benchmark::State& state) {
  const AbslMap& map = full_absl_map();
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Every probe key was inserted into full_absl_map, so find never returns end. The lookups do
    // not depend on one another.
    for (std::int64_t key : probe_keys()) sum += map.find(key)->second;
    benchmark::DoNotOptimize(sum);
  }
  count_items(state);
}

void BM_MapLookup_Champ(benchmark::State& state) {
  const Map& map = full_map();
  for (auto _ : state) {
    std::int64_t sum = 0;
    // Dereferencing without a check relies on every probe key being present in full_map.
    for (std::int64_t key : probe_keys()) sum += *map.find(key);
    benchmark::DoNotOptimize(sum);
  }
  count_items(state);
}

void BM_MapChainedLookup_Absl(benchmark::State& state) {
  const AbslMap& map = chained_absl_map();
  for (auto _ : state) {
    std::int64_t key = probe_keys().front();
    // Each key is the previous lookup's value, so one lookup must finish before the next can
    // start. After kCount steps the walk is back at probe_keys().front().
    for (std::int64_t i = 0; i < kCount; ++i) key = map.find(key)->second;
    benchmark::DoNotOptimize(key);
  }
  count_items(state);
}

void BM_MapChainedLookup_Champ(benchmark::State& state) {
  const Map& map = chained_map();
  for (auto _ : state) {
    std::int64_t key = probe_keys().front();
    // The same kCount-step walk around the cycle, using ChampMap's find.
    for (std::int64_t i = 0; i < kCount; ++i) key = *map.find(key);
    benchmark::DoNotOptimize(key);
  }
  count_items(state);
}

void BM_MapRemove_Absl(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // erase changes the map, so each iteration needs a fresh copy; the copy is made with timing
    // paused.
    AbslMap map = full_absl_map();
    state.ResumeTiming();
    for (std::int64_t key : probe_keys()) map.erase(key);
    benchmark::DoNotOptimize(map);
  }
  count_items(state);
}

void BM_MapRemove_ChampPersistent(benchmark::State& state) {
  for (auto _ : state) {
    // Here the copy of the fixture is made while timing runs.
    Map map = full_map();
    for (std::int64_t key : probe_keys()) map = map.dissoc(key);
    benchmark::DoNotOptimize(map);
  }
  count_items(state);
}

void BM_MapRemove_ChampTransient(benchmark::State& state) {
  for (auto _ : state) {
    // The transient is opened on the fixture and emptied in place by dissoc.
    Map::Transient editor = full_map().transient();
    for (std::int64_t key : probe_keys()) editor.dissoc(key);
    Map map = std::move(editor).persistent();
    benchmark::DoNotOptimize(map);
  }
  count_items(state);
}

}  // namespace

// Each registration reports its time in milliseconds; compare items_per_second between each
// structure and its baseline.
BENCHMARK(BM_VectorAppend_StdVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAppend_PVecTransient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAppend_PVecPersistent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorIndexedRead_StdVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorIndexedRead_PVec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorIterate_PVec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorUpdate_StdVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorUpdate_PVecAssoc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorUpdate_PVecTransient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert_Absl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert_ChampTransient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert_ChampPersistent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookup_Absl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLookup_Champ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapChainedLookup_Absl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapChainedLookup_Champ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRemove_Absl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRemove_ChampPersistent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRemove_ChampTransient)->Unit(benchmark::kMillisecond);

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
