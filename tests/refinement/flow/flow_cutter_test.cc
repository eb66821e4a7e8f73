#include "refinement/flow/flow_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

#include "refinement/flow/flow_hypergraph.h"
#include "refinement/flow/flow_test_networks.h"
#include "util/rng.h"

namespace zarvel {
namespace {

using flow_testing::edmonds_karp;

FlowHypergraph random_flow_hg(SplitMix64& rng, u32 n, u32 m, u32 max_size) {
  return flow_testing::random_flow_hg(rng, n, m, max_size, 3);
}

i64 cut_of(const HyperFlowCutter& cutter) {
  const FlowHypergraph& fh = cutter.flow_hg();
  i64 cut = 0;
  for (u32 e = 0; e < fh.num_nets(); ++e) {
    bool source = false;
    bool sink = false;
    for (i32 p = fh.first_pin[e]; p < fh.first_pin[e + 1]; ++p) {
      const u32 v = static_cast<u32>(fh.pin_nodes[p]);
      (cutter.is_source_side(v) ? source : sink) = true;
    }
    if (source && sink) cut += fh.capacities[e];
  }
  return cut;
}

// Every node on exactly one side, the side weights add up, terminals on their own side.
void expect_complete_bipartition(const HyperFlowCutter& cutter, u32 s, u32 t) {
  const FlowHypergraph& fh = cutter.flow_hg();
  i64 source_weight = 0;
  i64 sink_weight = 0;
  for (u32 v = 0; v < fh.num_nodes(); ++v) {
    ASSERT_NE(cutter.is_source_side(v), cutter.is_sink_side(v)) << "node " << v;
    (cutter.is_source_side(v) ? source_weight : sink_weight) += fh.node_weights[v];
  }
  EXPECT_EQ(source_weight, cutter.source_weight());
  EXPECT_EQ(sink_weight, cutter.sink_weight());
  EXPECT_TRUE(cutter.is_source_side(s));
  EXPECT_TRUE(cutter.is_sink_side(t));
  EXPECT_EQ(fh.direction, 1);
}

TEST(HyperFlowCutter, UnconstrainedRunFindsTheMaximumFlowAndItsCut) {
  SplitMix64 rng(11);
  for (int round = 0; round < 200; ++round) {
    const u32 n = static_cast<u32>(rng.random_int(2, 14));
    const u32 m = static_cast<u32>(rng.random_int(1, 20));
    FlowHypergraph fh = random_flow_hg(rng, n, m, round % 2 == 0 ? 3 : 6);
    const u32 s = 0;
    const u32 t = n - 1;
    const i64 expected = edmonds_karp(fh, s, t);
    const u32 total = static_cast<u32>(fh.total_node_weight);
    HyperFlowCutter cutter(std::move(fh), {}, rng.next(), round % 3 != 0);
    cutter.set_max_weights(total, total);
    ASSERT_TRUE(cutter.run_until_balanced_or_flow_bound_exceeded(s, t)) << "round " << round;
    EXPECT_EQ(cutter.flow_value(), expected) << "round " << round;
    expect_complete_bipartition(cutter, s, t);
    EXPECT_EQ(cut_of(cutter), cutter.flow_value()) << "round " << round;
  }
}

TEST(HyperFlowCutter, BalancedRunsRespectMaxWeightsAndCutEqualsFlow) {
  SplitMix64 rng(23);
  int successes = 0;
  for (int round = 0; round < 300; ++round) {
    const u32 n = static_cast<u32>(rng.random_int(4, 24));
    const u32 m = static_cast<u32>(rng.random_int(n / 2, 2 * n));
    FlowHypergraph fh = random_flow_hg(rng, n, m, round % 2 == 0 ? 3 : 5);
    const u32 s = 0;
    const u32 t = n - 1;
    const i64 min_cut = edmonds_karp(fh, s, t);
    const i64 total = fh.total_node_weight;
    const u32 max_weight = static_cast<u32>(
        std::max<i64>({(total + 1) / 2 + total / 10, fh.node_weights[s], fh.node_weights[t]}));
    HyperFlowCutter cutter(std::move(fh), {}, rng.next(), round % 2 == 0);
    cutter.set_max_weights(max_weight, max_weight);
    if (!cutter.run_until_balanced_or_flow_bound_exceeded(s, t)) continue;
    ++successes;
    expect_complete_bipartition(cutter, s, t);
    EXPECT_LE(cutter.source_weight(), max_weight) << "round " << round;
    EXPECT_LE(cutter.sink_weight(), max_weight) << "round " << round;
    EXPECT_EQ(cut_of(cutter), cutter.flow_value()) << "round " << round;
    EXPECT_GE(cutter.flow_value(), min_cut) << "round " << round;
  }
  EXPECT_GT(successes, 200);
}

// Each node's incidences in another order: the searches meet nets and nodes in another order
// and find other maximum flows, while the reachable sets of every maximum flow stay the same.
FlowHypergraph with_shuffled_incidences(FlowHypergraph fh, SplitMix64& rng) {
  for (u32 u = 0; u < fh.num_nodes(); ++u) {
    const u32 begin = static_cast<u32>(fh.first_incidence[u]);
    for (u32 i = fh.degree(u); i > 1; --i) {
      const u32 j = static_cast<u32>(rng.random_index(i));
      std::swap(fh.incidences[begin + i - 1], fh.incidences[begin + j]);
      std::swap(fh.incidence_nets[begin + i - 1], fh.incidence_nets[begin + j]);
    }
  }
  return fh;
}

// The cutter pierces, balances and writes the same partition whichever maximum flow it finds.
TEST(HyperFlowCutter, ResultDoesNotDependOnWhichMaximumFlowIsFound) {
  SplitMix64 rng(37);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const u32 n = static_cast<u32>(rng.random_int(8, 40));
    const u32 m = static_cast<u32>(rng.random_int(n, 3 * n));
    const FlowHypergraph fh = random_flow_hg(rng, n, m, round % 2 == 0 ? 3 : 6);
    std::vector<i32> distances(n);
    for (i32& d : distances) d = static_cast<i32>(rng.random_int(-4, 4));
    const i64 total = fh.total_node_weight;
    const i64 max_weight =
        std::max<i64>({(total + 1) / 2 + total / 20, fh.node_weights[0], fh.node_weights[n - 1]});
    const u64 seed = rng.next();
    const bool most_balanced = round % 3 != 0;
    HyperFlowCutter a(fh, distances, seed, most_balanced);
    HyperFlowCutter b(with_shuffled_incidences(fh, rng), distances, seed, most_balanced);
    for (HyperFlowCutter* c : {&a, &b}) c->set_max_weights(max_weight, max_weight);
    const bool ok = a.run_until_balanced_or_flow_bound_exceeded(0, n - 1);
    ASSERT_EQ(b.run_until_balanced_or_flow_bound_exceeded(0, n - 1), ok);
    if (!ok) continue;
    EXPECT_EQ(a.flow_value(), b.flow_value());
    for (u32 v = 0; v < n; ++v) ASSERT_EQ(a.is_source_side(v), b.is_source_side(v)) << "node " << v;
  }
}

// The side that did not pierce updates its reachable set after each maximum flow instead of
// searching it again; every decision after that reads the set, so any node it keeps or drops
// wrongly shows up in the piercing, the balance or the partition. Sizes up to a few dozen nodes
// with many pierces per run, nets from two pins to a third of the nodes (hubs that many paths
// share), and runs with and without the most-balanced-cut search.
TEST(HyperFlowCutter, UpdatedReachableSetsGiveTheResultsOfNewSearches) {
  SplitMix64 rng(41);
  int successes = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const u32 n = static_cast<u32>(rng.random_int(6, 60));
    const u32 m = static_cast<u32>(rng.random_int(n, 3 * n));
    const u32 max_size = round % 3 == 0 ? std::max<u32>(3, n / 3) : 3 + static_cast<u32>(round % 4);
    const FlowHypergraph fh = flow_testing::random_flow_hg(rng, n, m, max_size, 1 + round % 4);
    std::vector<i32> distances(n);
    for (i32& d : distances) d = static_cast<i32>(rng.random_int(-3, 3));
    const i64 total = fh.total_node_weight;
    const i64 slack = round % 2 == 0 ? total / 50 : total / 8;
    const i64 max_weight =
        std::max<i64>({(total + 1) / 2 + slack, fh.node_weights[0], fh.node_weights[n - 1]});
    const u64 seed = rng.next();
    const bool most_balanced = round % 4 != 0;
    HyperFlowCutter updated(fh, distances, seed, most_balanced);
    HyperFlowCutter searched(fh, distances, seed, most_balanced);
    searched.set_reach_updates(false);
    for (HyperFlowCutter* c : {&updated, &searched}) c->set_max_weights(max_weight, max_weight);
    const bool ok = searched.run_until_balanced_or_flow_bound_exceeded(0, n - 1);
    ASSERT_EQ(updated.run_until_balanced_or_flow_bound_exceeded(0, n - 1), ok);
    EXPECT_EQ(updated.flow_value(), searched.flow_value());
    if (!ok) continue;
    ++successes;
    EXPECT_EQ(updated.source_weight(), searched.source_weight());
    for (u32 v = 0; v < n; ++v) {
      ASSERT_EQ(updated.is_source_side(v), searched.is_source_side(v)) << "node " << v;
    }
  }
  EXPECT_GT(successes, 300);
}

