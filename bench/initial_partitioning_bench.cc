// Initial partitioning on a coarse-sized input: a generated 300-node circuit with node and net
// weights, as the coarsest level of a multilevel run looks. Reports the cut and imbalance each pool
// member reaches (counters) and the time of the whole pool, with runs left unpolished (refiner 0)
// and polished by two-way FM (refiner 1), each member also with every tenth node fixed (blocks
// grow from the fixed nodes); greedy growing alone on a hub-heavy input; and the pool on an input
// with nodes heavier than the slack, with and without runs from their placements; and the whole
// initial partitioning on a level coarsened in place; and the partition resets and moves of
// every run.
#include <benchmark/benchmark.h>

#include "initial_partitioning/pool.h"
#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "refinement/refiner.h"
#include "refinement/two_way_fm.h"

namespace zarvel {
namespace {

constexpr u32 kNodes = 300;

Hypergraph coarse_hypergraph() {
  GeneratorOptions o;
  o.num_nodes = kNodes;
  o.seed = 11;
  o.node_weights = true;
  o.edge_weights = true;
  HgrData d = generate_circuit(o);
  return Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                 d.edge_weights, d.node_weights, 2);
}

// The context of the multilevel run that calls initial partitioning.
Context outer_context(const Hypergraph& hg, bool fm) {
  Context c;
  c.partition.k = 2;
  c.partition.epsilon = 0.03;
  c.partition.seed = 1;
  c.partition.cmaxnet = 1000;
  c.partition.objective = Objective::cut;
  c.partition.mode = Mode::direct;
  c.partition.block_range_low = 1;
  c.partition.block_range_high = 2;
  c.initial_partitioning.runs = 20;
  c.initial_partitioning.block_multiplicities = {1, 1};
  c.initial_partitioning.technique = InitialPartitioningTechnique::flat;
  c.initial_partitioning.mode = Mode::direct;
  c.initial_partitioning.algorithm = InitialPartitionerAlgorithm::pool;
  RefinementParameters& r = c.initial_partitioning.refinement;
  r.algorithm = fm ? RefinementAlgorithm::twoway_fm : RefinementAlgorithm::do_nothing;
  r.fm_stopping_rule = RefinementStoppingRule::simple;
  r.fm_stop_i = 50;
  c.setup_part_weights(hg.total_weight());
  return c;
}

Context bench_context(const Hypergraph& hg, bool fm) {
  return *initial_partitioning::create_context(hg, outer_context(hg, fm));
}

IpHooks bench_hooks() {
  IpHooks hooks;
  hooks.create_refiner = [](const Context& ctx) -> Result<std::unique_ptr<Refiner>> {
    if (ctx.refinement.algorithm == RefinementAlgorithm::twoway_fm) {
      return std::make_unique<TwoWayFmRefiner>(TwoWayFmRefiner::with_salt(ctx, 0));
    }
    return std::make_unique<NullRefiner>();
  };
  return hooks;
}

void report(benchmark::State& state, const Hypergraph& hg, const Context& ctx) {
  state.counters["cut"] = static_cast<double>(metrics::hyperedge_cut(hg));
  state.counters["imbalance"] = metrics::imbalance(hg, ctx.partition.perfect_part_weights, 2);
}

// Every tenth node fixed, to blocks 0 and 1 in turn.
void fix_every_tenth(Hypergraph& hg) {
  std::vector<BlockId> fixed(hg.initial_num_nodes(), kUnassigned);
  for (NodeId u = 0; u < fixed.size(); u += 10) fixed[u] = static_cast<BlockId>((u / 10) % 2);
  hg.set_fixed_blocks(fixed);
}

void BM_PoolMember(benchmark::State& state) {
  const auto algorithm = pool::kEntries[static_cast<std::size_t>(state.range(0))];
  const bool fixed = state.range(2) != 0;
  state.SetLabel(fmt::format("{} {}{}", to_string(algorithm), state.range(1) != 0 ? "fm" : "none",
                             fixed ? " fixed" : ""));
  Hypergraph hg = coarse_hypergraph();
  if (fixed) fix_every_tenth(hg);
  const Context ctx = bench_context(hg, state.range(1) != 0);
  const IpHooks hooks = bench_hooks();
  for (auto _ : state) {
    if (!initial_partitioning::run_algorithm(algorithm, hg, ctx, hooks)) {
      state.SkipWithError("initial partitioning failed");
      return;
    }
  }
  report(state, hg, ctx);
}

// Times whole pool runs on `hg` and reports the last one.
void time_pool(benchmark::State& state, Hypergraph& hg, const Context& ctx) {
  const IpHooks hooks = bench_hooks();
  for (auto _ : state) {
    if (!pool::run(hg, ctx, hooks)) {
      state.SkipWithError("pool failed");
      return;
    }
  }
  report(state, hg, ctx);
}

void BM_Pool(benchmark::State& state) {
  state.SetLabel(state.range(0) != 0 ? "fm" : "none");
  Hypergraph hg = coarse_hypergraph();
  const Context ctx = bench_context(hg, state.range(0) != 0);
  time_pool(state, hg, ctx);
}

void pool_members(benchmark::internal::Benchmark* b) {
  for (int64_t fixed : {0, 1}) {
    for (int64_t refiner : {0, 1}) {
      for (std::size_t i = 0; i < pool::kEntries.size(); ++i) {
        if (pool::entry_enabled(6071, i)) b->Args({static_cast<int64_t>(i), refiner, fixed});
      }
    }
  }
}

// Greedy growing, unpolished, on a hub-heavy input (power-law degrees, nets of up to 100 pins) as
// a coarsest level that coarsening could not shrink: the key updates after each move dominate.
void BM_GreedyOnHubs(benchmark::State& state) {
  const auto algorithm = state.range(0) == 0 ? InitialPartitionerAlgorithm::greedy_round
                                             : InitialPartitionerAlgorithm::greedy_global_maxnet;
  state.SetLabel(std::string(to_string(algorithm)));
  GeneratorOptions o;
  o.num_nodes = 5000;
  o.seed = 2;
  HgrData d = generate(GeneratorFamily::kPowerLaw, o);
  Hypergraph hg = Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                          d.edge_weights, d.node_weights, 2);
  Context ctx = bench_context(hg, false);
  ctx.initial_partitioning.runs = 1;
  const IpHooks hooks = bench_hooks();
  for (auto _ : state) {
    if (!initial_partitioning::run_algorithm(algorithm, hg, ctx, hooks)) {
      state.SkipWithError("initial partitioning failed");
      return;
    }
  }
  state.counters["pins"] = static_cast<double>(hg.current_num_pins());
  report(state, hg, ctx);
}

