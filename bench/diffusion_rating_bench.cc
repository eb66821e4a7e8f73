// Coarsening generated circuits to a small contraction limit and uncoarsening them again, with
// the default preset's settings. Three input sizes show how the time per pin scales; a fourth
// input carries a few nets of 50,000 pins, coarsened with those nets set aside (as the pipeline's
// large-net removal does), without them, and with them kept. The pair rater alone is timed on
// an ibm-sized circuit that coarsening has brought to a given node count. Inputs with 20 nets
// of about 1,000 pins in communities show the cost of large nets while partners must share a
// community.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "coarsening/diffusion_rating.h"
#include "coarsening/rater.h"
#include "io/hypergraph_generator.h"
#include "preprocessing/large_he_remover.h"
#include "util/rng.h"

namespace zarvel {
namespace {

constexpr u32 kLimit = 160;

// Process CPU seconds: the run is single-threaded, and other processes share the cores.
f64 cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<f64>(ts.tv_sec) + static_cast<f64>(ts.tv_nsec) * 1e-9;
}

// The default preset where it is complete; the coarsening settings it needs otherwise.
Context preset_context() {
  Context ctx;
  if (auto loaded =
          Context::from_ini_file(std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini")) {
    ctx = *loaded;
  }
  ctx.partition.k = 2;
  if (ctx.partition.epsilon == kUnsetF64) ctx.partition.epsilon = 0.03;
  if (ctx.partition.cmaxnet == kUnsetU32) ctx.partition.cmaxnet = 1000;
  CoarseningParameters& c = ctx.coarsening;
  if (c.algorithm == CoarseningAlgorithm::UNDEFINED)
    c.algorithm = CoarseningAlgorithm::diffusion_rating;
  if (c.rating_score == RatingFunction::UNDEFINED) c.rating_score = RatingFunction::heavy_edge;
  if (c.heavy_node_penalty == HeavyNodePenaltyPolicy::UNDEFINED) {
    c.heavy_node_penalty = HeavyNodePenaltyPolicy::no_penalty;
  }
  if (c.s == kUnsetF64) c.s = 1.0;
  return ctx;
}

struct Input {
  Hypergraph hg;
  std::vector<NetId> huge_nets;
};

// nodes: generated cells; huge: number of 50,000-pin nets appended.
const Input& input(u32 nodes, u32 huge) {
  static std::map<std::pair<u32, u32>, Input> cache;
  auto it = cache.find({nodes, huge});
  if (it != cache.end()) return it->second;
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.num_huge_nets = huge;
  o.huge_net_size = 50000;
  Input in{*to_hypergraph(generate_circuit(o), 2), {}};
  for (NetId e = 0; e < in.hg.initial_num_edges(); ++e) {
    if (in.hg.edge_size(e) > 1000) in.huge_nets.push_back(e);
  }
  return cache.emplace(std::pair{nodes, huge}, std::move(in)).first->second;
}

// One multilevel cycle's coarsening and uncoarsening (without refinement); counters in CPU time.
// `stop_after` > 0 ends coarsening after that many contractions, for inputs where the full run
// takes too long.
// `lift` and `cross` set how communities restrict contraction, where the input has them.
void run(benchmark::State& state, const Hypergraph& source, i32 lazy, u32 stop_after,
         f64 lift = 0.0, f64 cross = 0.0) {
  Context ctx = preset_context();
  ctx.coarsening.lazy_rerating = lazy;
  ctx.coarsening.community_lift = lift;
  ctx.coarsening.community_cross_factor = cross;
  ctx.coarsening.contraction_limit = kLimit;
  ctx.coarsening.node_weight_fraction = ctx.coarsening.s / kLimit;
  ctx.coarsening.max_allowed_node_weight = static_cast<Weight>(
      std::ceil(static_cast<f64>(source.total_weight()) * ctx.coarsening.node_weight_fraction));
  const u32 limit = stop_after > 0 ? source.current_num_nodes() - stop_after : kLimit;

  f64 coarsen_s = 0, uncoarsen_s = 0;
  u64 contractions = 0;
  u32 coarsest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DiffusionRatingCoarsener coarsener(source, ctx);
    state.ResumeTiming();
    const f64 t0 = cpu_seconds();
    if (!coarsener.coarsen(limit)) state.SkipWithError("coarsening failed");
    const f64 t1 = cpu_seconds();
    coarsest = coarsener.hypergraph().current_num_nodes();
    while (coarsener.uncontract_next()) {
    }
    const f64 t2 = cpu_seconds();
    coarsen_s += t1 - t0;
    uncoarsen_s += t2 - t1;
    contractions += coarsener.contractions();
    state.PauseTiming();
    { DiffusionRatingCoarsener discard = std::move(coarsener); }
    state.ResumeTiming();
  }
  const f64 iters = static_cast<f64>(state.iterations());
  state.counters["nodes"] = source.current_num_nodes();
  state.counters["pins"] = static_cast<f64>(source.current_num_pins());
  state.counters["coarsest"] = coarsest;
  state.counters["coarsen_ms"] = coarsen_s / iters * 1e3;
  state.counters["uncoarsen_ms"] = uncoarsen_s / iters * 1e3;
  state.counters["ns_per_pin"] =
      coarsen_s / iters * 1e9 / static_cast<f64>(source.current_num_pins());
  state.counters["contractions_per_s"] = static_cast<f64>(contractions) / coarsen_s;
}

// Arg: generated nodes (about 3.5 pins each): 14,000 / 37,000 / 157,000 give about 50,000 /
// 130,000 / 550,000 pins; 32,000 is ibm-sized.
void BM_CoarsenAndUncoarsen(benchmark::State& state) {
  run(state, input(static_cast<u32>(state.range(0)), 0).hg, static_cast<i32>(state.range(1)), 0);
}
BENCHMARK(BM_CoarsenAndUncoarsen)
    ->ArgNames({"nodes", "lazy"})
    ->Args({14000, 0})
    ->Args({32000, 0})
    ->Args({37000, 0})
    ->Args({157000, 0})
    ->Args({14000, 1})
    ->Args({32000, 1})
    ->Args({37000, 1})
    ->Args({157000, 1})
    ->Unit(benchmark::kMillisecond);

// The ibm-sized circuit cut into 40 communities of consecutive ids: restricted (0), lifted at
// 10 coarse nodes per community or when no pair inside one is left (1), or softened to half the
// score across them (2). The first stops above the limit; the others go on to it.
void BM_CoarsenWithCommunities(benchmark::State& state) {
  Hypergraph hg = input(32000, 0).hg;
  const u32 n = hg.initial_num_nodes();
  for (NodeId u = 0; u < n; ++u) hg.set_community(u, static_cast<i32>(u64{u} * 40 / n));
  const i64 mode = state.range(0);
  run(state, hg, 1, 0, mode == 1 ? 10.0 : 0.0, mode == 2 ? 0.5 : 0.0);
}
BENCHMARK(BM_CoarsenWithCommunities)
    ->ArgName("mode")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

// The ibm-sized circuit with a share of its nodes fixed (per mille, drawn at random, half to each
// block), under the default fixed-vertex policy: the fixed-block test sits in the rater's
// candidate loop, and fixed nodes change which pairs coarsening may contract.
void BM_CoarsenWithFixedNodes(benchmark::State& state) {
  Hypergraph hg = input(32000, 0).hg;
  std::vector<BlockId> fixed(hg.initial_num_nodes(), kUnassigned);
  SplitMix64 rng(1);
  const auto per_mille = static_cast<u64>(state.range(0));
  for (BlockId& b : fixed) {
    const u64 r = rng.next() % 1000;
    if (r < per_mille) b = r < per_mille / 2 ? 0 : 1;
  }
  hg.set_fixed_blocks(fixed);
  run(state, hg, 1, 0);
}
BENCHMARK(BM_CoarsenWithFixedNodes)
    ->ArgName("fixed_per_mille")
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond);

