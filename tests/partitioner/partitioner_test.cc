#include "partitioner/partitioner.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "metrics.h"
#include "partitioner/preset_context.h"

namespace zarvel {
namespace {

using testing_preset::preset_context;

// Two cliques of `half` nodes joined by one net of weight 1.
Hypergraph two_clusters(u32 half) {
  std::vector<std::vector<NodeId>> nets;
  std::vector<Weight> weights;
  for (u32 side = 0; side < 2; ++side) {
    for (u32 a = 0; a < half; ++a) {
      for (u32 b = a + 1; b < half; ++b) {
        nets.push_back({side * half + a, side * half + b});
        weights.push_back(5);
      }
    }
  }
  nets.push_back({0, half});
  weights.push_back(1);
  return Hypergraph::from_arrays(2 * half, static_cast<u32>(nets.size()), nets, weights, {}, 2);
}

TEST(Partition, CutsTwoClustersAtTheLightNet) {
  Hypergraph hg = two_clusters(12);
  Context ctx = preset_context();
  auto r = partition(hg, ctx);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->cut, 1);
  EXPECT_EQ(r->cut, metrics::hyperedge_cut(hg));
  EXPECT_LE(r->imbalance, ctx.partition.epsilon + 1e-12);
  for (NodeId u = 1; u < 12; ++u) EXPECT_EQ(r->partition[u], r->partition[0]);
  EXPECT_NE(r->partition[12], r->partition[0]);
}

TEST(Partition, GeneratedCircuitsAreBalancedAndDeterministic) {
  for (u64 seed : {1, 2, 3}) {
    GeneratorOptions o;
    o.num_nodes = 1500;
    o.seed = seed;
    o.node_weights = seed == 3;
    HgrData d = generate_circuit(o);
    auto run = [&] {
      Hypergraph hg = *to_hypergraph(d, 2);
      Context ctx = preset_context();
      auto r = partition(hg, ctx);
      EXPECT_TRUE(r.has_value()) << r.error();
      EXPECT_LE(r->imbalance, ctx.partition.epsilon + 1e-12) << "seed " << seed;
      auto w = metrics::part_weights(hg, 2);
      EXPECT_LE(w[0], ctx.partition.max_part_weights[0]);
      EXPECT_LE(w[1], ctx.partition.max_part_weights[1]);
      return *r;
    };
    const PartitionResult a = run();
    const PartitionResult b = run();
    EXPECT_EQ(a.partition, b.partition) << "seed " << seed;
    EXPECT_EQ(a.cut, b.cut);
  }
}

TEST(Partition, LargeNetsAreSetAsideAndCountedAgain) {
  GeneratorOptions o;
  o.num_nodes = 2000;
  o.num_huge_nets = 1;
  o.huge_net_size = 300;
  HgrData d = generate_circuit(o);
  Hypergraph hg = *to_hypergraph(d, 2);
  Context ctx = preset_context("p-maxnet-removal-factor=0.01\np-smallest-maxnet-threshold=50\n");
  auto r = partition(hg, ctx);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(ctx.partition.large_net_threshold, 50);
  const NetId huge = hg.initial_num_edges() - 1;
  EXPECT_TRUE(hg.edge_enabled(huge));
  EXPECT_EQ(hg.connectivity(huge), 2u);  // 300 pins spread over the grid: surely cut
  EXPECT_EQ(r->cut, metrics::hyperedge_cut(hg));
}

// Nodes whose nets all have one pin can go to either block without changing the cut; they must
// still end in some block, within the bounds, and leave the rest its full freedom.
TEST(Partition, NodesWithoutCuttableNetsFillTheBlocksAroundTheRest) {
  struct Case {
    const char* name;
    u32 isolated;                           // nodes appended after the core, without nets
    std::vector<std::vector<NodeId>> nets;  // over all nodes, core first
    std::vector<Weight> node_weights;       // empty: unit weights
    std::vector<BlockId> fixed;             // empty: no fixed nodes
    double epsilon;
    Weight max_cut;
  };
  std::vector<std::vector<NodeId>> clusters;
  for (u32 side = 0; side < 2; ++side) {
    for (u32 a = 0; a < 6; ++a) {
      for (u32 b = a + 1; b < 6; ++b) clusters.push_back({side * 6 + a, side * 6 + b});
    }
  }
  clusters.push_back({0, 6});
  std::vector<std::vector<NodeId>> singles;
  for (NodeId u = 0; u < 300; ++u) singles.push_back({u});
  std::vector<Weight> ramp(12, 1);
  for (Weight w = 1; w <= 40; ++w) ramp.push_back(w);
  std::vector<BlockId> fixed_half(112, kUnassigned);
  for (NodeId u = 12; u < 112; u += 2) fixed_half[u] = 1;
  const std::vector<Case> cases = {
      {"isolated nodes only", 1001, {}, {}, {}, 0.03, 0},
      {"single-pin nets only", 0, singles, {}, {}, 0.03, 0},
      // Under the bounds of all 112 nodes the two clusters fit into one block uncut.
      {"two clusters beside isolated nodes", 100, clusters, {}, {}, 0.03, 0},
      {"weighted isolated nodes", 40, clusters, ramp, {}, 0.03, 0},
      // Half of them fixed to block 1 leave it room for one cluster at most.
      {"isolated nodes fixed to one block", 100, clusters, {}, fixed_half, 0.03, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u32 core = 0;
    for (const auto& net : c.nets) {
      for (NodeId v : net) core = std::max(core, v + 1);
    }
    const u32 n = core + c.isolated;
    Hypergraph hg =
        Hypergraph::from_arrays(n, static_cast<u32>(c.nets.size()), c.nets, {}, c.node_weights, 2);
    if (!c.fixed.empty()) hg.set_fixed_blocks(c.fixed);
    Context ctx = preset_context();
    ctx.partition.epsilon = c.epsilon;
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_LE(r->cut, c.max_cut);
    EXPECT_EQ(r->cut, metrics::hyperedge_cut(hg));
    ASSERT_EQ(r->partition.size(), n);
    std::array<Weight, 2> weights{0, 0};
    for (NodeId u = 0; u < n; ++u) {
      ASSERT_LT(r->partition[u], 2u) << "node " << u;
      weights[r->partition[u]] += hg.node_weight(u);
      if (!c.fixed.empty() && c.fixed[u] != kUnassigned) {
        EXPECT_EQ(r->partition[u], static_cast<u32>(c.fixed[u])) << "node " << u;
      }
    }
    EXPECT_LE(weights[0], ctx.partition.max_part_weights[0]);
    EXPECT_LE(weights[1], ctx.partition.max_part_weights[1]);
    EXPECT_LE(r->imbalance, c.epsilon + 1e-12);
  }
}

TEST(Partition, UnsupportedRequestsGiveTheirMessages) {
  struct Case {
    const char* extra;
    i32 k;
    const char* prefix;
  };
  const Case cases[] = {
      {"", 3, "direct mode computes a single bisection (k=2); for k=3 blocks add `-m recursive`"},
      {"c-type=heavy_lazy\n", 2, "coarsening algorithm `heavy_lazy` is not implemented"},
      {"r-type=kway_fm\n", 2, "refinement algorithm `kway_fm` is not implemented"},
  };
  for (const auto& c : cases) {
    Hypergraph hg = two_clusters(5);
    Context ctx = preset_context(c.extra);
    ctx.partition.k = c.k;
    auto r = partition(hg, ctx);
    ASSERT_FALSE(r.has_value()) << c.extra;
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
  }
}

TEST(Partition, DoNothingRefinerKeepsProjectedInitialPartition) {
  Hypergraph hg = two_clusters(8);
  Context ctx = preset_context("r-type=do_nothing\n");
  auto r = partition(hg, ctx);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->cut, metrics::hyperedge_cut(hg));
}

TEST(Partition, CommunityDetectionRestrictsCoarseningInBothModes) {
  for (const char* mode : {"direct", "recursive"}) {
    SCOPED_TRACE(mode);
    Hypergraph hg = two_clusters(12);
    Context ctx = preset_context(std::string("mode=") + mode + "\np-detect-communities=true\n");
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->cut, 1);
    // Density 133 / 24 resolves the hybrid policy to uniform; each clique is one community.
    EXPECT_EQ(ctx.preprocessing.louvain_edge_weight, LouvainEdgeWeight::uniform);
    for (NodeId u = 1; u < 12; ++u) EXPECT_EQ(hg.community(u), hg.community(0));
    for (NodeId u = 13; u < 24; ++u) EXPECT_EQ(hg.community(u), hg.community(12));
    EXPECT_NE(hg.community(0), hg.community(12));
  }
  Hypergraph hg = two_clusters(5);
  Context ctx = preset_context("p-detect-communities=true\np-community-algorithm=lp\n");
  auto r = partition(hg, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("community algorithm `lp` (label propagation) is not implemented", 0),
            0u);
}

