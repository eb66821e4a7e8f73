#include "refinement/two_way_fm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "io/hypergraph_generator.h"
#include "util/rng.h"
#include "util/run_state.h"

namespace zarvel {
namespace {

// Switches the cache oracle on for refiners built while it lives.
class OracleOn {
 public:
  OracleOn() { run_.switches.fm_cache_oracle = true; }

 private:
  RunState run_;
  RunScope scope_{run_};
};

Context fm_context(const Hypergraph& hg, double epsilon, u32 stop_i = 100,
                   RefinementStoppingRule rule = RefinementStoppingRule::simple, i32 seed = 0) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = epsilon;
  ctx.partition.seed = seed;
  ctx.refinement.fm_stop_i = stop_i;
  ctx.refinement.fm_stopping_rule = rule;
  ctx.refinement.fm_stop_alpha = 1.0;
  ctx.setup_part_weights(hg.total_weight());
  return ctx;
}

Hypergraph from_nets(u32 n, std::vector<std::vector<NodeId>> nets, std::vector<Weight> ew = {},
                     std::vector<Weight> nw = {}) {
  const u32 m = static_cast<u32>(nets.size());
  return Hypergraph::from_arrays(n, m, std::move(nets), ew, nw, 2);
}

void assign(Hypergraph& hg, const std::vector<BlockId>& blocks) {
  for (NodeId u = 0; u < blocks.size(); ++u) hg.set_node_part(u, blocks[u]);
}

std::vector<BlockId> blocks_of(const Hypergraph& hg) {
  std::vector<BlockId> blocks(hg.initial_num_nodes());
  for (NodeId u = 0; u < blocks.size(); ++u) blocks[u] = hg.part_id(u);
  return blocks;
}

// Half of the nodes, picked at random, in block 0.
void random_bisection(Hypergraph& hg, u64 seed) {
  std::vector<NodeId> order(hg.initial_num_nodes());
  std::iota(order.begin(), order.end(), 0);
  SplitMix64 rng(seed);
  rng.shuffle_range(order, 0, order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    hg.set_node_part(order[i], i < order.size() / 2 ? 0 : 1);
  }
}

std::vector<NodeId> border_nodes(const Hypergraph& hg) {
  std::vector<NodeId> nodes;
  for (NodeId u : hg.nodes()) {
    if (hg.is_border_node(u)) nodes.push_back(u);
  }
  return nodes;
}

Metrics recount(const Hypergraph& hg, const Context& ctx) {
  return Metrics::create(hg, ctx.partition.perfect_part_weights, 2);
}

bool within_bound(const Hypergraph& hg, const Context& ctx) {
  return hg.part_weights()[0] <= ctx.partition.max_part_weights[0] &&
         hg.part_weights()[1] <= ctx.partition.max_part_weights[1];
}

void expect_cache_exact(const Hypergraph& hg, const TwoWayFmRefiner& fm) {
  for (NodeId u : hg.nodes()) {
    const GainCacheEntry& e = fm.gain_cache().entry(u);
    ASSERT_TRUE(e.valid) << "node " << u;
    ASSERT_EQ(e.value, compute_gain(hg, u)) << "node " << u;
    ASSERT_EQ(e.delta, 0) << "node " << u;
  }
}

struct GeneratedCase {
  u32 nodes;
  u64 seed;
  bool weights;
  u32 huge_nets;
  RefinementStoppingRule rule;
  double epsilon;
};

// Passes from all border nodes of random bisections, with the oracle comparing every cached gain
// to a fresh one after every move; between passes, some nodes move behind the refiner's back and
// are repaired. Every pass must leave the metrics exact, never raise the cut, and keep a balanced
// partition balanced.
TEST(TwoWayFmRefiner, CacheStaysExactAndCutNeverWorsens) {
  const GeneratedCase cases[] = {
      {600, 1, false, 0, RefinementStoppingRule::simple, 0.03},
      {600, 2, true, 2, RefinementStoppingRule::simple, 0.03},
      {900, 3, true, 0, RefinementStoppingRule::adaptive_opt, 0.1},
      {400, 4, false, 3, RefinementStoppingRule::adaptive_opt, 0.0},
      {300, 5, true, 1, RefinementStoppingRule::simple, 0.5},
      // Huge nets of 225 pins: above the size whose pins are queued, so they take gain deltas only.
      {1800, 6, true, 2, RefinementStoppingRule::simple, 0.03},
  };
  OracleOn oracle;
  for (const GeneratedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    GeneratorOptions o;
    o.num_nodes = c.nodes;
    o.seed = c.seed;
    o.node_weights = o.edge_weights = c.weights;
    o.num_huge_nets = c.huge_nets;
    o.huge_net_size = c.nodes / 8;
    Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
    random_bisection(hg, c.seed);
    const Context ctx = fm_context(hg, c.epsilon, 50, c.rule, static_cast<i32>(c.seed));
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    ASSERT_TRUE(fm.cache_enabled());
    Metrics m = recount(hg, ctx);
    SplitMix64 rng(c.seed + 100);
    u32 passes_with_moves = 0;
    for (int pass = 0; pass < 6; ++pass) {
      const Metrics before = m;
      const bool balanced_before = within_bound(hg, ctx);
      const bool improved = fm.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, m);
      passes_with_moves += fm.moves().empty() ? 0 : 1;
      // A moved node stays moved, also when it turns interior.
      std::vector<NodeId> moved_nodes(fm.moves().begin(), fm.moves().end());
      std::sort(moved_nodes.begin(), moved_nodes.end());
      ASSERT_EQ(std::adjacent_find(moved_nodes.begin(), moved_nodes.end()), moved_nodes.end());
      const Metrics exact = recount(hg, ctx);
      ASSERT_EQ(m.cut, exact.cut);
      ASSERT_EQ(m.km1, exact.km1);
      ASSERT_DOUBLE_EQ(m.imbalance, exact.imbalance);
      ASSERT_LE(m.cut, before.cut);
      if (balanced_before) {
        ASSERT_TRUE(within_bound(hg, ctx));
      }
      if (m.cut < before.cut) {
        ASSERT_TRUE(improved);
      }
      expect_cache_exact(hg, fm);

      std::vector<NodeId> moved;
      for (int i = 0; i < 5; ++i) {
        const NodeId u = static_cast<NodeId>(rng.random_index(hg.initial_num_nodes()));
        hg.set_node_part(u, hg.part_id(u) ^ 1);
        moved.push_back(u);
      }
      fm.repair_after_external_moves(hg, moved);
      expect_cache_exact(hg, fm);
      m = recount(hg, ctx);
    }
    EXPECT_GT(passes_with_moves, 0u);
  }
}

