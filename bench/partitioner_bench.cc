// The whole bisection on inputs whose nodes mostly have no net of two pins: isolated nodes and
// nodes of single-pin nets beside a generated 2,000-node circuit, with the default preset. Such
// nodes cannot change the cut, so the time should follow the circuit, not their number. Also the
// whole bisection of a generated hub-heavy input, of the circuit with some nodes fixed, of a
// circuit with several pool candidates carried up the hierarchy, and with a second hierarchy.
#include <benchmark/benchmark.h>

#include <numeric>
#include <string>
#include <vector>

#include "io/hypergraph_generator.h"
#include "partitioner/partitioner.h"
#include "util/rng.h"

namespace zarvel {
namespace {

Context preset_context() {
  auto ctx = Context::from_ini_file(std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini");
  if (!ctx) return Context{};
  ctx->partition.k = 2;
  ctx->partition.seed = 0;
  if (ctx->partition.epsilon == kUnsetF64) ctx->partition.epsilon = 0.03;
  return *ctx;
}

// kind 0: the extra nodes are isolated; kind 1: each has a single-pin net.
Hypergraph circuit_with_loose_nodes(u32 extra, int kind) {
  GeneratorOptions o;
  o.num_nodes = 2000;
  o.seed = 5;
  HgrData d = generate_circuit(o);
  const u32 n = d.num_hypernodes + extra;
  if (kind == 1) {
    for (NodeId u = d.num_hypernodes; u < n; ++u) d.edges.push_back({u});
  }
  const auto m = static_cast<u32>(d.edges.size());
  return Hypergraph::from_arrays(n, m, std::move(d.edges), {}, {}, 2);
}

// Times whole bisections of copies of `input` with the default preset and reports the cut;
// false when a run failed (the benchmark is then marked with its error).
bool time_partition(benchmark::State& state, const Hypergraph& input, const Context& preset) {
  Weight cut = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = input.clone();
    Context ctx = preset.clone();
    state.ResumeTiming();
    auto r = partition(hg, ctx);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return false;
    }
    cut = r->cut;
  }
  state.counters["cut"] = static_cast<double>(cut);
  return true;
}
bool time_partition(benchmark::State& state, const Hypergraph& input, u32 candidates = 1) {
  Context preset = preset_context();
  preset.initial_partitioning.candidates = candidates;
  return time_partition(state, input, preset);
}

void BM_PartitionWithLooseNodes(benchmark::State& state) {
  const auto extra = static_cast<u32>(state.range(0));
  const auto kind = static_cast<int>(state.range(1));
  const Hypergraph input = circuit_with_loose_nodes(extra, kind);
  if (!time_partition(state, input)) return;
  state.counters["nodes"] = static_cast<double>(input.initial_num_nodes());
}
BENCHMARK(BM_PartitionWithLooseNodes)
    ->ArgsProduct({{0, 20000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// A hub-heavy power-law input (Zipf-like node degrees, nets of 2 to n/50 pins): flow problems
// around its cuts carry many times a circuit's flow and rarely beat FM, so the time per pin is
// far above a circuit's unless the flows stop trying.
void BM_PartitionPowerLaw(benchmark::State& state) {
  GeneratorOptions o;
  o.num_nodes = static_cast<u32>(state.range(0));
  o.seed = 1;
  HgrData d = generate(GeneratorFamily::kPowerLaw, o);
  const auto m = static_cast<u32>(d.edges.size());
  const Hypergraph input = Hypergraph::from_arrays(o.num_nodes, m, std::move(d.edges), {}, {}, 2);
  if (!time_partition(state, input)) return;
  state.counters["pins"] = static_cast<double>(input.current_num_pins());
}
BENCHMARK(BM_PartitionPowerLaw)->Arg(5000)->Unit(benchmark::kMillisecond);

// The 2,000-node circuit with a share (in percent) of its nodes fixed at random, half to each
// block. Random fixing leaves about half of them in the block the free cut would not give them:
// refinement around them should cost little, so the time should stay near the free run's.
void BM_PartitionWithFixedNodes(benchmark::State& state) {
  Hypergraph input = circuit_with_loose_nodes(0, 0);
  const u32 n = input.initial_num_nodes();
  std::vector<NodeId> order(n);
  std::iota(order.begin(), order.end(), 0);
  SplitMix64 rng(3);
  rng.shuffle_range(order, 0, order.size());
  const auto count = static_cast<u32>(state.range(0)) * n / 100;
  std::vector<BlockId> fixed(n, kUnassigned);
  for (u32 i = 0; i < count; ++i) fixed[order[i]] = i < count / 2 ? 0 : 1;
  if (count > 0) input.set_fixed_blocks(fixed);
  if (!time_partition(state, input)) return;
  state.counters["fixed"] = static_cast<double>(count);
}
BENCHMARK(BM_PartitionWithFixedNodes)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The generated 10,000-node circuit the run-level benchmarks compare on.
Hypergraph circuit_of_10000_nodes() {
  GeneratorOptions o;
  o.num_nodes = 10000;
  o.seed = 3;
  HgrData d = generate_circuit(o);
  const auto m = static_cast<u32>(d.edges.size());
  return Hypergraph::from_arrays(d.num_hypernodes, m, std::move(d.edges), {}, {}, 2);
}

// Each candidate beyond the first copies the coarse hierarchy and climbs its own way up to the
// comparison: the cost over one candidate is that climb and the copy.
void BM_PartitionCandidates(benchmark::State& state) {
  const Hypergraph input = circuit_of_10000_nodes();
  time_partition(state, input, static_cast<u32>(state.range(0)));
}
BENCHMARK(BM_PartitionCandidates)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The second hierarchy: 0 off, 1 compared at the end (the two run one after the other), 2
// compared at half of n (side by side up to there). Its cost over the first is a whole run of
// the free hierarchy, with a smaller pool and FM budget.
void BM_PartitionSecondHierarchy(benchmark::State& state) {
  const Hypergraph input = circuit_of_10000_nodes();
  Context preset = preset_context();
  preset.coarsening.second_hierarchy = state.range(0) != 0;
  preset.coarsening.second_hierarchy_compare = state.range(0) == 2 ? 0.5 : 1.0;
  time_partition(state, input, preset);
}
BENCHMARK(BM_PartitionSecondHierarchy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