// Rates every enabled node of `source` once, with the embedding and the settings of the default
// preset, after coarsening it to `nodes` (the input size: not coarsened). Coarser levels have
// heavier nodes with more and larger nets, which is where coarsening spends its rating time.
// Communities restrict candidates only where `source` has more than one.
// `max_net_size` overrides the preset's rating net-size bound unless it is kUnsetU32.
void rate_coarsened(benchmark::State& state, const Hypergraph& source, i32 lazy,
                    u32 max_net_size = kUnsetU32) {
  Context ctx = preset_context();
  ctx.coarsening.lazy_rerating = lazy;
  if (max_net_size != kUnsetU32) ctx.coarsening.rating_max_net_size = max_net_size;
  ctx.coarsening.contraction_limit = kLimit;
  ctx.coarsening.node_weight_fraction = ctx.coarsening.s / kLimit;
  ctx.coarsening.max_allowed_node_weight = static_cast<Weight>(
      std::ceil(static_cast<f64>(source.total_weight()) * ctx.coarsening.node_weight_fraction));
  DiffusionRatingCoarsener coarsener(source, ctx);
  if (!coarsener.coarsen(static_cast<u32>(state.range(0)))) {
    state.SkipWithError("coarsening failed");
    return;
  }
  const Hypergraph& hg = coarsener.hypergraph();
  DiffusionEmbedding& embedding = coarsener.embedding();
  const std::vector<NodeId> nodes = hg.nodes();
  DiffusionVertexPairRater rater(hg.initial_num_nodes(), ctx.partition.seed);
  rater.follow(hg);
  u64 valid = 0;
  f64 seconds = 0;
  for (auto _ : state) {
    const f64 t0 = cpu_seconds();
    for (NodeId u : nodes) {
      const Result<Rating> r = rater.rate(hg, ctx, embedding, u);
      valid += r && r->valid;
    }
    seconds += cpu_seconds() - t0;
  }
  benchmark::DoNotOptimize(valid);
  const f64 rates = static_cast<f64>(state.iterations()) * static_cast<f64>(nodes.size());
  state.counters["nodes"] = static_cast<f64>(nodes.size());
  state.counters["pins"] = static_cast<f64>(hg.current_num_pins());
  state.counters["ns_per_rate"] = seconds * 1e9 / rates;
}