TEST(HyperFlowCutter, FlowBoundBelowTheMaximumFlowFails) {
  // Two parallel paths of capacity 2 each: the maximum flow is 4.
  FlowHypergraphBuilder b;
  for (int i = 0; i < 4; ++i) b.add_node(1);
  for (auto [u, v] : {std::pair{0u, 1u}, {1u, 3u}, {0u, 2u}, {2u, 3u}}) {
    b.open_net(2);
    b.add_pin(u);
    b.add_pin(v);
  }
  FlowHypergraph fh = std::move(b).build();
  HyperFlowCutter low(fh, {}, 1, true);
  low.set_max_weights(4, 4);
  low.set_flow_bound(3);
  EXPECT_FALSE(low.run_until_balanced_or_flow_bound_exceeded(0, 3));
  EXPECT_FALSE(low.state().partition_written);
  HyperFlowCutter exact(std::move(fh), {}, 1, true);
  exact.set_max_weights(4, 4);
  exact.set_flow_bound(4);
  EXPECT_TRUE(exact.run_until_balanced_or_flow_bound_exceeded(0, 3));
  EXPECT_EQ(exact.flow_value(), 4);
}

TEST(HyperFlowCutter, MostBalancedCutBalancesAnEqualCut) {
  // A path s - a - b - c - d - t of unit capacities: every cut has weight 1, so the most balanced
  // one splits the path in the middle.
  FlowHypergraphBuilder b;
  for (int i = 0; i < 6; ++i) b.add_node(1);
  for (u32 u = 0; u + 1 < 6; ++u) {
    b.open_net(1);
    b.add_pin(u);
    b.add_pin(u + 1);
  }
  FlowHypergraph fh = std::move(b).build();
  for (bool mbc : {false, true}) {
    HyperFlowCutter cutter(fh, {}, 5, mbc);
    cutter.set_max_weights(5, 5);
    ASSERT_TRUE(cutter.run_until_balanced_or_flow_bound_exceeded(0, 5));
    EXPECT_EQ(cutter.flow_value(), 1);
    if (mbc) {
      EXPECT_EQ(cutter.source_weight(), 3);
      EXPECT_EQ(cutter.sink_weight(), 3);
    }
  }
}

