// The work recursive bisection adds around the bisections themselves: extracting one side of a
// split as a hypergraph of its own (cut nets dropped, or reduced to their part on the side), and
// counting cut and km1 of the final k-way blocks. Both should stay linear in the pins, so the
// time per pin is reported over growing inputs.
#include <benchmark/benchmark.h>

#include <vector>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "metrics.h"
#include "partitioner/recursive.h"

namespace zarvel {
namespace {

// A generated circuit split by node id into halves (the grid makes that a split with a modest
// cut, like a real bisection) or blocks of consecutive ids.
Hypergraph split_circuit(u32 nodes) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u)
    hg.set_node_part(u, u < hg.initial_num_nodes() / 2 ? 0 : 1);
  return hg;
}

void BM_ExtractSide(benchmark::State& state) {
  const Hypergraph hg = split_circuit(static_cast<u32>(state.range(0)));
  const bool keep_cut_parts = state.range(1) != 0;
  std::vector<NodeId> original(hg.initial_num_nodes());
  for (NodeId u = 0; u < original.size(); ++u) original[u] = u;
  for (auto _ : state) {
    SideHypergraph side = extract_side(hg, original, 0, keep_cut_parts);
    benchmark::DoNotOptimize(side);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hg.current_num_pins()));
  state.SetLabel(keep_cut_parts ? "km1: cut nets keep their part" : "cut: cut nets dropped");
}
BENCHMARK(BM_ExtractSide)->ArgsProduct({{20000, 200000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_KWayMetrics(benchmark::State& state) {
  const Hypergraph hg = split_circuit(static_cast<u32>(state.range(0)));
  const u32 k = static_cast<u32>(state.range(1));
  std::vector<u32> blocks(hg.initial_num_nodes());
  for (NodeId u = 0; u < blocks.size(); ++u)
    blocks[u] = static_cast<u32>(u64{u} * k / blocks.size());
  const std::vector<Weight> perfect(k, (hg.total_weight() + k - 1) / k);
  for (auto _ : state) {
    Metrics m = metrics::of_blocks(hg, blocks, perfect);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hg.current_num_pins()));
}
BENCHMARK(BM_KWayMetrics)->ArgsProduct({{200000}, {4, 64}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