TEST(TwoWayFmRefiner, ImprovesARandomBisectionWithinTheBound) {
  GeneratorOptions o;
  o.num_nodes = 2000;
  Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  random_bisection(hg, 9);
  const Context ctx = fm_context(hg, 0.03);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  Metrics m = recount(hg, ctx);
  const Weight start = m.cut;
  while (fm.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, m)) {
  }
  EXPECT_LT(m.cut, start / 2);
  EXPECT_EQ(m.cut, metrics::hyperedge_cut(hg));
  EXPECT_TRUE(within_bound(hg, ctx));
}

// The size-2 rule: moving node 2 (gain +1) into block 0 changes the gain of the other pin of each
// of its two-pin nets by 2w: +2w for node 3 left behind in block 1, -2w for node 1 in block 0.
TEST(TwoWayFmRefiner, SizeTwoNetsChangeTheOtherPinByTwiceTheWeight) {
  for (Weight w : {1, 3, 10}) {
    SCOPED_TRACE(testing::Message() << "w " << w);
    // Net weights make node 2 (gain +1) the only move that does not raise the cut.
    Hypergraph hg = from_nets(4, {{1, 2}, {0, 1}, {2, 3}}, {w + 1, 4 * w, w});
    assign(hg, {0, 0, 1, 1});
    const Context ctx = fm_context(hg, 0.5);  // perfect 2, max 3
    OracleOn oracle;
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    EXPECT_EQ(fm.gain_cache().entry(1).value, (w + 1) - 4 * w);
    EXPECT_EQ(fm.gain_cache().entry(3).value, -w);
    Metrics m = recount(hg, ctx);
    // Block 0 closes after one move into it; block 1 is never open.
    const Weight limits[] = {3, 1};
    const NodeId nodes[] = {0, 1, 2, 3};
    EXPECT_TRUE(fm.refine(hg, nodes, limits, m));
    ASSERT_EQ(std::vector<NodeId>(fm.moves().begin(), fm.moves().end()), std::vector<NodeId>{2});
    EXPECT_EQ(fm.gain_cache().entry(3).value, -w + 2 * w);
    EXPECT_EQ(fm.gain_cache().entry(1).value, (w + 1) - 4 * w - 2 * (w + 1));
    EXPECT_EQ(fm.gain_cache().entry(2).value, -1);
    EXPECT_EQ(m.cut, w);
  }
}

struct RollbackCase {
  const char* name;
  u32 nodes;
  std::vector<std::vector<NodeId>> nets;
  std::vector<BlockId> start;
  double epsilon;
  bool result;
  std::vector<BlockId> end;  // empty: the start partition
  size_t min_moves;
};

TEST(TwoWayFmRefiner, RollbackToTheBestPrefix) {
  const RollbackCase cases[] = {
      // Two triangles joined by one net: every move raises the cut, so all of them are undone.
      {"every move worsens",
       6,
       {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {4, 5}, {3, 5}, {2, 3}},
       {0, 0, 0, 1, 1, 1},
       0.5,
       false,
       {},
       1},
      // Over the bound at the start: two zero-gain moves into block 1 lower the imbalance at the
      // same cut and are kept.
      {"rebalanced at equal cut", 6, {{0, 1, 2, 3, 4, 5}}, {0, 0, 0, 0, 0, 1}, 0.0, true, {}, 2},
      // Node 0 would uncut the only net but empty block 0, so that state is never taken.
      {"emptied block is never best", 2, {{0, 1}}, {0, 1}, 1.0, false, {}, 1},
  };
  OracleOn oracle;
  for (const RollbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hypergraph hg = from_nets(c.nodes, c.nets);
    assign(hg, c.start);
    const Context ctx = fm_context(hg, c.epsilon);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const Metrics start = m;
    std::vector<NodeId> all(c.nodes);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(fm.refine(hg, all, ctx.partition.max_part_weights, m), c.result);
    EXPECT_GE(fm.moves().size(), c.min_moves);
    const Metrics exact = recount(hg, ctx);
    EXPECT_EQ(m.cut, exact.cut);
    EXPECT_DOUBLE_EQ(m.imbalance, exact.imbalance);
    if (!c.result) {
      EXPECT_EQ(blocks_of(hg), c.start);
      EXPECT_EQ(m.cut, start.cut);
      EXPECT_DOUBLE_EQ(m.imbalance, start.imbalance);
    } else {
      EXPECT_EQ(m.cut, start.cut);
      EXPECT_LT(m.imbalance, start.imbalance);
    }
    expect_cache_exact(hg, fm);
  }
}