TEST(HyperFlowCutter, WeightsBeyondThirtyTwoBitsKeepTheBalance) {
  // A path s - a - b - t weighing 3e9, 2e9, 2e9, 3e9 (total 1e10) with capacities 1, 5, 5 and a
  // bound of 5.5e9 per side: the cheapest cut {s | a b t} is too heavy on the sink side, so the
  // balanced answer cuts the middle net. Node weights, their total and the bound all lie beyond
  // 32 bits.
  FlowHypergraphBuilder b;
  for (i64 w :
       std::initializer_list<i64>{3'000'000'000, 2'000'000'000, 2'000'000'000, 3'000'000'000})
    b.add_node(w);
  const i64 capacities[] = {1, 5, 5};
  for (u32 u = 0; u < 3; ++u) {
    b.open_net(capacities[u]);
    b.add_pin(u);
    b.add_pin(u + 1);
  }
  FlowHypergraph fh = std::move(b).build();
  EXPECT_EQ(fh.total_node_weight, 10'000'000'000);
  for (bool mbc : {false, true}) {
    HyperFlowCutter cutter(fh, {}, 3, mbc);
    cutter.set_max_weights(5'500'000'000, 5'500'000'000);
    ASSERT_TRUE(cutter.run_until_balanced_or_flow_bound_exceeded(0, 3)) << "mbc " << mbc;
    expect_complete_bipartition(cutter, 0, 3);
    EXPECT_EQ(cutter.flow_value(), 5) << "mbc " << mbc;
    EXPECT_EQ(cutter.source_weight(), 5'000'000'000) << "mbc " << mbc;
    EXPECT_EQ(cutter.sink_weight(), 5'000'000'000) << "mbc " << mbc;
  }
}

TEST(HyperFlowCutter, HeavyTerminalIsAnInvariantViolation) {
  FlowHypergraphBuilder b;
  b.add_node(5);
  b.add_node(1);
  b.open_net(1);
  b.add_pin(0);
  b.add_pin(1);
  HyperFlowCutter cutter(std::move(b).build(), {}, 1, false);
  cutter.set_max_weights(4, 4);
  EXPECT_DEATH(cutter.run_until_balanced_or_flow_bound_exceeded(0, 1),
               "terminal weight exceeds its max block weight");
}

}  // namespace
}  // namespace zarvel
