#include "refinement/flow/max_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

#include "refinement/flow/flow_hypergraph.h"
#include "refinement/flow/flow_test_networks.h"
#include "refinement/flow/reachable.h"
#include "util/rng.h"

namespace zarvel {
namespace {

struct Net {
  i64 capacity;
  std::vector<u32> pins;
};

FlowHypergraph make_flow_hg(const std::vector<i32>& weights, const std::vector<Net>& nets) {
  FlowHypergraphBuilder b;
  for (i32 w : weights) b.add_node(w);
  for (const Net& net : nets) {
    b.open_net(net.capacity);
    for (u32 v : net.pins) b.add_pin(v);
  }
  return std::move(b).build();
}

using flow_testing::edmonds_karp;

// The searches read a net's flows into it from its list of pins that have carried flow: each
// listed once, and every pin with nonzero flow among them.
void expect_flowing_pins_tracked(const FlowHypergraph& fh, u32 e) {
  std::vector<u32> listed(fh.flowed_pins.begin() + fh.pins_begin(e),
                          fh.flowed_pins.begin() + fh.flowed_end(e));
  std::ranges::sort(listed);
  EXPECT_EQ(std::ranges::adjacent_find(listed), listed.end()) << "net " << e;
  for (u32 p = fh.pins_begin(e); p < fh.pins_end(e); ++p) {
    if (fh.flow(p) != 0) {
      EXPECT_TRUE(std::ranges::binary_search(listed, p)) << "pin " << p;
    }
  }
}

// Pin flows are a valid flow: nets within capacity, net flow = inflow = outflow, inner nodes
// conserve flow.
void expect_valid_flow(const FlowHypergraph& fh, u32 s, u32 t, i64 value) {
  std::vector<i64> node_balance(fh.num_nodes(), 0);
  for (u32 e = 0; e < fh.num_nets(); ++e) {
    i64 in = 0;
    i64 out = 0;
    for (i32 p = fh.first_pin[e]; p < fh.first_pin[e + 1]; ++p) {
      const i64 f = fh.flow(static_cast<u32>(p));
      (f > 0 ? in : out) += f > 0 ? f : -f;
      node_balance[static_cast<u32>(fh.pin_nodes[p])] += f;
    }
    EXPECT_EQ(in, out) << "net " << e;
    EXPECT_EQ(in, fh.net_flow[e]) << "net " << e;
    EXPECT_LE(fh.net_flow[e], fh.capacities[e]) << "net " << e;
    expect_flowing_pins_tracked(fh, e);
  }
  for (u32 v = 0; v < fh.num_nodes(); ++v) {
    if (v == s) {
      EXPECT_EQ(node_balance[v], value);
    } else if (v == t) {
      EXPECT_EQ(node_balance[v], -value);
    } else {
      EXPECT_EQ(node_balance[v], 0) << "node " << v;
    }
  }
}

// Plain Dinic driver: settle the terminals, then build and augment until no path is left.
i64 dinic_max_flow(FlowHypergraph& fh, u32 s, u32 t) {
  ReachableSets rs;
  rs.reset(fh.num_nodes(), fh.num_nets());
  rs.node_stamp[s] = rs.source_settled;
  rs.node_stamp[t] = rs.target_settled;
  rs.source_piercing = {{s}};
  Dinic dinic = Dinic::create(fh.num_nodes(), fh.num_nets());
  i64 flow = 0;
  while (dinic.build_layered_network(fh, rs)) {
    flow += dinic.augment_flow_in_layered_network(fh, rs);
    rs.node_stamp[s] = rs.source_settled;
  }
  return flow;
}

FlowHypergraph random_flow_hg(SplitMix64& rng, u32 n, u32 m, u32 max_size) {
  return flow_testing::random_flow_hg(rng, n, m, max_size, 1);
}

TEST(FlowHypergraph, BuildDropsSmallNetsAndIndexesIncidences) {
  FlowHypergraphBuilder b;
  for (i32 w : {1, 2, 3}) b.add_node(w);
  b.open_net(5);
  b.add_pin(0);
  b.add_pin(2);
  b.open_net(7);
  b.add_pin(1);  // single pin: dropped
  b.open_net(4);
  b.add_pin(2);
  b.add_pin(1);
  const FlowHypergraph fh = std::move(b).build();
  EXPECT_EQ(fh.num_nets(), 2u);
  EXPECT_EQ(fh.capacities, (std::vector<i64>{5, 4}));
  EXPECT_EQ(fh.pin_nodes, (std::vector<i32>{0, 2, 2, 1}));
  EXPECT_EQ(fh.first_incidence, (std::vector<i32>{0, 1, 2, 4}));
  EXPECT_EQ(fh.incidences, (std::vector<i32>{0, 3, 1, 2}));
  EXPECT_EQ(fh.incidence_nets, (std::vector<u32>{0, 1, 0, 1}));
  EXPECT_EQ(fh.total_node_weight, 6);
}

TEST(FlowHypergraph, RouteFlowCancelsAndRestores) {
  FlowHypergraph fh = make_flow_hg({1, 1, 1}, {{5, {0, 1, 2}}});
  fh.route_flow(0, 1, 3);
  EXPECT_EQ(fh.net_flow[0], 3);
  EXPECT_EQ(fh.flow(0), 3);
  EXPECT_EQ(fh.flow(1), -3);
  expect_flowing_pins_tracked(fh, 0);
  // Rerouting part of it from pin 2 to pin 1 uses capacity, back from pin 1 cancels at the pin.
  fh.route_flow(1, 0, 3);
  EXPECT_EQ(fh.net_flow[0], 0);
  EXPECT_EQ(fh.flow(0), 0);
  EXPECT_EQ(fh.flow(1), 0);
  expect_flowing_pins_tracked(fh, 0);
  fh.route_flow(0, 1, 2);
  fh.route_flow(1, 2, 2);  // node 1 passes its inflow on to node 2 through the same net
  EXPECT_EQ(fh.net_flow[0], 2);
  EXPECT_EQ(fh.flow(0), 2);
  EXPECT_EQ(fh.flow(1), 0);
  EXPECT_EQ(fh.flow(2), -2);
  expect_flowing_pins_tracked(fh, 0);
  // A pin whose flow returns to zero and comes back is not listed twice.
  fh.route_flow(2, 0, 2);
  fh.route_flow(0, 2, 1);
  expect_flowing_pins_tracked(fh, 0);
  EXPECT_EQ(fh.num_flowed[0], 3u);
}

TEST(Dinic, MaxFlowMatchesEdmondsKarpOnRandomNetworks) {
  SplitMix64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const u32 n = static_cast<u32>(rng.random_int(2, 14));
    const u32 m = static_cast<u32>(rng.random_int(1, 20));
    FlowHypergraph fh = random_flow_hg(rng, n, m, round % 2 == 0 ? 3 : 6);
    const u32 s = 0;
    const u32 t = n - 1;
    const i64 expected = edmonds_karp(fh, s, t);
    const i64 got = dinic_max_flow(fh, s, t);
    ASSERT_EQ(got, expected) << "round " << round;
    expect_valid_flow(fh, s, t, got);
  }
}

// Nodes reachable from s in the residual network of the pin flows, by a plain search on the
// expansion: u -> in(e) always, in(e) -> u back along u's flow into e, in(e) -> out(e) while e has
// capacity left, out(e) -> in(e) while e carries flow, out(e) -> v always, v -> out(e) back along
// the flow e passes to v.
std::vector<u8> residual_reachable(const FlowHypergraph& fh, u32 s) {
  const u32 n = fh.num_nodes();
  const u32 m = fh.num_nets();
  std::vector<u8> seen(n + 2 * m, 0);
  std::vector<u32> queue{s};
  seen[s] = 1;
  auto push = [&](u32 x) {
    if (!seen[x]) {
      seen[x] = 1;
      queue.push_back(x);
    }
  };
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const u32 x = queue[head];
    if (x < n) {
      for (u32 k = 0; k < fh.degree(x); ++k) {
        const u32 p = fh.incidence(x, k);
        const u32 e = static_cast<u32>(fh.pin_nets[p]);
        push(n + e);
        if (fh.flow(p) < 0) push(n + m + e);
      }
    } else if (x < n + m) {
      const u32 e = x - n;
      if (fh.net_flow[e] < fh.capacities[e]) push(n + m + e);
      for (u32 p = fh.pins_begin(e); p < fh.pins_end(e); ++p) {
        if (fh.flow(p) > 0) push(static_cast<u32>(fh.pin_nodes[p]));
      }
    } else {
      const u32 e = x - n - m;
      if (fh.net_flow[e] > 0) push(n + e);
      for (u32 p = fh.pins_begin(e); p < fh.pins_end(e); ++p) {
        push(static_cast<u32>(fh.pin_nodes[p]));
      }
    }
  }
  seen.resize(n);
  return seen;
}