TEST(TwoWayFmRefiner, EqualBestGainsMoveIntoBlockZeroFirst) {
  Hypergraph hg = from_nets(4, {{0, 2}, {1, 3}});
  assign(hg, {0, 0, 1, 1});
  const Context ctx = fm_context(hg, 1.0);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  Metrics m = recount(hg, ctx);
  const NodeId nodes[] = {0, 1, 2, 3};
  fm.refine(hg, nodes, ctx.partition.max_part_weights, m);
  ASSERT_FALSE(fm.moves().empty());
  EXPECT_GE(fm.moves()[0], 2u);
}

// Passes that must not move anything: the partition, the metrics and the result stay as given.
TEST(TwoWayFmRefiner, PassesWithoutMoves) {
  GeneratorOptions o;
  o.num_nodes = 300;
  Hypergraph base = *to_hypergraph(generate_circuit(o), 2);
  random_bisection(base, 1);
  struct Case {
    const char* name;
    u32 stop_i;
    bool empty_nodes;
    bool closed_blocks;
  };
  const Case cases[] = {
      {"r-fm-stop-i 0", 0, false, false},
      {"no refinement nodes", 100, true, false},
      {"both blocks at their limit", 100, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hypergraph hg = base.clone();
    const Context ctx = fm_context(hg, 0.03, c.stop_i);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const std::vector<NodeId> nodes = c.empty_nodes ? std::vector<NodeId>{} : border_nodes(hg);
    const std::vector<Weight> limits =
        c.closed_blocks ? std::vector<Weight>{0, 0} : ctx.partition.max_part_weights;
    EXPECT_FALSE(fm.refine(hg, nodes, limits, m));
    EXPECT_TRUE(fm.moves().empty());
    EXPECT_EQ(blocks_of(hg), blocks_of(base));
    EXPECT_EQ(m.cut, metrics::hyperedge_cut(base));
  }
}

// Net B holds the nodes of block 0; node 0 is also tied by a net of weight 2 to a node of block 1.
// Moving node 0 (gain 1) makes B cut, after which every other pin of B may move at gain 0: the
// pass tries them while B is small enough to queue its pins, and moves node 0 alone when it is
// larger.
TEST(TwoWayFmRefiner, PinsOfLargeNetsAreNotQueuedByTheirNet) {
  struct Case {
    u32 size;
    bool pins_queued;
  };
  const Case cases[] = {{12, true}, {20, true}, {21, false}, {600, false}};
  OracleOn oracle;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "net of " << c.size << " pins");
    const u32 n = c.size + 10;
    std::vector<NodeId> big(c.size);
    std::iota(big.begin(), big.end(), 0);
    Hypergraph hg = from_nets(n, {big, {0, c.size}}, {1, 2});
    std::vector<BlockId> blocks(n, 1);
    std::fill(blocks.begin(), blocks.begin() + c.size, 0);
    assign(hg, blocks);
    const Context ctx = fm_context(hg, 1.0, 20);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const std::vector<NodeId> start{0};
    EXPECT_TRUE(fm.refine(hg, start, ctx.partition.max_part_weights, m));
    EXPECT_EQ(m.cut, 1);
    EXPECT_EQ(hg.part_id(0), 1);
    EXPECT_EQ(fm.moves().size() > 1, c.pins_queued) << fm.moves().size() << " moves";
    expect_cache_exact(hg, fm);
  }
}

