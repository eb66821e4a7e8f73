// Parsing and building an ibm-sized hypergraph: the shared ibm06 circuit when present, else a
// generated one of about 130,000 pins.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"

namespace zarvel {
namespace {

const std::string& bench_text() {
  static const std::string text = [] {
    const std::string shared = std::string(ZARVEL_SOURCE_DIR) + "/../shared/bench/ibm06.hgr";
    if (std::filesystem::exists(shared)) {
      if (auto t = read_file(shared)) return *t;
    }
    GeneratorOptions o;
    o.num_nodes = 32000;
    return to_hgr_text(generate_circuit(o));
  }();
  return text;
}

void BM_ParseHgr(benchmark::State& state) {
  const std::string& text = bench_text();
  for (auto _ : state) {
    auto data = parse_hgr(text);
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHgr)->Unit(benchmark::kMillisecond);

void BM_ParseAndBuild(benchmark::State& state) {
  const std::string& text = bench_text();
  for (auto _ : state) {
    auto hg = to_hypergraph(*parse_hgr(text), 2);
    benchmark::DoNotOptimize(hg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