// The 32,000-node circuit, coarsened with eager rerating.
void BM_RateCoarsenedNodes(benchmark::State& state) {
  rate_coarsened(state, input(32000, 0).hg, 0);
}
BENCHMARK(BM_RateCoarsenedNodes)
    ->ArgName("nodes")
    ->Arg(32000)
    ->Arg(8000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

// The generated power-law hypergraph of `nodes` nodes (seed 1), cut into `communities` runs of
// consecutive ids (1: no restriction).
Hypergraph power_law(u32 nodes, u32 communities) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = 1;
  Hypergraph hg = *to_hypergraph(generate(GeneratorFamily::kPowerLaw, o), 2);
  if (communities > 1) {
    const u32 n = hg.initial_num_nodes();
    for (NodeId u = 0; u < n; ++u) hg.set_community(u, static_cast<i32>(u64{u} * communities / n));
  }
  return hg;
}

// The same on a 10,000-node power-law hypergraph (hub nodes, nets up to 200 pins): a hub's
// rating walks thousands of pins, many of them the same few partners again. Coarsened with lazy
// rerating, as the preset does: eager rerating of every hub neighbour takes minutes here.
void BM_RatePowerLawNodes(benchmark::State& state) {
  static const Hypergraph source = power_law(10000, 1);
  rate_coarsened(state, source, 1);
}
BENCHMARK(BM_RatePowerLawNodes)
    ->ArgName("nodes")
    ->Arg(10000)
    ->Arg(2500)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond);