// Node 0 sits in four nets of six pins, each split three to three, and in net {0, c, d} split two
// to one. Moving node 0 changes no gain in the four nets, only those of c and d. As a hub (more
// than twice the average degree) it queues c and d alone; once the other nodes carry single-pin
// nets that raise the average degree, node 0 is an ordinary node and queues every pin it shares.
TEST(TwoWayFmRefiner, HubMovesQueueOnlyPinsWhoseGainChanged) {
  for (const auto& [extra_nets, hub] : {std::pair<u32, bool>{0, true}, {3, false}}) {
    SCOPED_TRACE(testing::Message() << extra_nets << " single-pin nets per other node");
    std::vector<std::vector<NodeId>> nets;
    std::vector<BlockId> blocks{0};
    NodeId next = 1;
    for (u32 i = 0; i < 4; ++i) {
      std::vector<NodeId> net{0};
      for (u32 j = 0; j < 5; ++j) {
        net.push_back(next++);
        blocks.push_back(j < 2 ? 0 : 1);
      }
      nets.push_back(net);
    }
    const NodeId c = next++;
    const NodeId d = next++;
    blocks.push_back(0);
    blocks.push_back(1);
    nets.push_back({0, c, d});
    for (NodeId u = 1; u < next; ++u) {
      for (u32 i = 0; i < extra_nets; ++i) nets.push_back({u});
    }
    Hypergraph hg = from_nets(next, nets);
    assign(hg, blocks);
    const Context ctx = fm_context(hg, 1.0, 20);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const NodeId start[] = {0};
    fm.refine(hg, start, ctx.partition.max_part_weights, m);
    ASSERT_FALSE(fm.moves().empty());
    EXPECT_EQ(fm.moves()[0], 0u);
    const bool only_changed =
        std::ranges::all_of(fm.moves(), [&](NodeId u) { return u == 0 || u == c || u == d; });
    EXPECT_EQ(only_changed, hub) << fm.moves().size() << " moves";
    EXPECT_EQ(m.cut, recount(hg, ctx).cut);
    expect_cache_exact(hg, fm);
  }
}

// Node 0 of block 0 starts the pass. Node 1 is fixed to block 1, node 6 to block 0; nodes 2, 3
// lie in block 0 and 4, 5 in block 1. A pass starts at node 0 unless every cut net of it holds a
// node fixed to the other block and its move gains nothing: such nets leave the cut only if all
// of block 0 around them follows. The first case shows what that gives up: carrying nodes 0, 2
// and 3 across would uncut everything, but nothing else starts a pass there.
TEST(TwoWayFmRefiner, NoPassStartsAtANodeHeldByFixedNodesAcross) {
  struct Case {
    const char* name;
    std::vector<std::vector<NodeId>> nets;
    std::vector<Weight> weights;
    bool starts;
    Weight cut_after;
  };
  const Case cases[] = {
      {"held at gain 0", {{0, 1}, {0, 2}, {2, 3}, {4, 5}}, {1, 1, 1, 1}, false, 1},
      {"held at gain 1 moves", {{0, 1}, {0, 2}, {2, 3}, {4, 5}}, {2, 1, 1, 1}, true, 0},
      {"one cut net without a fixed pin",
       {{0, 1}, {0, 4}, {0, 2}, {0, 3}, {4, 5}},
       {1, 1, 1, 1, 1},
       true,
       0},
      {"fixed pin of its own block",
       {{0, 1}, {0, 6, 4}, {0, 2}, {0, 3}, {4, 5}},
       {1, 1, 1, 1, 1},
       true,
       1},
  };
  OracleOn oracle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hypergraph hg = from_nets(7, c.nets, c.weights);
    assign(hg, {0, 1, 0, 0, 1, 1, 0});
    hg.set_fixed_blocks(std::vector<BlockId>{-1, 1, -1, -1, -1, -1, 0});
    const Context ctx = fm_context(hg, 1.0);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const std::vector<NodeId> start{0};
    fm.refine(hg, start, ctx.partition.max_part_weights, m);
    EXPECT_EQ(!fm.moves().empty(), c.starts) << fm.moves().size() << " moves";
    EXPECT_EQ(m.cut, c.cut_after);
    EXPECT_EQ(m.cut, metrics::hyperedge_cut(hg));
    EXPECT_EQ(hg.part_id(1), 1);
    EXPECT_EQ(hg.part_id(6), 0);
    expect_cache_exact(hg, fm);
  }
}

// On a path cut in the middle every move has gain 0 and walks the cut along, so no state is ever
// accepted and the stopping rule alone ends the pass: after r-fm-stop-i moves for the simple rule,
// or r-fm-stop-fine-i where fewer and the path has at least four times the contraction limit of
// nodes; for the adaptive rule (zero mean gain) once more moves were made than ln(n).
TEST(TwoWayFmRefiner, StoppingRulesEndAFruitlessPass) {
  const u32 n = 1000;
  std::vector<std::vector<NodeId>> nets;
  for (NodeId u = 0; u + 1 < n; ++u) nets.push_back({u, u + 1});
  Hypergraph base = from_nets(n, nets);
  for (NodeId u = 0; u < n; ++u) base.set_node_part(u, u < n / 2 ? 0 : 1);
  struct Case {
    RefinementStoppingRule rule;
    u32 stop_i;
    u32 fine_i;
    u32 contraction_limit;
    std::size_t moves;
  };
  const Case cases[] = {
      {RefinementStoppingRule::simple, 5, 0, 0, 5},
      {RefinementStoppingRule::simple, 40, 0, 250, 40},
      {RefinementStoppingRule::simple, 40, 5, 250, 5},   // 1000 nodes: a fine level
      {RefinementStoppingRule::simple, 40, 5, 251, 40},  // 1004 needed: a coarse one
      {RefinementStoppingRule::simple, 40, 5, 0, 40},    // no contraction limit, no levels
      {RefinementStoppingRule::simple, 5, 40, 250, 5},
      {RefinementStoppingRule::adaptive_opt, 5, 0, 0, 7},  // ln(1000) = 6.9
      {RefinementStoppingRule::adaptive_opt, 5, 2, 250, 7},
  };
  for (const Case& c : cases) {
    Hypergraph hg = base.clone();
    Context ctx = fm_context(hg, 1.0, c.stop_i, c.rule);
    ctx.refinement.fm_stop_fine_i = c.fine_i;
    ctx.coarsening.contraction_limit = c.contraction_limit;
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const NodeId nodes[] = {n / 2 - 1, n / 2};
    EXPECT_FALSE(fm.refine(hg, nodes, ctx.partition.max_part_weights, m));
    EXPECT_EQ(fm.moves().size(), c.moves)
        << "stop " << c.stop_i << ", fine " << c.fine_i << ", limit " << c.contraction_limit;
    EXPECT_EQ(blocks_of(hg), blocks_of(base));
  }
}

