// Reader throughput on about 10 MB of generated nested data (maps, vectors, sets, strings,
// integers, floats, ratios, keywords): reading alone, and reading plus freeing what was read.
#include "reader/reader.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

// Appends records until the text reaches target_bytes, so the result can exceed the target by up
// to one record. Every 100 records the inner vector closes and a new one opens, so the text is one
// outer vector of vectors, each holding up to 100 maps.
std::string make_nested_data(size_t target_bytes) {
  std::string text = "[";
  for (size_t n = 0; text.size() < target_bytes; ++n) {
    if (n % 100 == 0) text += n == 0 ? "[" : "]\n[";
    fmt::format_to(std::back_inserter(text),
                   "{{:id {0} :name \"user-{0}\" :email \"u{0}@example.org\\n\" :score {1}.25"
                   " :share {2}/7 :tags [:alpha :beta :ns/gamma] :flags #{{:a :b {3}}}"
                   " :pos {{:x {0} :y -{3} :mask 0x{0:x}}} :history [{1} {2} {3} [{0} \"é\"]]}}\n",
                   n, n % 1000, n % 13 + 1, n % 97);
  }
  text += "]]";
  return text;
}

const std::string& nested_data() {
  // 10 << 20 is 10,485,760 bytes. The text is built once and reused by both benchmarks.
  static const std::string text = make_nested_data(size_t{10} << 20);
  return text;
}

void read_nested_data(benchmark::State& state, bool time_the_free) {
  const std::string& text = nested_data();
  for (auto _ : state) {
    auto forms = lv::Reader(text).read_all();
    // A read failure marks the benchmark as failed, using the reader's error text.
    if (!forms) state.SkipWithError(forms.error().display().c_str());
    benchmark::DoNotOptimize(forms);
    if (!time_the_free) state.PauseTiming();
    // Assigning an empty vector frees everything that was read. This step is timed only when
    // time_the_free is set.
    forms = std::vector<lv::Value>();
    if (!time_the_free) state.ResumeTiming();
  }
  // Reports throughput in input bytes, not in forms.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadNestedData(benchmark::State& state) { read_nested_data(state, false); }
void BM_ReadAndFreeNestedData(benchmark::State& state) { read_nested_data(state, true); }
BENCHMARK(BM_ReadNestedData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndFreeNestedData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