// A 100,000-node power-law hypergraph, whose per-node arrays no longer fit the private caches:
// the cost of a pin read is mostly its misses there.
void BM_RateLargePowerLawNodes(benchmark::State& state) {
  static const Hypergraph source = power_law(100000, 1);
  rate_coarsened(state, source, 1);
}
BENCHMARK(BM_RateLargePowerLawNodes)
    ->ArgName("nodes")
    ->Arg(100000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);

// The 30,000-node power-law hypergraph (nets up to 600 pins) cut into 100 communities of
// consecutive ids, as community detection restricts coarsening by default: most pins of a large
// net lie outside the rated node's community and are refused.
void BM_RatePowerLawCommunities(benchmark::State& state) {
  static const Hypergraph source = power_law(30000, 100);
  rate_coarsened(state, source, 1);
}
BENCHMARK(BM_RatePowerLawCommunities)
    ->ArgName("nodes")
    ->Arg(30000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

// The 100,000-node power-law hypergraph (nets up to 2,000 pins) in 100 communities, rated with
// every net up to cmaxnet (max_net 0) and with nets over 256 pins left out.
void BM_RatePowerLawNetBound(benchmark::State& state) {
  static const Hypergraph source = power_law(100000, 100);
  rate_coarsened(state, source, 1, static_cast<u32>(state.range(1)));
}
BENCHMARK(BM_RatePowerLawNetBound)
    ->ArgNames({"nodes", "max_net"})
    ->Args({100000, 0})
    ->Args({100000, 256})
    ->Args({10000, 0})
    ->Args({10000, 256})
    ->Unit(benchmark::kMillisecond);

// Generated circuits with 20 nets of about 1,000 pins, below the large-net removal threshold, cut
// into 100 communities of consecutive ids, coarsened lazily as by the default preset: ratings
// read a large net's pins through the community index, and every contraction touches the large
// nets its representative is in.
void BM_CoarsenLargeNetsInCommunities(benchmark::State& state) {
  static std::map<u32, Hypergraph> cache;
  const auto nodes = static_cast<u32>(state.range(0));
  auto it = cache.find(nodes);
  if (it == cache.end()) {
    GeneratorOptions o;
    o.num_nodes = nodes;
    o.seed = 3;
    o.num_huge_nets = 20;
    o.huge_net_size = 999;
    Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
    const u32 n = hg.initial_num_nodes();
    for (NodeId u = 0; u < n; ++u) hg.set_community(u, static_cast<i32>(u64{u} * 100 / n));
    it = cache.emplace(nodes, std::move(hg)).first;
  }
  run(state, it->second, 1, 0);
}
BENCHMARK(BM_CoarsenLargeNetsInCommunities)
    ->ArgName("nodes")
    ->Arg(20000)
    ->Arg(60000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// 157,000 nodes plus three nets of 50,000 pins. keep = 0: the huge nets are set aside before
// coarsening (the default preset's large-net removal); keep = 1: removal off. stop > 0 ends
// coarsening after that many contractions, to compare contractions per second where a full run
// with the huge nets kept would take too long.
void BM_HugeNets(benchmark::State& state) {
  const Input& in = input(157000, 3);
  Hypergraph hg = in.hg;
  if (state.range(0) == 0) {
    // The pipeline's threshold: max(factor x nodes, floor).
    const Context ctx = preset_context();
    const f64 factor = ctx.partition.max_net_removal_factor;
    const u32 floor = ctx.partition.smallest_max_net_threshold;
    const u32 limit = std::max(static_cast<u32>(factor * hg.initial_num_nodes()),
                               floor == kUnsetU32 ? 1000u : floor);
    LargeHyperedgeRemover remover;
    if (remover.remove_large_hyperedges(hg, limit) != in.huge_nets.size()) {
      state.SkipWithError("the preset's large-net removal keeps the huge nets");
      return;
    }
  }
  run(state, hg, static_cast<i32>(state.range(1)), static_cast<u32>(state.range(2)));
}
BENCHMARK(BM_HugeNets)
    ->ArgNames({"keep", "lazy", "stop"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 500})
    ->Args({1, 0, 500})
    ->Args({1, 1, 500})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
