#include "ds/hypergraph.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "io/hypergraph_generator.h"
#include "util/rng.h"

namespace zarvel {
namespace {

// Nets: 0 = {0, 1, 2}, 1 = {2, 3, 3} (node 3 twice), 2 = {3, 4}, 3 = {4}
Hypergraph small(u32 k = 2) {
  const std::vector<Weight> nw{1, 2, 3, 4, 5};
  const std::vector<Weight> ew{1, 10, 100, 1000};
  return Hypergraph::from_arrays(5, 4, {{0, 1, 2}, {2, 3, 3}, {3, 4}, {4}}, ew, nw, k);
}

// Recounts everything the hypergraph keeps incrementally and compares.
void expect_consistent(const Hypergraph& hg) {
  const u32 k = hg.k();
  std::vector<Weight> weights(hg.part_weights().size(), 0);
  std::vector<u32> sizes(hg.part_sizes().size(), 0);
  u32 nodes = 0;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    ++nodes;
    const BlockId b = hg.part_id(u);
    if (b >= 0) {
      ASSERT_LT(static_cast<std::size_t>(b), weights.size());
      weights[b] += hg.node_weight(u);
      ++sizes[b];
    }
  }
  EXPECT_EQ(weights, hg.part_weights());
  EXPECT_EQ(sizes, hg.part_sizes());
  EXPECT_EQ(nodes, hg.current_num_nodes());
  u64 pins = 0;
  u32 nets = 0;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    ++nets;
    pins += hg.edge_size(e);
    u32 conn = 0;
    for (u32 b = 0; b < k; ++b) {
      u32 count = 0;
      for (NodeId v : hg.pins(e)) count += hg.part_id(v) == static_cast<BlockId>(b);
      EXPECT_EQ(hg.pin_count_in_part(e, static_cast<BlockId>(b)), count) << "net " << e;
      conn += count > 0;
    }
    EXPECT_EQ(hg.connectivity(e), conn) << "net " << e;
    for (NodeId v : hg.pins(e)) {
      auto in_pins = std::count(hg.pins(e).begin(), hg.pins(e).end(), v);
      auto in_inc = std::count(hg.incident_nets(v).begin(), hg.incident_nets(v).end(), e);
      EXPECT_EQ(in_pins, in_inc) << "net " << e << " node " << v;
    }
  }
  EXPECT_EQ(nets, hg.current_num_edges());
  EXPECT_EQ(pins, hg.current_num_pins());
}

TEST(Hypergraph, ConstructionDefaultsAndDuplicates) {
  Hypergraph plain = Hypergraph::from_arrays(3, 1, {{0, 1, 2}}, {}, {}, 2);
  EXPECT_EQ(plain.node_weight(2), 1);
  EXPECT_EQ(plain.edge_weight(0), 1);
  EXPECT_EQ(plain.total_weight(), 3);
  EXPECT_FALSE(plain.has_duplicate_pins());

  Hypergraph hg = small();
  EXPECT_TRUE(hg.has_duplicate_pins());
  EXPECT_EQ(hg.total_weight(), 15);
  EXPECT_EQ(hg.edge_size(1), 3u);
  EXPECT_EQ(std::count(hg.incident_nets(3).begin(), hg.incident_nets(3).end(), 1u), 2);
  EXPECT_EQ(hg.current_num_pins(), 9u);
  EXPECT_EQ(hg.part_weights(), (std::vector<Weight>{0, 0}));
  for (NetId e : hg.edges()) EXPECT_EQ(hg.connectivity(e), 0u);
}

TEST(Hypergraph, MovesBetweenTrackedBlocksUpdateCounts) {
  Hypergraph hg = small();
  for (NodeId u : hg.nodes()) hg.set_node_part(u, 0);
  expect_consistent(hg);
  hg.set_node_part(3, 1);  // node 3 is listed twice in net 1
  EXPECT_EQ(hg.pin_count_in_part(1, 1), 2u);
  EXPECT_EQ(hg.pin_count_in_part(1, 0), 1u);
  EXPECT_EQ(hg.connectivity(1), 2u);
  EXPECT_EQ(hg.part_weights(), (std::vector<Weight>{11, 4}));
  EXPECT_TRUE(hg.is_border_node(3));
  EXPECT_FALSE(hg.is_border_node(0));
  expect_consistent(hg);
  hg.set_node_part(3, 0);
  EXPECT_EQ(hg.connectivity(1), 1u);
  expect_consistent(hg);
}

