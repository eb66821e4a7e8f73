// Community detection at the scale of the ibm circuits: graph construction plus the multilevel
// Louvain method on a generated 30,000-node circuit in the bipartite form (each edge-weight
// policy), with nets of 999 pins, and on a 2-pin-only variant that takes the direct form. Counters
// report the number of communities and the modularity reached; the levels alone are also timed with
// and without the change tracking of late passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "preprocessing/louvain.h"

namespace zarvel {
namespace {

std::unique_ptr<Hypergraph> generated(u32 nodes, bool two_pin_only) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = 7;
  o.edge_weights = true;
  HgrData data = generate_circuit(o);
  if (two_pin_only) {
    // Keeps the first two pins of every net: a graph of the same locality.
    for (auto& net : data.edges) net.resize(std::min<std::size_t>(net.size(), 2));
  }
  return std::make_unique<Hypergraph>(*to_hypergraph(std::move(data), 2));
}

void run(benchmark::State& state, const Hypergraph& input, LouvainEdgeWeight policy) {
  Context ctx;
  ctx.partition.seed = 1;
  ctx.preprocessing.detect_communities = true;
  ctx.preprocessing.louvain_edge_weight = policy;
  ctx.preprocessing.max_louvain_pass_iterations = 100;
  ctx.preprocessing.min_eps_improvement = 0.0001;
  CommunityDetection result;
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = input.clone();
    state.ResumeTiming();
    result = *detect_communities(hg, ctx);
    benchmark::DoNotOptimize(hg);
  }
  state.counters["communities"] = static_cast<double>(result.num_communities);
  state.counters["modularity"] = result.modularity;
}

const Hypergraph& circuit() {
  static const auto hg = generated(30000, false);
  return *hg;
}

void BM_LouvainBipartiteUniform(benchmark::State& state) {
  run(state, circuit(), LouvainEdgeWeight::uniform);
}
void BM_LouvainBipartiteNonUniform(benchmark::State& state) {
  run(state, circuit(), LouvainEdgeWeight::non_uniform);
}
void BM_LouvainBipartiteDegree(benchmark::State& state) {
  run(state, circuit(), LouvainEdgeWeight::degree);
}
// Nets just below the size where detection ignores them: each is a graph node of a thousand
// entries next to a thousand pins, and late passes keep re-evaluating the pins around it.
void BM_LouvainHugeNets(benchmark::State& state) {
  static const auto hg = [] {
    GeneratorOptions o;
    o.num_nodes = 30000;
    o.seed = 3;
    o.num_huge_nets = 15;
    o.huge_net_size = 999;
    return std::make_unique<Hypergraph>(*to_hypergraph(generate_circuit(o), 2));
  }();
  run(state, *hg, LouvainEdgeWeight::uniform);
}
// Hub nodes and nets up to a few thousand pins: a community around a hub changes with many
// moves of a late pass, and the change tracking pays by the community, not by the move.
void BM_LouvainPowerLaw(benchmark::State& state) {
  static const auto hg = [] {
    GeneratorOptions o;
    o.num_nodes = 100000;
    o.seed = 1;
    return std::make_unique<Hypergraph>(*to_hypergraph(generate(GeneratorFamily::kPowerLaw, o), 2));
  }();
  run(state, *hg, LouvainEdgeWeight::non_uniform);
}
void BM_LouvainDirect(benchmark::State& state) {
  static const auto hg = generated(30000, true);
  run(state, *hg, LouvainEdgeWeight::uniform);
}

// The Louvain levels alone on the uniform bipartite graph, with the change tracking of late
// passes (1) and with every pass reading every node's edges (0).
void BM_LouvainTracking(benchmark::State& state) {
  Context ctx;
  ctx.partition.seed = 1;
  ctx.preprocessing.detect_communities = true;
  ctx.preprocessing.louvain_edge_weight = LouvainEdgeWeight::uniform;
  ctx.preprocessing.max_louvain_pass_iterations = 100;
  ctx.preprocessing.min_eps_improvement = 0.0001;
  const Graph graph = *Graph::create(circuit(), ctx);
  u64 skipped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Louvain louvain(graph, 5, state.range(0) != 0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(louvain.run(ctx));
    skipped = louvain.skipped_visits();
  }
  state.counters["skipped_visits"] = static_cast<double>(skipped);
}

BENCHMARK(BM_LouvainTracking)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LouvainBipartiteUniform)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LouvainBipartiteNonUniform)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LouvainBipartiteDegree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LouvainHugeNets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LouvainPowerLaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LouvainDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zarvel