// Searches that meet the target stop early, so the search that finds no path is the one whose
// reachable set and weight the cutter reads: it has to be the whole residual closure of the
// source, with several target nodes at different depths.
TEST(Dinic, SearchWithoutPathReachesTheWholeResidualClosure) {
  SplitMix64 rng(11);
  for (int round = 0; round < 200; ++round) {
    const u32 n = static_cast<u32>(rng.random_int(3, 14));
    const u32 m = static_cast<u32>(rng.random_int(1, 20));
    FlowHypergraph fh = random_flow_hg(rng, n, m, round % 2 == 0 ? 3 : 6);
    const u32 s = 0;
    ReachableSets rs;
    rs.reset(n, m);
    rs.node_stamp[s] = rs.source_settled;
    rs.source_piercing = {{s}};
    std::vector<u8> target(n, 0);
    for (u32 v = 1; v < n; ++v) {
      if (v == n - 1 || rng.random_index(4) == 0) {
        target[v] = 1;
        rs.node_stamp[v] = rs.target_settled;
      }
    }
    Dinic dinic = Dinic::create(n, m);
    while (dinic.build_layered_network(fh, rs)) {
      ASSERT_GT(dinic.augment_flow_in_layered_network(fh, rs), 0) << "round " << round;
      rs.node_stamp[s] = rs.source_settled;
    }
    rs.node_stamp[s] = rs.source_settled;
    const std::vector<u8> reach = residual_reachable(fh, s);
    i64 weight = 0;
    for (u32 v = 0; v < n; ++v) {
      ASSERT_FALSE(reach[v] && target[v]) << "round " << round << ": a path is left to " << v;
      EXPECT_EQ(rs.is_source_reachable(v), reach[v] != 0) << "round " << round << " node " << v;
      if (reach[v] && v != s) weight += fh.node_weights[v];
    }
    EXPECT_EQ(rs.source_reachable_weight, weight) << "round " << round;
  }
}