// The same fruitless walk along a path, beside 9000 isolated nodes so that the average degree is
// 1: through nodes of degree 2 the simple rule's 40 fruitless moves end the pass; through nodes
// that also carry 8 single-pin nets each (degree 10) their degrees pass 40 x 2 x 1 after the
// ninth move, which ends the pass there.
TEST(TwoWayFmRefiner, FruitlessMovesThroughHeavyNodesEndThePassEarlier) {
  const u32 path = 1000;
  const u32 n = 10000;
  for (const auto& [extra_nets, moves] : {std::pair<u32, std::size_t>{0, 40}, {8, 9}}) {
    std::vector<std::vector<NodeId>> nets;
    for (NodeId u = 0; u + 1 < path; ++u) nets.push_back({u, u + 1});
    for (NodeId u = 0; u < path; ++u) {
      for (u32 i = 0; i < extra_nets; ++i) nets.push_back({u});
    }
    Hypergraph hg = from_nets(n, nets);
    for (NodeId u = 0; u < n; ++u) {
      hg.set_node_part(u, u < path ? (u < path / 2 ? 0 : 1) : static_cast<BlockId>(u % 2));
    }
    const std::vector<BlockId> before = blocks_of(hg);
    const Context ctx = fm_context(hg, 1.0, 40);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    const NodeId nodes[] = {path / 2 - 1, path / 2};
    EXPECT_FALSE(fm.refine(hg, nodes, ctx.partition.max_part_weights, m));
    EXPECT_EQ(fm.moves().size(), moves) << extra_nets << " single-pin nets per path node";
    EXPECT_EQ(blocks_of(hg), before);
  }
}

// Nodes 4 and 5 of block 1 each gain by joining block 0, which is at its bound; the queue limits
// leave room for two more nodes. On a fine level the first of them to move puts block 0 over the
// bound, so the next move leaves block 0; on coarse levels, and without levels, the other one
// follows it first.
TEST(TwoWayFmRefiner, OnFineLevelsAMoveOverTheBoundIsFollowedByOneBack) {
  Hypergraph base = from_nets(8, {{4, 0},
                                  {4, 1},
                                  {4, 2},
                                  {5, 0},
                                  {5, 1},
                                  {5, 2},
                                  {4, 5},
                                  {0, 1},
                                  {1, 2},
                                  {0, 2},
                                  {0, 3},
                                  {6, 7}});
  for (NodeId u = 0; u < 8; ++u) base.set_node_part(u, u < 4 ? 0 : 1);
  struct Case {
    u32 contraction_limit;
    bool back_second;
  };
  for (const Case& c : {Case{2, true}, Case{3, false}, Case{0, false}}) {
    Hypergraph hg = base.clone();
    Context ctx = fm_context(hg, 0.0);
    ctx.coarsening.contraction_limit = c.contraction_limit;
    ASSERT_EQ(ctx.partition.max_part_weights[0], 4);
    const Weight limits[] = {6, 6};
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    Metrics m = recount(hg, ctx);
    fm.refine(hg, border_nodes(hg), limits, m);
    ASSERT_GE(fm.moves().size(), 2u);
    const NodeId first = fm.moves()[0];
    EXPECT_TRUE(first == 4 || first == 5) << first;
    EXPECT_EQ(base.part_id(fm.moves()[1]) == 0, c.back_second)
        << "limit " << c.contraction_limit << ", second move " << fm.moves()[1];
    EXPECT_EQ(m.cut, recount(hg, ctx).cut);
    EXPECT_TRUE(within_bound(hg, ctx));
  }
}

TEST(TwoWayFmRefiner, SameSeedSameMoves) {
  GeneratorOptions o;
  o.num_nodes = 1000;
  o.seed = 7;
  Hypergraph a = *to_hypergraph(generate_circuit(o), 2);
  random_bisection(a, 3);
  Hypergraph b = a.clone();
  const Context ctx = fm_context(a, 0.03, 100, RefinementStoppingRule::simple, 42);
  TwoWayFmRefiner fa = TwoWayFmRefiner::with_salt(ctx, 0);
  TwoWayFmRefiner fb = TwoWayFmRefiner::with_salt(ctx, 0);
  Metrics ma = recount(a, ctx);
  Metrics mb = ma;
  for (int pass = 0; pass < 3; ++pass) {
    fa.refine(a, border_nodes(a), ctx.partition.max_part_weights, ma);
    fb.refine(b, border_nodes(b), ctx.partition.max_part_weights, mb);
    ASSERT_FALSE(fa.moves().empty());
    ASSERT_TRUE(
        std::equal(fa.moves().begin(), fa.moves().end(), fb.moves().begin(), fb.moves().end()));
  }
  EXPECT_EQ(blocks_of(a), blocks_of(b));
  EXPECT_EQ(ma.cut, mb.cut);
}

