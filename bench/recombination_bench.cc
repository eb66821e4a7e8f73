// One recombination of the search mode on generated circuits of 5,000 and 20,000 cells: a V-cycle
// from the better of two bisections (two seeds of the default preset) whose coarsening contracts
// only nodes both parents place together, then uncoarsening with refinement. Copying the
// hypergraph is excluded; the counters report the parents' cuts and the child's.
#include <benchmark/benchmark.h>

#include <string>

#include "context/context.h"
#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "partitioner/multilevel.h"
#include "partitioner/quality.h"
#include "partitioner/validation.h"

namespace zarvel {
namespace {

Context preset(const Hypergraph& hg) {
  Context ctx;
  if (auto loaded =
          Context::from_ini_file(std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini")) {
    ctx = *loaded;
  }
  ctx.partition.k = 2;
  // Without the community pass the parents differ more, as fresh runs of the search do.
  ctx.preprocessing.detect_communities = false;
  (void)validate(ctx);
  setup_context_limits(ctx, hg.total_weight());
  return ctx;
}

std::vector<u8> bisect(const Hypergraph& input, Context ctx, i32 seed, Weight& cut) {
  Hypergraph hg = input.clone();
  ctx.partition.seed = seed;
  if (!partition_multilevel(hg, ctx)) return {};
  cut = metrics::hyperedge_cut(hg);
  std::vector<u8> blocks(hg.initial_num_nodes());
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) blocks[u] = static_cast<u8>(hg.part_id(u));
  return blocks;
}

void BM_Recombine(benchmark::State& state) {
  GeneratorOptions o;
  o.num_nodes = static_cast<u32>(state.range(0));
  o.seed = 1;
  const Hypergraph input = *to_hypergraph(generate_circuit(o), 2);
  const Context ctx = preset(input);
  Weight cut_a = 0;
  Weight cut_b = 0;
  std::vector<u8> a = bisect(input, ctx, 1, cut_a);
  std::vector<u8> b = bisect(input, ctx, 2, cut_b);
  if (a.empty() || b.empty()) {
    state.SkipWithError("a parent could not be computed");
    return;
  }
  if (cut_b < cut_a) {
    std::swap(a, b);
    std::swap(cut_a, cut_b);
  }
  const SetAsideNets none;
  Weight child = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = input.clone();
    state.ResumeTiming();
    if (!recombine(hg, ctx, a, b, none)) {
      state.SkipWithError("recombination failed");
      return;
    }
    state.PauseTiming();
    child = metrics::hyperedge_cut(hg);
    state.ResumeTiming();
  }
  state.counters["better_parent_cut"] = static_cast<double>(cut_a);
  state.counters["other_parent_cut"] = static_cast<double>(cut_b);
  state.counters["child_cut"] = static_cast<double>(child);
}
BENCHMARK(BM_Recombine)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