TEST(Dinic, SaturatedNetIsCrossedBackwardsByItsReceiver) {
  // s -> a through net 0 (capacity 1) is saturated by a first flow; a second search from s must
  // still see a reach net 0 through its out-node (a received flow from it) and find nothing new.
  FlowHypergraph fh = make_flow_hg({1, 1, 1}, {{1, {0, 1}}, {5, {1, 2}}});
  EXPECT_EQ(dinic_max_flow(fh, 0, 2), 1);
  ReachableSets rs;
  rs.reset(3, 2);
  rs.node_stamp[0] = rs.source_settled;
  rs.node_stamp[2] = rs.target_settled;
  rs.source_piercing = {{0}};
  Dinic dinic = Dinic::create(3, 2);
  EXPECT_FALSE(dinic.build_layered_network(fh, rs));
  EXPECT_FALSE(rs.is_source_reachable(1));
  EXPECT_EQ(rs.source_reachable_weight, 0);
}

TEST(ReachableSets, RebaseKeepsTargetReachableSet) {
  FlowHypergraph fh = make_flow_hg({1, 1, 1, 1}, {{1, {0, 1}}, {1, {2, 3}}});
  ReachableSets rs;
  rs.reset(4, 2);
  rs.node_stamp[0] = rs.source_settled;
  rs.node_stamp[3] = rs.target_settled;
  rs.target_reach = {100, 102};
  rs.node_stamp[2] = 101;
  rs.node_stamp[1] = 50;
  rs.running = rs.nets.running = kStampMax - 3;
  rs.clear_for_search();
  EXPECT_TRUE(rs.is_target_reachable(2));
  EXPECT_EQ(rs.node_stamp[2], 4u);
  EXPECT_EQ(rs.node_stamp[1], 0u);
  EXPECT_TRUE(rs.is_source_settled(0));
  EXPECT_TRUE(rs.is_target_settled(3));
  EXPECT_EQ(rs.running, 5u);
  EXPECT_EQ(rs.nets.running, 5u);
  (void)fh;
}

}  // namespace
}  // namespace zarvel