// Without the cache (here: a node was unassigned at initialize) every gain is computed afresh;
// the passes must be move for move those of a cached refiner.
TEST(TwoWayFmRefiner, UncachedPassesEqualCachedOnes) {
  GeneratorOptions o;
  o.num_nodes = 800;
  o.edge_weights = true;
  Hypergraph cached = *to_hypergraph(generate_circuit(o), 2);
  random_bisection(cached, 5);
  Hypergraph uncached = cached.clone();
  const Context ctx = fm_context(cached, 0.05);
  TwoWayFmRefiner with_cache = TwoWayFmRefiner::with_salt(ctx, 0);
  TwoWayFmRefiner without_cache = TwoWayFmRefiner::with_salt(ctx, 0);
  with_cache.initialize(cached);
  const BlockId b = uncached.part_id(0);
  uncached.set_node_part(0, kUnassigned);
  without_cache.initialize(uncached);
  uncached.set_node_part(0, b);
  ASSERT_TRUE(with_cache.cache_enabled());
  ASSERT_FALSE(without_cache.cache_enabled());
  Metrics mc = recount(cached, ctx);
  Metrics mu = mc;
  for (int pass = 0; pass < 4; ++pass) {
    const bool rc =
        with_cache.refine(cached, border_nodes(cached), ctx.partition.max_part_weights, mc);
    const bool ru =
        without_cache.refine(uncached, border_nodes(uncached), ctx.partition.max_part_weights, mu);
    ASSERT_EQ(rc, ru);
    ASSERT_TRUE(std::equal(with_cache.moves().begin(), with_cache.moves().end(),
                           without_cache.moves().begin(), without_cache.moves().end()));
  }
  EXPECT_EQ(blocks_of(cached), blocks_of(uncached));
  EXPECT_EQ(mc.cut, mu.cut);
}

// Contracts random pairs of neighbours in the same block; returns the mementos in order.
std::vector<Memento> contract_pairs(Hypergraph& hg, u32 count, u64 seed) {
  SplitMix64 rng(seed);
  std::vector<Memento> history;
  for (u32 tries = 0; history.size() < count && tries < 20 * count; ++tries) {
    const NodeId u = static_cast<NodeId>(rng.random_index(hg.initial_num_nodes()));
    if (!hg.node_enabled(u) || hg.node_degree(u) == 0) continue;
    const auto nets = hg.incident_nets(u);
    const auto pins = hg.pins(nets[rng.random_index(nets.size())]);
    const NodeId v = pins[rng.random_index(pins.size())];
    if (v == u || hg.part_id(v) != hg.part_id(u)) continue;
    history.push_back(hg.contract(u, v));
  }
  return history;
}

