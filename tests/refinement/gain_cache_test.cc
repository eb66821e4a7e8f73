/*
 * Checks computed gains and the cache that stores them, on bisections. A gain is the cut reduction
 * from moving a node to the other block, so computed gains are compared with hand counts and with
 * real moves. The cache tests follow the life of an entry: rebuild fills it, add changes it,
 * begin_move and finish_move bracket a move, and set_baseline fixes the state rollback returns to.
 * The death tests pin the messages for uncached and wrong entries.
 */
#include "refinement/gain_cache.h"

#include <gtest/gtest.h>

#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "util/rng.h"

namespace zarvel {
namespace {

TEST(ComputeGain, HandCountedGains) {
  // Nets: {0} w7, {0,1} w2, {0,2,3} w3, {1,2} w5; blocks 0 = {0,1}, 1 = {2,3,4}.
  const std::vector<Weight> ew{7, 2, 3, 5};
  Hypergraph hg = Hypergraph::from_arrays(5, 4, {{0}, {0, 1}, {0, 2, 3}, {1, 2}}, ew, {}, 2);
  for (NodeId u = 0; u < 5; ++u) hg.set_node_part(u, u < 2 ? 0 : 1);
  struct Case {
    NodeId node;
    i64 gain;
  };
  // Node 0: the single-pin net cancels out (-7 + 7), -2 for {0,1}, +3 for {0,2,3}.
  const Case cases[] = {{0, 1}, {1, 3}, {2, 5}, {3, 0}, {4, 0}};
  // Node 1 loses 2 on {0,1} and gains 5 on {1,2}, giving 3. Node 2 gets nothing from {0,2,3},
  // because node 3 stays behind in block 1. Node 4 has no nets.
  for (const Case& c : cases) EXPECT_EQ(compute_gain(hg, c.node), c.gain) << "node " << c.node;
}

// On a random bisection, every node's gain equals the cut change of actually moving it.
void expect_gains_are_cut_reductions(Hypergraph& hg) {
  SplitMix64 rng(11);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    hg.set_node_part(u, static_cast<BlockId>(rng.random_int(0, 1)));
  }
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    const Weight before = metrics::hyperedge_cut(hg);
    const i64 gain = compute_gain(hg, u);
    const BlockId b = hg.part_id(u);
    hg.set_node_part(u, b ^ 1);
    ASSERT_EQ(gain, before - metrics::hyperedge_cut(hg)) << "node " << u;
    // Moving back keeps later nodes measured against the same bisection.
    hg.set_node_part(u, b);
  }
}

// The gain is the cut reduction of the move, on weighted generated inputs, also where nets list a
// node more than once.
TEST(ComputeGain, EqualsCutReductionOfTheMove) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "duplicate pins" : "distinct pins");
    GeneratorOptions o;
    o.num_nodes = 400;
    o.seed = 3;
    o.edge_weights = true;
    o.num_huge_nets = 2;
    o.huge_net_size = 60;
    HgrData data = generate_circuit(o);
    if (duplicates) {
      for (std::size_t e = 0; e < data.edges.size(); e += 3) {
        data.edges[e].push_back(data.edges[e].back());
      }
      // This net has one distinct node, so no move can cut it and it must add nothing to the gain
      // of node 7.
      data.edges.push_back({7, 7});
      data.edge_weights.push_back(3);
      data.num_hyperedges = static_cast<u32>(data.edges.size());
    }
    Hypergraph hg = *to_hypergraph(std::move(data), 2);
    expect_gains_are_cut_reductions(hg);
  }
}

