// Flow refinement around the cut of a good bisection of an ibm-sized generated circuit: the
// bisection comes from a split by node id polished by FM until it stops improving, then one flow
// refinement call (all its iterations) runs on a copy. Reports the cut before and after and the
// time per call; the benchmark argument is the region's scaling factor in percent. The same on a
// hub-heavy power-law input of 3,000 nodes, whose flow problems carry many times the flow of a
// circuit's and mostly end above their bound. A circuit of 40,000 nodes at the default scaling
// shows what grows with the region: its searches run over regions far larger than the caches,
// and once more with the region's depth capped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "refinement/flow/extractor.h"
#include "refinement/flow/flow_cutter.h"
#include "refinement/flow/refiner.h"
#include "refinement/two_way_fm.h"

namespace zarvel {
namespace {

constexpr u32 kNodes = 12000;
constexpr u32 kLargeNodes = 40000;

Context bench_context(const Hypergraph& hg, f64 alpha) {
  Context c;
  c.partition.k = 2;
  c.partition.epsilon = 0.03;
  c.partition.seed = 1;
  c.partition.objective = Objective::cut;
  c.refinement.fm_stop_i = 100;
  c.refinement.fm_stopping_rule = RefinementStoppingRule::simple;
  c.refinement.fm_stop_alpha = 1.0;
  c.refinement.flow_execution_policy = FlowExecutionMode::exponential;
  c.refinement.hfc_scaling = alpha;
  c.setup_part_weights(hg.total_weight());
  return c;
}

struct Input {
  Hypergraph hg;
  Context ctx;
};

const Input& fm_bisection(GeneratorFamily family, f64 alpha, u32 nodes) {
  static std::vector<std::tuple<GeneratorFamily, f64, u32, Input>> cache;
  for (auto& [f, a, n, in] : cache) {
    if (f == family && a == alpha && n == nodes) return in;
  }
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = 3;
  HgrData d = generate(family, o);
  Hypergraph hg = Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                          d.edge_weights, d.node_weights, 2);
  Weight w = 0;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    hg.set_node_part(u, 2 * w < hg.total_weight() ? 0 : 1);
    w += hg.node_weight(u);
  }
  Context ctx = bench_context(hg, alpha);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  fm.initialize(hg);
  Metrics m = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  for (int pass = 0; pass < 50; ++pass) {
    std::vector<NodeId> border;
    for (NodeId u : hg.nodes()) {
      if (hg.is_border_node(u)) border.push_back(u);
    }
    if (!fm.refine(hg, border, ctx.partition.max_part_weights, m)) break;
  }
  cache.emplace_back(family, alpha, nodes, Input{std::move(hg), std::move(ctx)});
  return std::get<3>(cache.back());
}

void run_flow_refinement(benchmark::State& state, GeneratorFamily family, u32 nodes,
                         i32 region_layers = 0) {
  const f64 alpha = static_cast<f64>(state.range(0)) / 100.0;
  const Input& in = fm_bisection(family, alpha, nodes);
  Context ctx = in.ctx.clone();
  ctx.refinement.region_layers = region_layers;
  const Weight before = metrics::hyperedge_cut(in.hg);
  Weight after = before;
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = in.hg.clone();
    FlowOnlyRefiner refiner(ctx, false);
    refiner.initialize(hg);
    Metrics m = Metrics::create(hg, in.ctx.partition.perfect_part_weights, 2);
    state.ResumeTiming();
    refiner.refine(hg, {}, in.ctx.partition.max_part_weights, m);
    after = m.cut;
  }
  state.counters["cut_before"] = static_cast<double>(before);
  state.counters["cut_after"] = static_cast<double>(after);
}

void BM_FlowRefinementAroundFmCut(benchmark::State& state) {
  run_flow_refinement(state, GeneratorFamily::kCircuit, kNodes);
}
BENCHMARK(BM_FlowRefinementAroundFmCut)->Arg(5)->Arg(25)->Arg(1600)->Unit(benchmark::kMillisecond);

void BM_FlowRefinementAroundFmCutLarge(benchmark::State& state) {
  run_flow_refinement(state, GeneratorFamily::kCircuit, kLargeNodes);
}
BENCHMARK(BM_FlowRefinementAroundFmCutLarge)->Arg(800)->Unit(benchmark::kMillisecond);

// The large circuit with its regions capped at six layers per side, as the default preset does.
void BM_FlowRefinementAroundFmCutLargeCapped(benchmark::State& state) {
  run_flow_refinement(state, GeneratorFamily::kCircuit, kLargeNodes, 6);
}
BENCHMARK(BM_FlowRefinementAroundFmCutLargeCapped)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_FlowRefinementAroundFmCutPowerLaw(benchmark::State& state) {
  run_flow_refinement(state, GeneratorFamily::kPowerLaw, 3000);
}
BENCHMARK(BM_FlowRefinementAroundFmCutPowerLaw)->Arg(800)->Unit(benchmark::kMillisecond);

// One flow problem of the large circuit, extracted once and cut again on every iteration: the
// cutter alone (layered searches, blocking flows, assimilation), without the extraction or the
// move bookkeeping of the refiner. The argument is the region's scaling factor in percent.
void BM_HyperFlowCutterOnExtractedRegion(benchmark::State& state) {
  const f64 alpha = static_cast<f64>(state.range(0)) / 100.0;
  const Input& in = fm_bisection(GeneratorFamily::kCircuit, alpha, kLargeNodes);
  const std::vector<NetId> cut = block_pair_cut_hyperedges(in.hg, 0, 1);
  SplitMix64 rng(1);
  const FlowSnapshot snap = extract_flow_snapshot(in.hg, in.ctx, cut, 0, 1, rng);
  const auto& maxw = in.ctx.partition.max_part_weights;
  i64 flow = 0;
  bool ok = false;
  for (auto _ : state) {
    state.PauseTiming();
    HyperFlowCutter cutter(snap.flow_hg, snap.distances, 7, in.ctx.refinement.most_balanced_cut);
    cutter.set_max_weights(std::max(in.hg.part_weights()[0], maxw[0]),
                           std::max(in.hg.part_weights()[1], maxw[1]));
    cutter.set_flow_bound(snap.extraction_cut - snap.base_cut);
    state.ResumeTiming();
    ok = cutter.run_until_balanced_or_flow_bound_exceeded(snap.source, snap.sink);
    flow = cutter.flow_value();
  }
  state.counters["region_nodes"] = static_cast<double>(snap.flow_hg.num_nodes());
  state.counters["flow"] = static_cast<double>(flow + snap.base_cut);
  state.counters["balanced"] = ok ? 1.0 : 0.0;
}
BENCHMARK(BM_HyperFlowCutterOnExtractedRegion)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