// A refiner that takes over the buffers of a spent one (after passes on another partition, or on
// another hypergraph) must start as a new one: the same gains, net weight sums and moves. With
// the hypergraph declared the same, its gains come from the cut nets alone; a net of weight zero
// must still switch the constant-time border test off, and on a coarse hypergraph the nodes and
// nets left are the ones counted, through a chain of refiners handing on their storage.
TEST(TwoWayFmRefiner, TakenStorageStartsAsANewRefiner) {
  struct Case {
    bool same_hypergraph;
    bool zero_weight_net;
    u32 spent_nodes;  // nodes of the hypergraph the spent refiner ran on
    u32 contractions;
  };
  const Case cases[] = {{true, false, 600, 0},
                        {true, true, 600, 0},
                        {false, false, 600, 0},
                        {false, false, 300, 0},
                        {true, false, 600, 250}};
  const OracleOn oracle;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.same_hypergraph << c.zero_weight_net << c.spent_nodes << c.contractions);
    GeneratorOptions o;
    o.num_nodes = 600;
    o.edge_weights = true;
    Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
    if (c.zero_weight_net) hg.set_edge_weight(5, 0);
    random_bisection(hg, 5);
    ASSERT_EQ(contract_pairs(hg, c.contractions, 9).size(), c.contractions);
    o.num_nodes = c.spent_nodes;
    Hypergraph other = *to_hypergraph(generate_circuit(o), 2);
    Hypergraph& first = c.spent_nodes == 600 ? hg : other;
    random_bisection(first, 3);
    const Context ctx = fm_context(hg, 0.05);
    TwoWayFmRefiner spent = TwoWayFmRefiner::with_salt(ctx, 0);
    spent.initialize(first);
    Metrics ms = recount(first, ctx);
    for (int pass = 0; pass < 2; ++pass) {
      spent.refine(first, border_nodes(first), ctx.partition.max_part_weights, ms);
    }

    if (c.contractions > 0) {
      // One more hand-over on the coarse hypergraph, from a refiner that took the storage itself.
      random_bisection(hg, 7);
      TwoWayFmRefiner middle = TwoWayFmRefiner::with_salt(ctx, 0);
      middle.take_storage(spent, c.same_hypergraph);
      middle.initialize(hg);
      ms = recount(hg, ctx);
      middle.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, ms);
      spent.take_storage(middle, c.same_hypergraph);
      spent.initialize(hg);
    }

    random_bisection(hg, 11);
    Hypergraph copy = hg.clone();
    TwoWayFmRefiner reused = TwoWayFmRefiner::with_salt(ctx, 0);
    TwoWayFmRefiner fresh = TwoWayFmRefiner::with_salt(ctx, 0);
    reused.take_storage(spent, c.same_hypergraph);
    reused.initialize(hg);
    fresh.initialize(copy);
    expect_cache_exact(hg, reused);
    for (NodeId u : hg.nodes()) {
      ASSERT_EQ(reused.gain_cache().entry(u).multi_pin_weight,
                fresh.gain_cache().entry(u).multi_pin_weight)
          << "node " << u;
    }
    Metrics mr = recount(hg, ctx);
    Metrics mf = mr;
    for (int pass = 0; pass < 3; ++pass) {
      reused.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, mr);
      fresh.refine(copy, border_nodes(copy), ctx.partition.max_part_weights, mf);
      ASSERT_TRUE(std::equal(reused.moves().begin(), reused.moves().end(), fresh.moves().begin(),
                             fresh.moves().end()));
    }
    EXPECT_EQ(blocks_of(hg), blocks_of(copy));
    EXPECT_EQ(mr.cut, mf.cut);
  }

  // Nodes 0 and 1 are border nodes only through the cut net of weight zero: their gains equal
  // minus their net weight sums, and only the pin walk may tell them apart from interior nodes.
  Hypergraph hg =
      from_nets(6, {{0, 1}, {0, 2}, {2, 3}, {1, 4}, {4, 5}, {3, 5}}, {0, 1, 1, 1, 1, 1});
  const Context ctx = fm_context(hg, 1.0);
  assign(hg, {1, 1, 0, 0, 0, 0});
  TwoWayFmRefiner spent = TwoWayFmRefiner::with_salt(ctx, 0);
  spent.initialize(hg);
  assign(hg, {0, 1, 0, 0, 1, 1});
  TwoWayFmRefiner reused = TwoWayFmRefiner::with_salt(ctx, 0);
  reused.take_storage(spent, true);
  reused.initialize(hg);
  Metrics m = recount(hg, ctx);
  reused.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, m);
  EXPECT_TRUE(std::ranges::any_of(reused.moves(), [](NodeId u) { return u <= 1; }));
}

// A net that lists a node twice switches the cache off; gains then come from a recount that takes
// each net once, so the tracked cut stays the real one.
TEST(TwoWayFmRefiner, DuplicatePinsSwitchTheCacheOff) {
  GeneratorOptions o;
  o.num_nodes = 600;
  o.seed = 12;
  o.edge_weights = true;
  HgrData data = generate_circuit(o);
  for (std::size_t e = 0; e < data.edges.size(); e += 7) data.edges[e].push_back(data.edges[e][0]);
  data.edges.push_back({5, 5});
  data.edges.push_back({8, 9, 8});
  data.edge_weights.resize(data.edges.size(), 2);
  data.num_hyperedges = static_cast<u32>(data.edges.size());
  Hypergraph hg = *to_hypergraph(std::move(data), 2);
  ASSERT_TRUE(hg.has_duplicate_pins());
  random_bisection(hg, 4);
  OracleOn oracle;
  const Context ctx = fm_context(hg, 0.05);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  fm.initialize(hg);
  EXPECT_FALSE(fm.cache_enabled());
  Metrics m = recount(hg, ctx);
  for (int pass = 0; pass < 4; ++pass) {
    const Weight before = m.cut;
    fm.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, m);
    ASSERT_EQ(m.cut, metrics::hyperedge_cut(hg));
    ASSERT_LE(m.cut, before);
  }
  EXPECT_FALSE(fm.gain_cache().entry(0).valid);
}

// The uncoarsening loop in small: refine the coarse bisection, then after every uncontraction
// refresh the pair and refine from it while that improves. The oracle checks the cache after
// every move and every uncontraction.
TEST(TwoWayFmRefiner, CacheFollowsUncontractions) {
  GeneratorOptions o;
  o.num_nodes = 1500;
  o.seed = 21;
  o.edge_weights = o.node_weights = true;
  Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  random_bisection(hg, 21);
  const std::vector<Memento> history = contract_pairs(hg, 900, 5);
  ASSERT_GT(history.size(), 500u);
  OracleOn oracle;
  const Context ctx = fm_context(hg, 0.03, 50, RefinementStoppingRule::simple, 3);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  fm.initialize(hg);
  ASSERT_TRUE(fm.cache_enabled());
  Metrics m = recount(hg, ctx);
  const Weight start = m.cut;
  while (fm.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, m)) {
  }
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    hg.uncontract(*it);
    fm.after_uncontract(hg, *it);
    const NodeId pair[] = {it->representative, it->partner};
    for (int run = 0; run < 4; ++run) {
      if (!fm.refine(hg, pair, ctx.partition.max_part_weights, m)) break;
    }
    ASSERT_EQ(m.cut, metrics::hyperedge_cut(hg));
  }
  EXPECT_LT(m.cut, start);
  EXPECT_EQ(hg.current_num_nodes(), hg.initial_num_nodes());
  expect_cache_exact(hg, fm);
}

