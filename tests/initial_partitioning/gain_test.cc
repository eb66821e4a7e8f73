#include "initial_partitioning/gain.h"

#include <gtest/gtest.h>

#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using testing::generated;
using testing::small;

// Cut as initial partitioning sees it: unassigned pins do not count as a block.
Weight assigned_cut(const Hypergraph& hg) {
  Weight cut = 0;
  for (NetId e : hg.edges()) {
    if (hg.connectivity(e) >= 2) cut += hg.edge_weight(e);
  }
  return cut;
}

// The plain gain is exactly the cut saved by the move, for assigned and unassigned nodes alike,
// also where nodes in a block beyond k leave their nets without kept counts.
TEST(Gain, PlainGainIsTheCutReduction) {
  for (const i64 highest : {1, 2}) {
    Hypergraph hg = generated(80, 3, false, true);
    ASSERT_FALSE(hg.has_duplicate_pins());  // a doubled pin moves twice, which the rule ignores
    SplitMix64 rng(5);
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      hg.set_node_part(u, static_cast<BlockId>(rng.random_int(-1, highest)));
    }
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      const BlockId from = hg.part_id(u);
      for (BlockId a : {0, 1}) {
        const Weight before = assigned_cut(hg);
        const i64 gain = gain::calculate_gain(hg, u, a, false);
        hg.set_node_part(u, a);
        EXPECT_EQ(gain, before - assigned_cut(hg)) << "node " << u << " from " << from << " to "
                                                   << a << " (blocks up to " << highest << ")";
        hg.set_node_part(u, from);
      }
    }
  }
}

TEST(Gain, HandCases) {
  // Nets: 0 {0,1} w1, 1 {0,2,3} w2, 2 {0,0,1} w4 (node 0 twice), 3 {4,5} w8.
  Hypergraph hg = small(6, {{0, 1}, {0, 2, 3}, {0, 0, 1}, {4, 5}}, {}, {1, 2, 4, 8});
  for (auto [u, b] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 0}}) hg.set_node_part(u, b);
  struct Case {
    NodeId u;
    BlockId a;
    bool max_net;
    i64 gain;
  };
  const Case cases[] = {
      {0, 1, false, -1 - 4 - 4},  // nets 0 and 2 (twice) get cut; net 1 stays cut
      {0, 0, false, 0},           // already there
      {2, 0, false, 2},           // the only pin of net 1 in block 1
      {0, 1, true, 2},            // only net 1 has a pin in block 1
      {0, 0, true, 1 + 2 + 8},    // every net has a pin in block 0, net 2 twice
      {4, 0, false, 0},           // unassigned node, net without assigned pins
      {5, 1, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gain::calculate_gain(hg, c.u, c.a, c.max_net), c.gain)
        << c.u << " -> " << c.a << (c.max_net ? " max-net" : "");
  }
  hg.set_node_part(4, 1);
  EXPECT_EQ(gain::calculate_gain(hg, 5, 0, false), -8);  // an unassigned pin joining block 0
  EXPECT_EQ(gain::calculate_gain(hg, 5, 1, false), 0);

  EXPECT_EQ(gain::connectivity_set(hg, 1, 2), (std::vector<BlockId>{0, 1}));
  EXPECT_EQ(gain::connectivity_set(hg, 3, 2), (std::vector<BlockId>{1}));
  hg.set_node_part(4, kUnassigned);
  EXPECT_TRUE(gain::connectivity_set(hg, 3, 2).empty());
}

}  // namespace
}  // namespace zarvel
