// Building the diffusion embedding and rating every node once on generated ibm-sized circuits
// (about 16k and 32k nodes, 65k and 130k pins), so that the cost per sweep and per pin can be
// compared across sizes.
#include <benchmark/benchmark.h>

#include <map>

#include "coarsening/embedding.h"
#include "coarsening/rater.h"
#include "io/hypergraph_generator.h"

namespace zarvel {
namespace {

const Hypergraph& circuit(u32 nodes) {
  static std::map<u32, Hypergraph> cache;
  auto it = cache.find(nodes);
  if (it == cache.end()) {
    GeneratorOptions o;
    o.num_nodes = nodes;
    o.seed = 1;
    it = cache.emplace(nodes, *to_hypergraph(generate_circuit(o), 2)).first;
  }
  return it->second;
}

// Sweeps the default schedule runs per view: snapshots at I, I + P, I + 2P, I + 3P.
i64 sweeps_per_view(const Context& ctx) {
  const auto& c = ctx.coarsening;
  return std::min<i64>(c.sweeps, c.first_snapshot_sweep + 3 * c.snapshot_interval);
}

void run_embedding(benchmark::State& state, i32 resistance_columns) {
  const Hypergraph& hg = circuit(static_cast<u32>(state.range(0)));
  Context ctx;
  ctx.coarsening.resistance_columns = resistance_columns;
  DiffusionEmbedding emb;
  for (auto _ : state) {
    emb.init(hg, ctx);
    benchmark::DoNotOptimize(emb.row(0).data());
  }
  const f64 sweeps = static_cast<f64>(3 * sweeps_per_view(ctx));
  state.counters["pins"] = static_cast<f64>(hg.current_num_pins());
  state.counters["cols"] = emb.cols();
  // Whole build (setup included) divided by the sweeps of the three views, on CPU time.
  const auto kPer = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["time_per_sweep"] = benchmark::Counter(sweeps, kPer);
  state.counters["time_per_pin_sweep"] =
      benchmark::Counter(sweeps * static_cast<f64>(hg.current_num_pins()), kPer);
}

void BM_EmbeddingDefault(benchmark::State& state) { run_embedding(state, 0); }
BENCHMARK(BM_EmbeddingDefault)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_EmbeddingResistance8(benchmark::State& state) { run_embedding(state, 8); }
BENCHMARK(BM_EmbeddingResistance8)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

void BM_RateAllNodes(benchmark::State& state) {
  const Hypergraph& hg = circuit(static_cast<u32>(state.range(0)));
  Context ctx;
  ctx.partition.cmaxnet = 1000;
  ctx.coarsening.rating_score = RatingFunction::heavy_edge;
  ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::multiplicative;
  ctx.coarsening.max_allowed_node_weight = hg.total_weight();
  DiffusionEmbedding emb;
  emb.init(hg, ctx);
  DiffusionVertexPairRater rater(hg.initial_num_nodes(), ctx.partition.seed);
  const auto nodes = hg.nodes();
  for (auto _ : state) {
    u64 valid = 0;
    for (NodeId u : nodes) valid += rater.rate(hg, ctx, emb, u)->valid;
    benchmark::DoNotOptimize(valid);
  }
  state.counters["d2_per_node"] = static_cast<f64>(emb.distance_evaluations()) /
                                  static_cast<f64>(state.iterations() * nodes.size());
}
BENCHMARK(BM_RateAllNodes)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