// Each uncontraction updates the representative's gain from the memento's nets alone; these
// contractions give the memento every kind of entry, with the oracle recounting every gain,
// net weight sum and border test after each step.
TEST(TwoWayFmRefiner, UncontractionUpdatesTheRepresentativeFromTheMemento) {
  struct Case {
    const char* name;
    u32 n;
    std::vector<std::vector<NodeId>> nets;
    std::vector<Weight> weights;
    std::vector<BlockId> blocks;
    std::vector<std::pair<NodeId, NodeId>> contractions;
  };
  const std::vector<Case> cases = {
      {"dropped pin, the representative's block count passes 1 and 2",
       4,
       {{0, 1, 2}, {0, 1, 3}, {1, 2}},
       {2, 3, 5},
       {0, 0, 1, 0},
       {{0, 1}}},
      {"relinked net merged into a parallel one", 3, {{0, 2}, {1, 2}}, {2, 3}, {0, 0, 1}, {{0, 1}}},
      {"relinked net kept, its parallel twin restored",
       3,
       {{1, 2}, {0, 2}},
       {2, 3},
       {0, 0, 1},
       {{0, 1}}},
      {"three parallel nets, one kept",
       4,
       {{0, 2, 3}, {1, 2, 3}, {0, 1, 2, 3}},
       {1, 2, 4},
       {0, 0, 1, 0},
       {{0, 1}}},
      {"single-pin nets from a dropped pin and from a relinked one",
       3,
       {{0, 1}, {1}, {0, 2}},
       {4, 6, 1},
       {0, 0, 1},
       {{0, 1}}},
      {"the representative's own single-pin net restored",
       3,
       {{0}, {0, 1, 2}, {1, 2}},
       {3, 1, 2},
       {0, 0, 1},
       {{0, 1}}},
      {"chain of contractions into one node",
       6,
       {{0, 1}, {1, 2}, {2, 3, 4}, {0, 5}, {2, 5}, {3, 5}, {1, 4}},
       {1, 2, 3, 4, 5, 6, 7},
       {1, 1, 1, 0, 1, 0},
       {{0, 1}, {0, 2}, {0, 4}, {3, 5}}},
      {"zero-weight net switches the weight test off",
       4,
       {{0, 1, 2}, {1, 3}, {0, 3}},
       {0, 2, 3},
       {0, 0, 1, 1},
       {{0, 1}}},
  };
  OracleOn oracle;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hypergraph hg = from_nets(c.n, c.nets, c.weights);
    assign(hg, c.blocks);
    std::vector<Memento> history;
    for (const auto& [u, v] : c.contractions) history.push_back(hg.contract(u, v));
    const Context ctx = fm_context(hg, 0.5);
    TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
    fm.initialize(hg);
    ASSERT_TRUE(fm.cache_enabled());
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      hg.uncontract(*it);
      fm.after_uncontract(hg, *it);
      expect_cache_exact(hg, fm);
    }
  }
}

TEST(TwoWayFmRefinerDeathTest, UncontractionWithoutRefreshIsCaught) {
  GeneratorOptions o;
  o.num_nodes = 300;
  Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  random_bisection(hg, 2);
  const std::vector<Memento> history = contract_pairs(hg, 100, 9);
  const Context ctx = fm_context(hg, 0.03);
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  fm.initialize(hg);
  for (auto it = history.rbegin(); it != history.rend(); ++it) hg.uncontract(*it);
  Metrics m = recount(hg, ctx);
  EXPECT_DEATH(fm.refine(hg, border_nodes(hg), ctx.partition.max_part_weights, m),
               "missing FM cache lifecycle repair for node");
}

TEST(TwoWayFmRefinerDeathTest, InvariantMessages) {
  Hypergraph hg = from_nets(4, {{0, 1, 2, 3}, {1, 2}});
  assign(hg, {0, 0, 1, 1});
  Context three_way = fm_context(hg, 0.1);
  three_way.partition.perfect_part_weights.push_back(1);
  EXPECT_DEATH(TwoWayFmRefiner::with_salt(three_way, 0).initialize(hg),
               "TwoWayFmRefiner needs a 2-way context");

  // A move made behind the refiner's back and not repaired is caught by the oracle.
  const Context ctx = fm_context(hg, 0.5);
  OracleOn oracle;
  TwoWayFmRefiner fm = TwoWayFmRefiner::with_salt(ctx, 0);
  fm.initialize(hg);
  hg.set_node_part(1, 1);
  Metrics m = recount(hg, ctx);
  const NodeId nodes[] = {0};
  EXPECT_DEATH(fm.refine(hg, nodes, ctx.partition.max_part_weights, m), "gain of 0");
  EXPECT_DEATH(fm.check_cache(hg), "cached gain of 0");
  const NodeId moved[] = {1};
  fm.repair_after_external_moves(hg, moved);
  fm.refine(hg, nodes, ctx.partition.max_part_weights, m);
}

}  // namespace
}  // namespace zarvel