// The FM-polished pool on the same input with five nodes of a tenth of the total weight each
// (macros above the slack of a block), without (0) and with (1) one pool's worth of runs started
// from their feasible placements.
void BM_PoolHeavyNodes(benchmark::State& state) {
  const bool heavy = state.range(0) != 0;
  state.SetLabel(heavy ? "placements" : "pool");
  GeneratorOptions o;
  o.num_nodes = kNodes;
  o.seed = 11;
  o.node_weights = true;
  o.edge_weights = true;
  HgrData d = generate_circuit(o);
  for (NodeId u = 0; u < 5; ++u) d.node_weights[u * 60] = 150;
  Hypergraph hg = Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                          d.edge_weights, d.node_weights, 2);
  Context ctx = bench_context(hg, true);
  ctx.initial_partitioning.heavy_node_runs = heavy ? 1.0 : 0.0;
  time_pool(state, hg, ctx);
}

// Initial partitioning as a multilevel run calls it: on a 20,000-node circuit contracted in place
// to 300 nodes (0), where every finer node stays behind as a disabled record, and on the compact
// copy of that level (1); the two differ by the copy alone.
void BM_PoolOnCoarseLevel(benchmark::State& state) {
  const bool compact = state.range(0) != 0;
  state.SetLabel(compact ? "compact copy" : "in place");
  GeneratorOptions o;
  o.num_nodes = 20000;
  o.seed = 11;
  o.node_weights = true;
  o.edge_weights = true;
  HgrData d = generate_circuit(o);
  Hypergraph hg = Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                          d.edge_weights, d.node_weights, 2);
  // Neighbours along the nets, in net order, until the coarsest size is reached, none heavier
  // than a few times the average coarse node.
  const Weight heaviest = 3 * hg.total_weight() / kNodes;
  for (bool progress = true; progress && hg.current_num_nodes() > kNodes;) {
    progress = false;
    for (NetId e = 0; e < hg.initial_num_edges() && hg.current_num_nodes() > kNodes; ++e) {
      if (!hg.edge_enabled(e)) continue;
      const auto pins = hg.pins(e);
      if (pins.size() < 2 || pins[0] == pins[1] ||
          hg.node_weight(pins[0]) + hg.node_weight(pins[1]) > heaviest) {
        continue;
      }
      hg.contract(pins[0], pins[1]);
      progress = true;
    }
  }
  if (compact) {
    std::vector<NodeId> sub_id;
    hg = hg.compacted(sub_id);
  }
  const Context ctx = outer_context(hg, true);
  const IpHooks hooks = bench_hooks();
  for (auto _ : state) {
    if (!initial_partitioning::partition(hg, ctx, hooks)) {
      state.SkipWithError("initial partitioning failed");
      return;
    }
  }
  state.counters["nodes"] = static_cast<double>(hg.current_num_nodes());
  report(state, hg, ctx);
}

// The partition state every pool run starts from and moves through: all nodes reset into one
// block in a sweep, then every other node moved to the other block and back, on a 20,000-node
// circuit.
void BM_ResetAndMoves(benchmark::State& state) {
  GeneratorOptions o;
  o.num_nodes = 20000;
  o.seed = 11;
  HgrData d = generate_circuit(o);
  Hypergraph hg =
      Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges), {}, {}, 2);
  for (auto _ : state) {
    hg.reset_partitioning(1);
    for (NodeId u = 0; u < hg.initial_num_nodes(); u += 2) hg.set_node_part(u, 0);
    for (NodeId u = 0; u < hg.initial_num_nodes(); u += 2) hg.set_node_part(u, 1);
    benchmark::DoNotOptimize(hg.part_weights().data());
  }
}

BENCHMARK(BM_PoolMember)->Apply(pool_members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreedyOnHubs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolHeavyNodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolOnCoarseLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResetAndMoves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