// A move split into the node's part and one count shift per incident net, as local search does
// it: the counts of the nets not yet shifted stay those before the move, each shift answers with
// the counts after it (a net listing the node twice is shifted twice), and the end state is that
// of set_node_part.
TEST(Hypergraph, CountedMoveMatchesSetNodePart) {
  Hypergraph counted = small();
  Hypergraph plain = small();
  for (Hypergraph* hg : {&counted, &plain}) {
    for (NodeId u : hg->nodes()) hg->set_node_part(u, u == 4 ? 1 : 0);
  }
  plain.set_node_part(3, 1);
  counted.begin_counted_move(3, 0, 1);
  EXPECT_EQ(counted.part_id(3), 1);
  EXPECT_EQ(counted.part_weights(), plain.part_weights());
  EXPECT_EQ(counted.part_sizes(), plain.part_sizes());
  const auto nets = counted.incident_nets(3);
  const std::vector<NetId> list(nets.begin(), nets.end());
  ASSERT_EQ(list, (std::vector<NetId>{1, 1, 2}));
  EXPECT_EQ(counted.pin_count_in_part(2, 0), 1u);  // not shifted yet
  const std::vector<std::pair<u32, u32>> expected{{2, 1}, {1, 2}, {0, 2}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Hypergraph::MovedPinCounts c = counted.move_pin_count(list[i], 0, 1);
    EXPECT_EQ(std::pair(c.in_from, c.in_to), expected[i]) << "entry " << i;
  }
  expect_consistent(counted);
  for (NetId e : plain.edges()) {
    EXPECT_EQ(counted.connectivity(e), plain.connectivity(e)) << "net " << e;
  }
}

TEST(Hypergraph, UntrackedBlocksMarkNetsStale) {
  Hypergraph hg = small();
  for (NodeId u : hg.nodes()) hg.set_node_part(u, 0);
  hg.set_node_part(2, 3);  // beyond k
  EXPECT_EQ(hg.part_weights().size(), 4u);
  EXPECT_EQ(hg.part_weights()[3], 3);
  EXPECT_EQ(hg.part_sizes()[3], 1u);
  // Nets 0 and 1 are stale now but still answer by scanning.
  EXPECT_EQ(hg.connectivity(0), 2u);  // blocks 0 and 3
  EXPECT_EQ(hg.pin_count_in_part(0, 3), 1u);
  EXPECT_EQ(hg.pin_count_in_part(0, 0), 2u);
  EXPECT_EQ(hg.pin_count_in_part(0, -1), 0u);
  // A tracked move of a neighbour refreshes the stale net instead of patching it.
  hg.set_node_part(0, 1);
  EXPECT_EQ(hg.pin_count_in_part(0, 1), 1u);
  hg.set_node_part(2, 1);  // back into a tracked block: recount
  expect_consistent(hg);
  EXPECT_EQ(hg.connectivity(0), 2u);
}

TEST(Hypergraph, UnassignedAndDisabledNodes) {
  Hypergraph hg = small();
  hg.set_node_part(0, 0);
  EXPECT_EQ(hg.connectivity(0), 1u);
  EXPECT_EQ(hg.pin_count_in_part(0, -1), 2u);
  EXPECT_TRUE(hg.is_border_node(0));  // an unassigned neighbour counts as different
  hg.reset_partitioning();
  for (NodeId u : hg.nodes()) EXPECT_FALSE(hg.is_border_node(u));
  for (NetId e : hg.edges()) EXPECT_EQ(hg.connectivity(e), 0u);
  EXPECT_EQ(hg.part_weights(), (std::vector<Weight>{0, 0}));
  expect_consistent(hg);
}

TEST(Hypergraph, RemoveRestoreRoundTrip) {
  GeneratorOptions o;
  o.num_nodes = 300;
  o.edge_weights = true;
  HgrData d = generate_circuit(o);
  Hypergraph hg =
      Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, d.edges, d.edge_weights, {}, 2);
  SplitMix64 rng(3);
  for (NodeId u : hg.nodes()) hg.set_node_part(u, static_cast<BlockId>(rng.random_int(0, 1)));
  auto incidences = [&](NodeId u) {
    auto span = hg.incident_nets(u);
    std::vector<NetId> v(span.begin(), span.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::vector<NetId>> before;
  for (NodeId u : hg.nodes()) before.push_back(incidences(u));
  const auto pins_before = hg.current_num_pins();

  std::vector<NetId> removed;
  for (NetId e = 0; e < hg.initial_num_edges(); e += 3) {
    hg.remove_edge(e);
    removed.push_back(e);
  }
  EXPECT_EQ(hg.current_num_edges(), hg.initial_num_edges() - removed.size());
  expect_consistent(hg);
  // Moves while nets are removed must be picked up by the restore.
  for (int i = 0; i < 50; ++i) {
    NodeId u = static_cast<NodeId>(rng.random_index(hg.initial_num_nodes()));
    hg.set_node_part(u, 1 - hg.part_id(u));
  }
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) hg.restore_edge(*it);
  expect_consistent(hg);
  EXPECT_EQ(hg.current_num_pins(), pins_before);
  for (NodeId u : hg.nodes()) EXPECT_EQ(incidences(u), before[u]);
  // The restored net goes to the end of each pin's list.
  NetId first_pin = hg.pins(0)[0];
  EXPECT_EQ(hg.incident_nets(first_pin).back(), 0u);
}

