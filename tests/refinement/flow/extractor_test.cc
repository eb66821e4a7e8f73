#include "refinement/flow/extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zarvel {
namespace {

// A path 0-1-...-7 split in the middle, plus the net {0, 7}. Nodes 0 and 7 weigh 10, so with
// region bounds of 3.5 per side each region holds the three unit nodes next to the cut.
struct PathFixture {
  Hypergraph hg;
  Context ctx;

  explicit PathFixture(bool by_distance = true) {
    std::vector<std::vector<NodeId>> nets = {{0, 1}, {1, 2}, {2, 3}, {3, 4},
                                             {4, 5}, {5, 6}, {6, 7}, {0, 7}};
    const std::vector<Weight> ew = {1, 1, 1, 2, 1, 1, 1, 5};
    const std::vector<Weight> nw = {10, 1, 1, 1, 1, 1, 1, 10};
    hg = Hypergraph::from_arrays(8, 8, nets, ew, nw, 2);
    for (NodeId u = 0; u < 8; ++u) hg.set_node_part(u, u < 4 ? 0 : 1);
    ctx.partition.k = 2;
    ctx.partition.epsilon = 0.03;
    ctx.partition.objective = Objective::cut;
    ctx.refinement.hfc_scaling = 3.5 / 13.0;
    ctx.refinement.size_constraint = FlowHypergraphSizeConstraint::pw;
    ctx.refinement.distance_based_piercing = by_distance;
    ctx.setup_part_weights(hg.total_weight());
  }
};

std::vector<std::vector<i32>> net_pins(const FlowHypergraph& fh) {
  std::vector<std::vector<i32>> nets(fh.num_nets());
  for (u32 e = 0; e < fh.num_nets(); ++e) {
    for (i32 p = fh.first_pin[e]; p < fh.first_pin[e + 1]; ++p) nets[e].push_back(fh.pin_nodes[p]);
  }
  return nets;
}

TEST(Extractor, GrowsLayeredRegionsAroundTheCut) {
  PathFixture f;
  SplitMix64 rng(1);
  const std::vector<NetId> cut = {3, 7};
  const FlowSnapshot s = extract_flow_snapshot(f.hg, f.ctx, cut, 0, 1, rng);
  ASSERT_FALSE(s.degenerate);
  EXPECT_EQ(s.source, 0u);
  EXPECT_EQ(s.sink, 4u);
  EXPECT_EQ(s.flow_to_node, (std::vector<u32>{8, 3, 2, 1, 9, 4, 5, 6}));
  EXPECT_EQ(s.distances, (std::vector<i32>{-5, -1, -2, -3, 5, 1, 2, 3}));
  EXPECT_EQ(s.node_to_flow, (std::vector<i32>{-1, 3, 2, 1, 5, 6, 7, -1}));
  EXPECT_EQ(s.flow_hg.node_weights, (std::vector<i64>{10, 1, 1, 1, 10, 1, 1, 1}));
  // Internal nets of block 0, of block 1, then the removable cut net; {0, 7} only counts.
  EXPECT_EQ(net_pins(s.flow_hg), (std::vector<std::vector<i32>>{
                                     {2, 1}, {3, 2}, {3, 0}, {5, 6}, {6, 7}, {7, 4}, {1, 5}}));
  EXPECT_EQ(s.flow_hg.capacities, (std::vector<i64>{1, 1, 1, 1, 1, 1, 2}));
  EXPECT_EQ(s.base_cut, 5);
  EXPECT_EQ(s.extraction_cut, 7);
}

// Paths 0-1-2-3 in block 0 and 4-5-6-7 in block 1 joined by {3, 4}, and node 8 of block 0 whose
// only cut net {8, 9} reaches node 9 of block 1. When node 9 is fixed, node 8 is cut only through
// it and does not seed the region: {8, 9} then stays cut whatever the flow does. The region still
// takes node 8 when it grows to it over {2, 8}.
TEST(Extractor, NodesHeldByFixedNodesDoNotSeedTheRegion) {
  struct Case {
    const char* name;
    bool nine_fixed;
    bool net_2_8;
    bool eight_in_region;
    Weight base_cut;
  };
  const Case cases[] = {
      {"held", true, false, false, 1},
      {"node 9 free", false, false, true, 0},
      {"held but reached", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<NodeId>> nets = {{0, 1}, {1, 2}, {2, 3}, {3, 4},
                                             {4, 5}, {5, 6}, {6, 7}, {8, 9}};
    if (c.net_2_8) nets.push_back({2, 8});
    const u32 m = static_cast<u32>(nets.size());
    Hypergraph hg = Hypergraph::from_arrays(10, m, nets, std::vector<Weight>(m, 1),
                                            std::vector<Weight>(10, 1), 2);
    for (NodeId u = 0; u < 10; ++u) hg.set_node_part(u, u < 4 || u == 8 ? 0 : 1);
    std::vector<BlockId> fixed(10, kUnassigned);
    if (c.nine_fixed) fixed[9] = 1;
    hg.set_fixed_blocks(fixed);
    Context ctx;
    ctx.partition.k = 2;
    ctx.partition.epsilon = 0.03;
    ctx.partition.objective = Objective::cut;
    ctx.refinement.hfc_scaling = 1.0;
    ctx.refinement.size_constraint = FlowHypergraphSizeConstraint::pw;
    ctx.setup_part_weights(hg.total_weight());
    SplitMix64 rng(1);
    const std::vector<NetId> cut = {3, 7};
    const FlowSnapshot s = extract_flow_snapshot(hg, ctx, cut, 0, 1, rng);
    ASSERT_FALSE(s.degenerate);
    EXPECT_EQ(s.node_to_flow[8] >= 0, c.eight_in_region);
    EXPECT_EQ(s.base_cut, c.base_cut);
    EXPECT_EQ(s.extraction_cut, 2);
  }
}

// A path 0-1-...-11 cut in the middle: the weight bound would let each region take five nodes,
// five layers deep. The cap stops the growth after its layer on both sides, also when distances
// are not recorded, and the nets of the last layer lead to the terminal instead.
TEST(Extractor, RegionLayersCapTheDepthOnBothSides) {
  struct Case {
    i32 layers;
    bool by_distance;
    u32 per_side;
  };
  const Case cases[] = {{0, true, 5}, {7, true, 5},  {5, true, 5}, {4, true, 4},
                        {2, true, 2}, {2, false, 2}, {1, true, 1}};
  std::vector<std::vector<NodeId>> nets;
  for (NodeId u = 0; u + 1 < 12; ++u) nets.push_back({u, u + 1});
  Hypergraph hg = Hypergraph::from_arrays(12, 11, nets, std::vector<Weight>(11, 1),
                                          std::vector<Weight>(12, 1), 2);
  for (NodeId u = 0; u < 12; ++u) hg.set_node_part(u, u < 6 ? 0 : 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layers " << c.layers << " by distance " << c.by_distance);
    Context ctx;
    ctx.partition.k = 2;
    ctx.partition.epsilon = 0.03;
    ctx.partition.objective = Objective::cut;
    ctx.refinement.hfc_scaling = 16.0;
    ctx.refinement.size_constraint = FlowHypergraphSizeConstraint::pw;
    ctx.refinement.distance_based_piercing = c.by_distance;
    ctx.refinement.region_layers = c.layers;
    ctx.setup_part_weights(hg.total_weight());
    SplitMix64 rng(1);
    const std::vector<NetId> cut = {5};
    const FlowSnapshot s = extract_flow_snapshot(hg, ctx, cut, 0, 1, rng);
    ASSERT_FALSE(s.degenerate);
    for (u32 i = 1; i <= 5; ++i) {
      EXPECT_EQ(s.node_to_flow[6 - i] >= 0, i <= c.per_side) << "node " << 6 - i;
      EXPECT_EQ(s.node_to_flow[5 + i] >= 0, i <= c.per_side) << "node " << 5 + i;
    }
    // The deepest region node on each side shares a net with its terminal.
    const auto pins = net_pins(s.flow_hg);
    const i32 deep0 = s.node_to_flow[6 - c.per_side];
    const i32 deep1 = s.node_to_flow[5 + c.per_side];
    const auto has_net = [&](i32 a, u32 b) {
      return std::ranges::any_of(pins, [&](const std::vector<i32>& p) {
        return std::ranges::find(p, a) != p.end() &&
               std::ranges::find(p, static_cast<i32>(b)) != p.end();
      });
    };
    EXPECT_TRUE(has_net(deep0, s.source));
    EXPECT_TRUE(has_net(deep1, s.sink));
    if (c.by_distance) {
      EXPECT_EQ(s.distances[static_cast<u32>(deep0)], -static_cast<i32>(c.per_side));
      EXPECT_EQ(s.distances[static_cast<u32>(deep1)], static_cast<i32>(c.per_side));
    }
  }
}

TEST(Extractor, DistancesAreZeroWithoutDistancePiercing) {
  PathFixture f(false);
  SplitMix64 rng(1);
  const std::vector<NetId> cut = {3, 7};
  const FlowSnapshot s = extract_flow_snapshot(f.hg, f.ctx, cut, 0, 1, rng);
  EXPECT_EQ(s.distances, std::vector<i32>(8, 0));
}

TEST(Extractor, EmptyBlockGivesDegenerateSnapshot) {
  PathFixture f;
  for (NodeId u = 0; u < 8; ++u) f.hg.set_node_part(u, 1);
  SplitMix64 rng(1);
  const FlowSnapshot s = extract_flow_snapshot(f.hg, f.ctx, {}, 0, 1, rng);
  EXPECT_TRUE(s.degenerate);
  EXPECT_EQ(s.base_cut, 0);
  EXPECT_EQ(s.extraction_cut, 0);
  EXPECT_EQ(s.flow_hg.num_nets(), 0u);
}

TEST(Extractor, PartSizeBounds) {
  PathFixture f;
  struct Case {
    FlowHypergraphSizeConstraint constraint;
    f64 alpha;
    f64 bound0;
    f64 bound1;
  };
  // Block weights 13 / 13, max weights 13, perfect 13.
  const Case cases[] = {
      {FlowHypergraphSizeConstraint::pw, 16.0, 0.9999 * 13, 0.9999 * 13},
      {FlowHypergraphSizeConstraint::pw, 0.5, 6.5, 6.5},
      {FlowHypergraphSizeConstraint::mpw, 0.5, 0.5 * 13, 0.5 * 13},
      {FlowHypergraphSizeConstraint::mf_style, 1.0, 1.03 * 13 - 13, 1.03 * 13 - 13},
  };
  for (const Case& c : cases) {
    f.ctx.refinement.size_constraint = c.constraint;
    f.ctx.refinement.hfc_scaling = c.alpha;
    const auto [b0, b1] = flow_hypergraph_part_sizes(f.ctx, f.hg, 0, 1);
    EXPECT_DOUBLE_EQ(b0, c.bound0);
    EXPECT_DOUBLE_EQ(b1, c.bound1);
  }
}

}  // namespace
}  // namespace zarvel
