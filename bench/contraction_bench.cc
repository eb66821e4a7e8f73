// Pair contraction and uncontraction at coarsening scale: random adjacent pairs are contracted
// until 1% of the nodes remain, then everything is uncontracted. Inputs: a generated circuit of
// ibm size, the shared ibm06 circuit when present (ZARVEL_BENCH_DIR or ../shared/bench), and a
// generated circuit with a few 50,000-pin nets.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "util/rng.h"

namespace zarvel {
namespace {

// Builds a circuit from the fixed seed 7, with net weights on; passing 0 for huge_nets asks for
// none. The caller owns the result.
std::unique_ptr<Hypergraph> generated(u32 nodes, u32 huge_nets, u32 huge_size) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = 7;
  o.edge_weights = true;
  o.num_huge_nets = huge_nets;
  o.huge_net_size = huge_size;
  return std::make_unique<Hypergraph>(*to_hypergraph(generate_circuit(o), 2));
}

// Tries the environment's directory first, then the source tree's. A file that is missing,
// unreadable or does not parse only moves the search on to the next directory; when none is left
// the result is null, which run() turns into a skipped benchmark.
std::unique_ptr<Hypergraph> shared_circuit(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* dir = std::getenv("ZARVEL_BENCH_DIR")) dirs.emplace_back(dir);
  dirs.push_back(std::string(ZARVEL_SOURCE_DIR) + "/../shared/bench");
  for (const auto& dir : dirs) {
    const std::string path = dir + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    auto text = read_file(path);
    if (!text) continue;
    auto data = parse_hgr(*text);
    if (!data) continue;
    return std::make_unique<Hypergraph>(*to_hypergraph(std::move(*data), 2));
  }
  return nullptr;
}

void run(benchmark::State& state, const Hypergraph* input) {
  if (input == nullptr) {
    state.SkipWithError("input not available");
    return;
  }
  // Thread CPU time: the machine is shared, so wall time would measure the neighbours too.
  const auto cpu_now = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  };
  double contract_s = 0, uncontract_s = 0;
  u64 contractions = 0;
  std::vector<Memento> history;
  std::vector<NodeId> candidates;
  for (auto _ : state) {
    state.PauseTiming();
    // Contraction changes the hypergraph in place, so each iteration works on its own clone, and
    // reseeding the generator makes it start from the same random state. Both happen while the
    // timer is paused.
    Hypergraph hg = input->clone();
    SplitMix64 rng(42);
    history.clear();
    candidates = hg.nodes();
    // 30,000 nodes give a target of 300. Below 100 nodes the division yields 0, hence the lower
    // bound of one node.
    const u32 target = std::max<u32>(1, hg.initial_num_nodes() / 100);
    state.ResumeTiming();

    const double t0 = cpu_now();
    while (hg.current_num_nodes() > target && !candidates.empty()) {
      const auto i = rng.random_index(candidates.size());
      const NodeId u = candidates[i];
      // Nodes contracted away stay in the list until they are drawn here. Overwriting the entry
      // with the last one removes it in constant time; the order does not matter, as draws are
      // random.
      if (!hg.node_enabled(u) || hg.node_degree(u) == 0) {
        candidates[i] = candidates.back();
        candidates.pop_back();
        continue;
      }
      // Drawing a net first and then one of its pins favours neighbours that share several nets
      // with u. The pin can be u itself, in which case a new node is drawn.
      const auto nets = hg.incident_nets(u);
      const auto pins = hg.pins(nets[rng.random_index(nets.size())]);
      const NodeId v = pins[rng.random_index(pins.size())];
      if (v == u) continue;
      history.push_back(hg.contract(u, v));
    }
    const double t1 = cpu_now();
    // Each memento describes a step from the state its predecessors left, so they are undone last
    // first.
    for (auto it = history.rbegin(); it != history.rend(); ++it) hg.uncontract(*it);
    const double t2 = cpu_now();
    contract_s += t1 - t0;
    uncontract_s += t2 - t1;
    contractions += history.size();
    benchmark::DoNotOptimize(hg);
  }
  // The history holds the last iteration only, while the two rates below divide totals over all
  // iterations by their summed CPU time.
  state.counters["contractions"] = static_cast<double>(history.size());
  state.counters["contract/s"] = static_cast<double>(contractions) / contract_s;
  state.counters["uncontract/s"] = static_cast<double>(contractions) / uncontract_s;
}

void BM_ContractGenerated30k(benchmark::State& state) {
  static const auto hg = generated(30000, 0, 0);
  run(state, hg.get());
}
BENCHMARK(BM_ContractGenerated30k)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

void BM_ContractIbm06(benchmark::State& state) {
  // A null result is kept as well, so the directories are searched once per process.
  static const auto hg = shared_circuit("ibm06.hgr");
  run(state, hg.get());
}
BENCHMARK(BM_ContractIbm06)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

void BM_ContractHugeNets(benchmark::State& state) {
  static const auto hg = generated(60000, 4, 50000);
  run(state, hg.get());
}
BENCHMARK(BM_ContractHugeNets)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace zarvel