// The one-sweep reset into a block must leave exactly the state of assigning node by node,
// also on a contracted level (disabled nodes and nets, a removed single-pin net), with duplicate
// pins, from a partition with stale nets, and for an untracked block or none.
TEST(Hypergraph, ResetIntoBlockMatchesNodeByNodeAssignment) {
  GeneratorOptions o;
  o.num_nodes = 200;
  o.seed = 5;
  HgrData d = generate_circuit(o);
  Hypergraph circuit =
      Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, d.edges, {}, {}, 2);
  for (NodeId u = 1; u < 120; u += 2) {
    if (circuit.node_enabled(u - 1) && circuit.node_enabled(u)) circuit.contract(u - 1, u);
  }
  ASSERT_LT(circuit.current_num_edges(), circuit.initial_num_edges());
  Hypergraph duplicates = small();
  duplicates.remove_edge(3);

  for (Hypergraph* source : {&circuit, &duplicates}) {
    for (const BlockId b : {BlockId{0}, BlockId{1}, BlockId{3}, kUnassigned}) {
      Hypergraph bulk = source->clone();
      Hypergraph single = source->clone();
      // Some earlier partition, one node outside the counted blocks.
      for (Hypergraph* hg : {&bulk, &single}) {
        for (NodeId u : hg->nodes()) hg->set_node_part(u, static_cast<BlockId>(u % 2));
        hg->set_node_part(hg->nodes().back(), 2);
      }
      bulk.reset_partitioning(b);
      single.reset_partitioning();
      for (NodeId u : single.nodes()) single.set_node_part(u, b);
      SCOPED_TRACE(testing::Message() << "block " << b << ", nodes " << bulk.initial_num_nodes());
      // (The recount knows the counted blocks only.)
      if (b != 3) expect_consistent(bulk);
      EXPECT_EQ(bulk.part_weights(), single.part_weights());
      EXPECT_EQ(bulk.part_sizes(), single.part_sizes());
      for (NodeId u = 0; u < bulk.initial_num_nodes(); ++u) {
        EXPECT_EQ(bulk.part_id(u), single.part_id(u)) << "node " << u;
      }
      for (NetId e = 0; e < bulk.initial_num_edges(); ++e) {
        EXPECT_EQ(bulk.connectivity_is_tracked(e), single.connectivity_is_tracked(e));
        if (!bulk.connectivity_is_tracked(e)) continue;
        for (const BlockId c : {BlockId{0}, BlockId{1}}) {
          EXPECT_EQ(bulk.tracked_pin_count(e, c), single.tracked_pin_count(e, c)) << "net " << e;
        }
        EXPECT_EQ(bulk.connectivity(e), single.connectivity(e)) << "net " << e;
      }
    }
  }
}

TEST(HypergraphDeathTest, InvariantMessages) {
  Hypergraph hg = small();
  hg.remove_edge(2);
  EXPECT_DEATH(hg.edge_weight(2), "edgeWeight: net 2 is disabled");
  EXPECT_DEATH(hg.pins(2), "pins: net 2 is disabled");
  EXPECT_DEATH(hg.remove_edge(2), "removeEdge: net 2 is disabled");
  EXPECT_DEATH(hg.restore_edge(1), "restoreEdge: net 1 is already enabled");
  EXPECT_DEATH(hg.begin_counted_move(0, 0, 1), "begin_counted_move: node 0 from 0 to 1");
  const std::vector<Weight> two{1, 2};
  EXPECT_DEATH(Hypergraph::from_arrays(3, 1, {{0}}, two, {}, 2),
               "from_arrays: edge weight count mismatch");
  EXPECT_DEATH(Hypergraph::from_arrays(3, 1, {{0}}, {}, two, 2),
               "from_arrays: node weight count mismatch");
  EXPECT_DEATH(Hypergraph::from_arrays(3, 2, {{0}}, {}, {}, 2),
               "from_arrays: pin list count does not match num_edges");
  EXPECT_DEATH(Hypergraph::from_arrays(3, 1, {{0, 3}}, {}, {}, 2),
               "from_arrays: pin 3 out of range for 3 nodes");
}

}  // namespace
}  // namespace zarvel