TEST(Partition, HybridCommunityEdgeWeightFollowsDensityAndLargeNets) {
  // 20 nodes; the nets go round a ring, then as chords of step 2. With "p-large-he-threshold" 4,
  // a net of `first_net_pins` pins above 4 is large.
  struct Case {
    u32 nets;
    u32 first_net_pins;
    LouvainEdgeWeight expected;
  };
  const Case cases[] = {
      {14, 5, LouvainEdgeWeight::degree},       // density 0.7: degree, large net or not
      {15, 5, LouvainEdgeWeight::non_uniform},  // 0.75 is no longer sparse
      {39, 5, LouvainEdgeWeight::non_uniform},  // 1.95
      {39, 4, LouvainEdgeWeight::uniform},      // a net at the threshold is not large
      {40, 5, LouvainEdgeWeight::uniform},      // 2.0: dense enough to ignore large nets
  };
  constexpr u32 kNodes = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nets << " nets, first of " << c.first_net_pins);
    std::vector<std::vector<NodeId>> nets;
    for (u32 i = 0; i < c.nets; ++i) nets.push_back({i % kNodes, (i + 1 + i / kNodes) % kNodes});
    while (nets[0].size() < c.first_net_pins) nets[0].push_back(nets[0].back() + 5);
    Hypergraph hg = Hypergraph::from_arrays(kNodes, c.nets, nets, {}, {}, 2);
    Context ctx = preset_context("p-large-he-threshold=4\n");
    ASSERT_EQ(ctx.preprocessing.louvain_edge_weight, LouvainEdgeWeight::hybrid);
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(to_string(ctx.preprocessing.louvain_edge_weight), to_string(c.expected));
  }
}

TEST(Partition, SparsifiedInputIsPartitionedAndProjected) {
  // Nets of 4 pins or more everywhere: the median reaches the threshold 4 and the input is
  // partitioned through its sparse stand-in; the projected partition is complete and balanced.
  GeneratorOptions o;
  o.num_nodes = 2000;
  o.seed = 5;
  HgrData d = generate_circuit(o);
  for (u32 e = 0; e + 1 < d.edges.size(); ++e) {
    auto& net = d.edges[e];
    while (net.size() < 4) net.push_back((net.back() + 1) % o.num_nodes);
  }
  for (const char* threshold : {"4", "1000"}) {
    SCOPED_TRACE(threshold);
    Hypergraph hg = *to_hypergraph(d, 2);
    Context ctx = preset_context(std::string("p-use-sparsifier=true\n") +
                                 "p-sparsifier-min-median-he-size=" + threshold + "\n");
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) EXPECT_GE(hg.part_id(u), 0);
    EXPECT_EQ(r->cut, metrics::hyperedge_cut(hg));
    EXPECT_LE(r->imbalance, ctx.partition.epsilon + 1e-12);
  }
}

}  // namespace
}  // namespace zarvel