TEST(GainCache, RollbackRestoresBaselineAndBaselineForgetsHistory) {
  Hypergraph hg = Hypergraph::from_arrays(3, 1, {{0, 1, 2}}, {}, {}, 2);
  for (NodeId u = 0; u < 3; ++u) hg.set_node_part(u, 0);
  GainCache cache;
  cache.reset(3);
  for (NodeId u = 0; u < 3; ++u) cache.rebuild(hg, u);  // all -1
  cache.add(0, 4);
  cache.add(0, -4);  // delta back to 0: listed again on the next change
  cache.add(0, 2);
  cache.add(1, 5);
  const GainCacheEntry before = cache.begin_move(2);
  EXPECT_FALSE(cache.entry(2).valid);
  cache.add(2, 9);  // updates of the mover's own nets do not survive its move
  // The mover's new value is its saved gain negated, -1 becoming 1, since moving back would undo
  // the cut change.
  cache.finish_move(2, before);
  EXPECT_EQ(cache.entry(2).value, 1);
  EXPECT_EQ(cache.entry(0).value, 1);
  EXPECT_EQ(cache.entry(1).value, 4);

  cache.set_baseline();
  cache.add(1, -3);
  // Takes node 1 from 1 back to the new baseline 4, not to the -1 it was rebuilt with.
  cache.rollback();
  EXPECT_EQ(cache.entry(0).value, 1);
  EXPECT_EQ(cache.entry(1).value, 4);
  EXPECT_EQ(cache.entry(2).value, 1);
  for (NodeId u = 0; u < 3; ++u) EXPECT_EQ(cache.entry(u).delta, 0);

  cache.add(0, 6);
  cache.add(2, -1);
  const GainCacheEntry moved = cache.begin_move(1);
  cache.finish_move(1, moved);
  // The move negated node 1 from 4 to -4; rollback must undo that as well as the plain changes.
  cache.rollback();
  EXPECT_EQ(cache.entry(0).value, 1);
  EXPECT_EQ(cache.entry(1).value, 4);
  EXPECT_EQ(cache.entry(2).value, 1);
}

TEST(GainCache, NetWeightSumSurvivesEveryGainChange) {
  Hypergraph hg = Hypergraph::from_arrays(3, 1, {{0, 1, 2}}, {}, {}, 2);
  for (NodeId u = 0; u < 3; ++u) hg.set_node_part(u, 0);
  GainCache cache;
  cache.reset(3);
  cache.set_multi_pin_weight(0, 7);
  cache.rebuild(hg, 0);
  cache.add_multi_pin_weight(0, -2);
  cache.shift(0, 3);
  cache.set_baseline();
  cache.add(0, 4);
  const GainCacheEntry before = cache.begin_move(0);
  cache.finish_move(0, before);
  // The gain runs from -1 to 2 by the shift, 6 by the add and -6 by the move, then returns to the
  // baseline 2. The weight sum stays 7 - 2 = 5.
  cache.rollback();
  EXPECT_EQ(cache.entry(0).value, 2);
  EXPECT_EQ(cache.entry(0).multi_pin_weight, 5);
  EXPECT_EQ(cache.entry(1).multi_pin_weight, 0);
}

TEST(GainCacheDeathTest, MoveOfUncachedNodeStops) {
  GainCache cache;
  cache.reset(2);
  EXPECT_DEATH(cache.begin_move(1), "assertion failed: e.valid");
}

TEST(GainCacheDeathTest, CheckNamesTheNode) {
  Hypergraph hg = Hypergraph::from_arrays(3, 1, {{0, 1, 2}}, {}, {}, 2);
  for (NodeId u = 0; u < 3; ++u) hg.set_node_part(u, u == 0 ? 0 : 1);
  GainCache cache;
  cache.reset(3);
  for (NodeId u = 0; u < 2; ++u) cache.rebuild(hg, u);
  EXPECT_DEATH(cache.check(hg), "uncached node 2");
  cache.rebuild(hg, 2);
  cache.check(hg);
  // Node 1 has true gain 0, since node 2 would keep the net cut, so a cached 2 must be reported.
  cache.add(1, 2);
  EXPECT_DEATH(cache.check(hg), "cached gain of 1");
}

}  // namespace
}  // namespace zarvel
