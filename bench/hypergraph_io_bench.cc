// Parsing and building an ibm-sized hypergraph: the shared ibm06 circuit when present, else a
// generated one of about 130,000 pins. Writing and reading back partition files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"

namespace zarvel {
namespace {

// The text is made on the first call and shared by the parsing benchmarks, which therefore measure
// the same input.
const std::string& bench_text() {
  static const std::string text = [] {
    const std::string shared = std::string(ZARVEL_SOURCE_DIR) + "/../shared/bench/ibm06.hgr";
    if (std::filesystem::exists(shared)) {
      // A file that exists but cannot be read falls through to the generated circuit.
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

// Parses as BM_ParseHgr does and then builds, so the difference between the two times is roughly
// the cost of building.
void BM_ParseAndBuild(benchmark::State& state) {
  const std::string& text = bench_text();
  for (auto _ : state) {
    auto hg = to_hypergraph(*parse_hgr(text), 2);
    benchmark::DoNotOptimize(hg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond);

// Writing (temporary file, sync, rename) and reading back the partition of n nodes.
void BM_WriteAndReadPartition(benchmark::State& state) {
  const u32 n = static_cast<u32>(state.range(0));
  GeneratorOptions o;
  o.num_nodes = n;
  const Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  std::vector<u32> part(n);
  // Scatters the blocks over the ids by a wrapping multiplication and one bit of the product:
  // nodes 0 to 3 get blocks 0, 1, 0, 0.
  for (u32 u = 0; u < n; ++u) part[u] = (u * 2654435761u >> 7) & 1;
  // The process id keeps concurrent runs from writing to the same file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("zarvel_bench_part_" + std::to_string(::getpid())))
          .string();
  // Iterations after the first replace the file the previous one left; it is removed once, after
  // the loop.
  for (auto _ : state) {
    auto written = write_partition(hg, part, path);
    auto read = read_partition(path);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(read);
  }
  std::filesystem::remove(path);
  // An item is one node, written and read back, so rates are comparable across the three sizes.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WriteAndReadPartition)
    ->Arg(1000)
    ->Arg(32000)
    ->Arg(256000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
