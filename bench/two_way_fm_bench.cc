// Two-way FM passes over all border nodes of an ibm-sized generated circuit (30,000 cells): once
// from a random bisection (long passes, many positive moves) and once from a good one (the grid
// cut between the lower and upper rows: few improving moves, mostly rolled back). Reports moves
// per second of the timed refine call; copying the hypergraph and building the cache are excluded.
#include <benchmark/benchmark.h>

#include <array>
#include <numeric>

#include "context/context.h"
#include "io/hypergraph_generator.h"
#include "refinement/bucket_queue.h"
#include "refinement/two_way_fm.h"
#include "util/rng.h"

namespace zarvel {
namespace {

const Hypergraph& circuit() {
  static const Hypergraph hg = [] {
    GeneratorOptions o;
    o.num_nodes = 30000;
    o.seed = 1;
    return *to_hypergraph(generate_circuit(o), 2);
  }();
  return hg;
}

Hypergraph bisection(bool good) {
  Hypergraph hg = circuit().clone();
  const u32 n = hg.initial_num_nodes();
  std::vector<NodeId> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Ids run row by row over the grid, so the first half of them is the lower half of the chip.
  if (!good) SplitMix64(5).shuffle_range(order, 0, order.size());
  for (u32 i = 0; i < n; ++i) hg.set_node_part(order[i], i < n / 2 ? 0 : 1);
  return hg;
}

void BM_FmPass(benchmark::State& state) {
  const bool good = state.range(0) == 1;
  const bool adaptive = state.range(1) == 1;
  const Hypergraph start = bisection(good);
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.refinement.fm_stopping_rule =
      adaptive ? RefinementStoppingRule::adaptive_opt : RefinementStoppingRule::simple;
  ctx.refinement.fm_stop_i = 350;
  ctx.refinement.fm_stop_alpha = 1.0;
  ctx.setup_part_weights(start.total_weight());
  std::vector<NodeId> border;
  for (NodeId u : start.nodes()) {
    if (start.is_border_node(u)) border.push_back(u);
  }
  const Metrics initial = Metrics::create(start, ctx.partition.perfect_part_weights, 2);
  u64 moves = 0;
  Weight cut = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = start.clone();
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    Metrics m = initial;
    state.ResumeTiming();
    fm.refine(hg, border, ctx.partition.max_part_weights, m);
    moves += fm.moves().size();
    cut = m.cut;
  }
  state.counters["moves/s"] =
      benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
  state.counters["moves/pass"] =
      static_cast<double>(moves) / static_cast<double>(state.iterations());
  state.counters["border"] = static_cast<double>(border.size());
  state.counters["cut_before"] = static_cast<double>(initial.cut);
  state.counters["cut_after"] = static_cast<double>(cut);
}
BENCHMARK(BM_FmPass)
    ->ArgNames({"good", "adaptive"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Building the gain cache for every node of the random bisection.
void BM_FmInitialize(benchmark::State& state) {
  const Hypergraph start = bisection(false);
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.setup_part_weights(start.total_weight());
  for (auto _ : state) {
    Hypergraph hg = start.clone();
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    benchmark::DoNotOptimize(fm.gain_cache().entry(0));
  }
}
BENCHMARK(BM_FmInitialize)->Unit(benchmark::kMillisecond);

// Contracts neighbours of the same block into `hubs` random nodes; returns the mementos.
std::vector<Memento> contract_into_hubs(Hypergraph& coarse, u32 hubs) {
  std::vector<Memento> history;
  SplitMix64 rng(3);
  for (u32 h = 0; h < hubs; ++h) {
    const auto u = static_cast<NodeId>(rng.random_index(coarse.initial_num_nodes()));
    if (!coarse.node_enabled(u)) continue;
    for (u32 round = 0; round < 40 * coarse.initial_num_nodes() / hubs; ++round) {
      const auto nets = coarse.incident_nets(u);
      if (nets.empty()) break;
      const auto pins = coarse.pins(nets[rng.random_index(nets.size())]);
      const NodeId v = pins[rng.random_index(pins.size())];
      if (v != u && coarse.part_id(v) == coarse.part_id(u))
        history.push_back(coarse.contract(u, v));
    }
  }
  return history;
}

// Gain upkeep of uncoarsening: the random bisection is contracted into `range(0)` hubs, each
// swallowing neighbours of its block in breadth-first order, so representatives carry thousands
// of nets; timed are the uncontractions with the refiner's update, per uncontraction.
void BM_FmUncontraction(benchmark::State& state) {
  Hypergraph coarse = bisection(false);
  const auto hubs = static_cast<u32>(state.range(0));
  const std::vector<Memento> history = contract_into_hubs(coarse, hubs);
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.setup_part_weights(coarse.total_weight());
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = coarse.clone();
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    state.ResumeTiming();
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      hg.uncontract(*it);
      fm.after_uncontract(hg, *it);
    }
    benchmark::DoNotOptimize(fm.gain_cache().entry(0));
  }
  state.counters["uncontractions"] = static_cast<double>(history.size());
  state.counters["per_uncontraction"] = benchmark::Counter(
      static_cast<double>(history.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FmUncontraction)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// The initial partitioning pool's hand-over: a refiner takes the storage of the previous run's on
// the same coarse hypergraph (200 hubs left of 30,000 nodes) and builds its cache for a new
// bisection of it.
void BM_FmInitializeTakenOver(benchmark::State& state) {
  Hypergraph coarse = bisection(false);
  contract_into_hubs(coarse, 200);
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.setup_part_weights(coarse.total_weight());
  TwoWayFmRefiner spent = TwoWayFmRefiner::with_salt(ctx, 0);
  spent.initialize(coarse);
  for (auto _ : state) {
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.take_storage(spent, true);
    fm.initialize(coarse);
    benchmark::DoNotOptimize(fm.gain_cache().entry(0));
    spent = std::move(fm);
  }
}
BENCHMARK(BM_FmInitializeTakenOver)->Unit(benchmark::kMicrosecond);

// Half of the nodes, picked at random, in each block; returns the random order used.
std::vector<NodeId> split_at_random(Hypergraph& hg) {
  SplitMix64 rng(5);
  std::vector<NodeId> order(hg.initial_num_nodes());
  std::iota(order.begin(), order.end(), 0);
  rng.shuffle_range(order, 0, order.size());
  for (u32 i = 0; i < order.size(); ++i) hg.set_node_part(order[i], i < order.size() / 2 ? 0 : 1);
  return order;
}

// The preset's local search: simple rule, 25 fruitless moves, epsilon 0.03.
Context pass_context(const Hypergraph& hg) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.refinement.fm_stopping_rule = RefinementStoppingRule::simple;
  ctx.refinement.fm_stop_i = 25;
  ctx.setup_part_weights(hg.total_weight());
  return ctx;
}

// Times `passes` passes on a fresh copy of `start`, each from two random nodes as after an
// uncontraction; reports the time and the moves per pass.
void time_passes_from_random_pairs(benchmark::State& state, const Hypergraph& start,
                                   const std::vector<NodeId>& order, const Context& ctx,
                                   u32 passes) {
  u64 moves = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Hypergraph hg = start.clone();
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    Metrics m = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
    SplitMix64 pick(7);
    state.ResumeTiming();
    for (u32 p = 0; p < passes; ++p) {
      const std::array<NodeId, 2> nodes{order[pick.random_index(order.size())],
                                        order[pick.random_index(order.size())]};
      fm.refine(hg, nodes, ctx.partition.max_part_weights, m);
      moves += fm.moves().size();
    }
  }
  const double total = static_cast<double>(passes) * static_cast<double>(state.iterations());
  state.counters["per_pass"] =
      benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["moves/pass"] = static_cast<double>(moves) / total;
}

// The passes of uncoarsening, each started from two nodes, on the circuit with 20 clock-like nets
// of `range(0)` pins over a random bisection: every such net is cut, so each pass that moves one of
// their pins meets them. Reports the time per pass.
void BM_FmPassesBesideLargeNets(benchmark::State& state) {
  GeneratorOptions o;
  o.num_nodes = 30000;
  o.seed = 1;
  o.num_huge_nets = 20;
  o.huge_net_size = static_cast<u32>(state.range(0));
  Hypergraph start = *to_hypergraph(generate_circuit(o), 2);
  const std::vector<NodeId> order = split_at_random(start);
  const Context ctx = pass_context(start);
  time_passes_from_random_pairs(state, start, order, ctx, 3000);
}
BENCHMARK(BM_FmPassesBesideLargeNets)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The passes of uncoarsening on a hub-heavy input (20,000-node power-law hypergraph): a random
// bisection is first polished by passes over all border nodes, then each timed pass starts from
// two random nodes, as after an uncontraction. Moves of high-degree nodes queue hundreds of
// neighbours each, so the time per pass is mostly activations and queue updates.
void BM_FmPassesPowerLaw(benchmark::State& state) {
  GeneratorOptions o;
  o.num_nodes = 20000;
  o.seed = 1;
  Hypergraph start = *to_hypergraph(generate(GeneratorFamily::kPowerLaw, o), 2);
  const std::vector<NodeId> order = split_at_random(start);
  const Context ctx = pass_context(start);
  {
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(start);
    Metrics m = Metrics::create(start, ctx.partition.perfect_part_weights, 2);
    for (u32 round = 0; round < 4; ++round) {
      std::vector<NodeId> border;
      for (NodeId u : start.nodes()) {
        if (start.is_border_node(u)) border.push_back(u);
      }
      fm.refine(start, border, ctx.partition.max_part_weights, m);
    }
  }
  time_passes_from_random_pairs(state, start, order, ctx, 2000);
}
BENCHMARK(BM_FmPassesPowerLaw)->Unit(benchmark::kMillisecond);

// The queue traffic of FM: `range(0)` ids keyed within +-range(1), then rounds of one pop and
// eight re-keys by small deltas, as the gain updates of a move do. A spread beyond the directly
// indexed key range sends keys through the ordered fallback.
void BM_BucketQueueUpdates(benchmark::State& state) {
  const auto n = static_cast<u32>(state.range(0));
  const i64 spread = state.range(1);
  SplitMix64 rng(11);
  std::vector<i64> keys(n);
  for (i64& k : keys) k = static_cast<i64>(rng.random_index(2 * spread + 1)) - spread;
  BucketQueue q(n);
  u64 operations = 0;
  for (auto _ : state) {
    q.clear();
    for (u32 id = 0; id < n; ++id) q.push(id, keys[id]);
    while (q.size() > 8) {
      q.pop();
      for (u32 i = 0; i < 8; ++i) {
        const auto id = static_cast<u32>(rng.random_index(n));
        if (!q.contains(id)) continue;
        const i64 delta = static_cast<i64>(rng.random_index(5)) - 2;
        q.push(id, q.remove(id) + delta);
      }
      operations += 9;
    }
  }
  state.counters["per_op"] = benchmark::Counter(
      static_cast<double>(operations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BucketQueueUpdates)
    ->Args({20000, 30})
    ->Args({20000, 2000})
    ->Args({20000, 1 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvel
