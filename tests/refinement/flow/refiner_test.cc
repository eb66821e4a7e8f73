#include "refinement/flow/refiner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "refinement/two_way_fm.h"
#include "util/rng.h"
#include "util/run_state.h"

namespace zarvel {
namespace {

class OracleOn {
 public:
  OracleOn() { run_.switches.fm_cache_oracle = true; }

 private:
  RunState run_;
  RunScope scope_{run_};
};

Hypergraph circuit(u32 nodes, u64 seed, bool weights = false) {
  GeneratorOptions options;
  options.num_nodes = nodes;
  options.seed = seed;
  options.node_weights = weights;
  options.edge_weights = weights;
  return to_hypergraph(generate_circuit(options), 2).value();
}

Context flow_context(const Hypergraph& hg, FlowExecutionMode mode, u64 beta = 1, i32 seed = 0) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.partition.seed = seed;
  ctx.partition.objective = Objective::cut;
  ctx.refinement.fm_stop_i = 50;
  ctx.refinement.fm_stopping_rule = RefinementStoppingRule::simple;
  ctx.refinement.fm_stop_alpha = 1.0;
  ctx.refinement.flow_execution_policy = mode;
  ctx.refinement.flow_beta = beta;
  ctx.setup_part_weights(hg.total_weight());
  return ctx;
}

// Block 0 = the first half of the nodes by id: the generator places ids on a grid, so this is a
// reasonable but improvable bisection.
void half_split(Hypergraph& hg) {
  const u32 n = hg.initial_num_nodes();
  Weight w = 0;
  for (NodeId u = 0; u < n; ++u) {
    hg.set_node_part(u, 2 * w < hg.total_weight() ? 0 : 1);
    w += hg.node_weight(u);
  }
}

bool within_bound(const Hypergraph& hg, const Context& ctx) {
  return hg.part_weights()[0] <= ctx.partition.max_part_weights[0] &&
         hg.part_weights()[1] <= ctx.partition.max_part_weights[1];
}

TEST(FlowExecutionPolicy, Levels) {
  struct Case {
    u32 mode;
    u64 current;
    u64 initial;
    u64 beta;
    std::vector<u64> expected;
  };
  const Case cases[] = {
      {1, 100, 1000, 0, {1000, 500, 250, 125}},
      {1, 1000, 100, 0, {}},
      {0, 10, 15, 0, {15, 14, 13, 12, 11}},
      {0, 10, 20, 4, {20, 19, 15, 11}},
      {2, 10, 11, 0, {11}},
      {2, 10, 30, 0, {30, 26, 18, 14, 12, 11}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlowExecutionPolicy::levels(c.mode, c.current, c.initial, c.beta), c.expected)
        << "mode " << c.mode << " c " << c.current << " n " << c.initial;
  }
}

// The scan trusts the tracked connectivity to pass over nets inside one block, so every way a
// net's record can mislead it is set up here: unassigned pins (not counted), a pin in a block
// above k (the net goes stale and must be counted from its pins) and pairs that name such a block.
TEST(FlowRefiner, BlockPairCutNetsMatchTheirPins) {
  Hypergraph hg = circuit(300, 5);
  SplitMix64 rng(9);
  const std::vector<std::pair<BlockId, BlockId>> pairs = {{0, 1}, {1, 0}, {0, 2}, {1, 2}};
  for (int state = 0; state < 4; ++state) {
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      const u64 r = rng.next() % 100;
      // State 0 is a plain bisection; later states unassign some nodes and move a few into
      // block 2, which a two-way hypergraph does not track.
      BlockId b = r < 50 ? 0 : 1;
      if (state >= 1 && r < 10) b = kUnassigned;
      if (state >= 2 && r >= 97) b = 2;
      hg.set_node_part(u, b);
    }
    for (auto [a, b] : pairs) {
      std::vector<NetId> expected;
      for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
        bool in_a = false;
        bool in_b = false;
        for (NodeId v : hg.pins(e)) {
          in_a = in_a || hg.part_id(v) == a;
          in_b = in_b || hg.part_id(v) == b;
        }
        if (in_a && in_b) expected.push_back(e);
      }
      EXPECT_EQ(block_pair_cut_hyperedges(hg, a, b), expected)
          << "state " << state << " pair " << a << "," << b;
    }
  }
}

TEST(FlowRefiner, NeverWorsensTheCutNorBreaksBalance) {
  for (u64 seed : {1, 2, 3}) {
    for (bool weights : {false, true}) {
      Hypergraph hg = circuit(600, seed, weights);
      half_split(hg);
      Context ctx = flow_context(hg, FlowExecutionMode::exponential);
      const Metrics before = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
      const bool balanced_before = within_bound(hg, ctx);
      FlowOnlyRefiner refiner(ctx, false);
      refiner.initialize(hg);
      Metrics metrics = before;
      const bool improved = refiner.refine(hg, {}, ctx.partition.max_part_weights, metrics);
      const Metrics after = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
      EXPECT_EQ(metrics.cut, after.cut) << "seed " << seed;
      EXPECT_EQ(metrics.km1, after.km1);
      EXPECT_DOUBLE_EQ(metrics.imbalance, after.imbalance);
      EXPECT_LE(after.cut, before.cut);
      if (balanced_before) {
        EXPECT_TRUE(within_bound(hg, ctx)) << "seed " << seed;
      }
      EXPECT_EQ(improved, after.cut < before.cut || after.imbalance < before.imbalance);
      // The policy had one level (the finest hypergraph): a second call does nothing.
      EXPECT_FALSE(refiner.refine(hg, {}, ctx.partition.max_part_weights, metrics));
    }
  }
}

TEST(FlowRefiner, NodeWeightsSummingBeyondThirtyTwoBitsKeepTheBound) {
  // Nodes of 5 to 11 million: the total is above 2^32, a block and each terminal above 2^31.
  GeneratorOptions options;
  options.num_nodes = 600;
  options.seed = 5;
  options.node_weights = true;
  HgrData data = generate_circuit(options);
  for (u64 i = 0; i < data.node_weights.size(); ++i)
    data.node_weights[i] = 5'000'000 + static_cast<Weight>((i * 2654435761u) % 6'000'001);
  Hypergraph hg = to_hypergraph(std::move(data), 2).value();
  ASSERT_GT(hg.total_weight(), Weight{1} << 32);
  half_split(hg);
  Context ctx = flow_context(hg, FlowExecutionMode::exponential);
  ASSERT_TRUE(within_bound(hg, ctx));
  const Metrics before = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  FlowOnlyRefiner refiner(ctx, false);
  refiner.initialize(hg);
  Metrics metrics = before;
  EXPECT_TRUE(refiner.refine(hg, {}, ctx.partition.max_part_weights, metrics));
  const Metrics after = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  EXPECT_EQ(metrics.cut, after.cut);
  EXPECT_LT(after.cut, before.cut);
  EXPECT_TRUE(within_bound(hg, ctx)) << hg.part_weights()[0] << " " << hg.part_weights()[1];
}

TEST(FlowRefiner, KWaySchedulerOnTwoBlocksMatchesTheGuarantees) {
  Hypergraph hg = circuit(500, 9);
  half_split(hg);
  Context ctx = flow_context(hg, FlowExecutionMode::exponential);
  const Metrics before = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  FlowOnlyRefiner refiner(ctx, true);
  refiner.initialize(hg);
  Metrics metrics = before;
  refiner.refine(hg, {}, ctx.partition.max_part_weights, metrics);
  const Metrics after = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  EXPECT_EQ(metrics.cut, after.cut);
  EXPECT_LE(after.cut, before.cut);
  EXPECT_TRUE(within_bound(hg, ctx));
  for (NodeId u : refiner.accepted_moves()) EXPECT_LT(u, hg.initial_num_nodes());
}

// The half split of a grid-placed circuit is far from a minimum cut, so a refiner that finds
// and applies max-flow cuts must end strictly below it, with either scheduler.
TEST(FlowRefiner, HalfSplitOfACircuitIsStrictlyImproved) {
  for (const bool kway : {false, true}) {
    SCOPED_TRACE(kway ? "k-way" : "two-way");
    Hypergraph hg = circuit(500, 9);
    half_split(hg);
    Context ctx = flow_context(hg, FlowExecutionMode::exponential);
    Metrics metrics = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
    ASSERT_EQ(metrics.cut, 48);
    FlowOnlyRefiner refiner(ctx, kway);
    refiner.initialize(hg);
    EXPECT_TRUE(refiner.refine(hg, {}, ctx.partition.max_part_weights, metrics));
    EXPECT_EQ(metrics::hyperedge_cut(hg), 32);
    EXPECT_EQ(metrics.cut, 32);
    EXPECT_TRUE(within_bound(hg, ctx));
  }
}

TEST(FlowRefiner, SizeGateBelowEveryLevelDisablesFlows) {
  Hypergraph hg = circuit(300, 4);
  half_split(hg);
  Context ctx = flow_context(hg, FlowExecutionMode::exponential);
  ctx.refinement.flow_size_gate = 10;
  const std::vector<BlockId> blocks = [&] {
    std::vector<BlockId> b;
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) b.push_back(hg.part_id(u));
    return b;
  }();
  FlowOnlyRefiner refiner(ctx, false);
  refiner.initialize(hg);
  Metrics metrics = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  EXPECT_FALSE(refiner.refine(hg, {}, ctx.partition.max_part_weights, metrics));
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) EXPECT_EQ(hg.part_id(u), blocks[u]);
}

// A bisection of a hub-heavy power-law input polished by FM until it stops: flows find no cut
// within their bound on it (each call pierces past the bound and changes nothing).
Hypergraph fm_polished_power_law() {
  GeneratorOptions options;
  options.num_nodes = 300;
  options.seed = 1;
  Hypergraph hg = to_hypergraph(generate(GeneratorFamily::kPowerLaw, options), 2).value();
  half_split(hg);
  const Context ctx = flow_context(hg, FlowExecutionMode::exponential);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  fm.initialize(hg);
  Metrics metrics = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
  for (int pass = 0; pass < 50; ++pass) {
    std::vector<NodeId> border;
    for (NodeId u : hg.nodes()) {
      if (hg.is_border_node(u)) border.push_back(u);
    }
    if (!fm.refine(hg, border, ctx.partition.max_part_weights, metrics)) break;
  }
  return hg;
}

std::vector<BlockId> blocks_of(const Hypergraph& hg) {
  std::vector<BlockId> b;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) b.push_back(hg.part_id(u));
  return b;
}

void set_blocks(Hypergraph& hg, const std::vector<BlockId>& blocks) {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, blocks[u]);
}

// Levels whose flow problem finds no cut within its bound: two in a row end the flows of the
// uncoarsening, a level that finds one starts the count again, and so does a new uncoarsening;
// the k-way scheduler, which runs block pairs outside the level policy, never drops levels.
TEST(FlowRefiner, TwoFailedLevelsInARowEndTheFlowsOfTheUncoarsening) {
  Hypergraph hg = fm_polished_power_law();
  const Context ctx = flow_context(hg, FlowExecutionMode::exponential);
  const std::vector<BlockId> polished = blocks_of(hg);
  const u64 n = hg.current_num_nodes();
  auto run_level = [&](TwoWayHyperFlowCutterRefiner& r) {
    Metrics metrics = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
    return r.refine_impl(hg, metrics);
  };

  TwoWayHyperFlowCutterRefiner r(ctx);
  r.initialize_policy(hg);
  r.levels = {n, n, n, n, n};
  EXPECT_FALSE(run_level(r));
  EXPECT_EQ(blocks_of(hg), polished);
  ASSERT_EQ(r.levels.size(), 4u) << "one failed level keeps the others";

  // Five nodes of each block moved across raise the cut far above what the flows then find.
  for (BlockId from : {0, 1}) {
    u32 moved = 0;
    for (NodeId u = 0; u < hg.initial_num_nodes() && moved < 5; ++u) {
      if (polished[u] == from) {
        hg.set_node_part(u, 1 - from);
        ++moved;
      }
    }
  }
  EXPECT_TRUE(run_level(r));
  set_blocks(hg, polished);
  EXPECT_FALSE(run_level(r));
  ASSERT_EQ(r.levels.size(), 2u) << "a level that found a cut restarts the count";
  EXPECT_FALSE(run_level(r));
  EXPECT_TRUE(r.levels.empty());
  EXPECT_EQ(blocks_of(hg), polished);

  r.initialize_policy(hg);
  r.levels = {n, n, n};
  EXPECT_FALSE(run_level(r));
  EXPECT_EQ(r.levels.size(), 2u) << "a new uncoarsening counts afresh";

  TwoWayHyperFlowCutterRefiner pairs(ctx);
  pairs.initialize_policy(hg);
  pairs.ignore_policy = true;
  pairs.levels = {n, n};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(run_level(pairs));
  EXPECT_EQ(pairs.levels.size(), 2u);
}

// Uncoarsening in miniature: contract random same-block pairs, then undo them one by one with
// flows and FM after each, the cache oracle watching every FM pass.
TEST(FmFlowRefiner, CacheOracleStaysSilentThroughUncoarsening) {
  OracleOn oracle;
  for (u64 seed : {5, 6}) {
    Hypergraph hg = circuit(400, seed);
    half_split(hg);
    Context ctx = flow_context(hg, FlowExecutionMode::constant, 7, static_cast<i32>(seed));
    SplitMix64 rng(seed);
    std::vector<Memento> history;
    for (int i = 0; i < 150; ++i) {
      const NodeId u = static_cast<NodeId>(rng.random_index(hg.initial_num_nodes()));
      const NodeId v = static_cast<NodeId>(rng.random_index(hg.initial_num_nodes()));
      if (u == v || !hg.node_enabled(u) || !hg.node_enabled(v) || hg.part_id(u) != hg.part_id(v)) {
        continue;
      }
      history.push_back(hg.contract(u, v));
    }
    FmFlowRefiner refiner(ctx, false);
    refiner.initialize(hg);
    ASSERT_TRUE(refiner.fm().cache_enabled());
    Metrics metrics = Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      hg.uncontract(*it);
      refiner.after_uncontract(hg, *it);
      const std::vector<NodeId> nodes = {it->representative, it->partner};
      const Weight cut_before = metrics.cut;
      refiner.refine(hg, nodes, ctx.partition.max_part_weights, metrics);
      ASSERT_LE(metrics.cut, cut_before);
      ASSERT_EQ(metrics.cut, Metrics::create(hg, ctx.partition.perfect_part_weights, 2).cut);
    }
    refiner.fm().check_cache(hg);
  }
}

}  // namespace
}  // namespace zarvel
