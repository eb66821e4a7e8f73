#include "preprocessing/min_hash_sparsifier.h"

#include <gtest/gtest.h>

#include <vector>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"

namespace zarvel {
namespace {

Context sparsifier_context(u32 passes, u32 max_cluster, u32 min_cluster) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.seed = 3;
  ctx.preprocessing.use_sparsifier = true;
  ctx.preprocessing.sparsifier_num_hash_func = passes;
  ctx.preprocessing.sparsifier_combined_num_hash_func = 20;
  ctx.preprocessing.sparsifier_max_cluster_size = max_cluster;
  ctx.preprocessing.sparsifier_min_cluster_size = min_cluster;
  return ctx;
}

Hypergraph with_net_sizes(const std::vector<u32>& sizes) {
  std::vector<std::vector<NodeId>> pins;
  for (u32 s : sizes) {
    pins.emplace_back();
    for (NodeId v = 0; v < s; ++v) pins.back().push_back(v);
  }
  const u32 m = static_cast<u32>(pins.size());
  return Hypergraph::from_arrays(20, m, std::move(pins), {}, {}, 2);
}

TEST(MinHashSparsifier, ActivationByMedianNetSize) {
  struct Case {
    const char* name;
    std::vector<u32> sizes;
    u32 threshold;
    bool active;
  };
  const Case cases[] = {
      {"odd count: middle value reaches", {10, 2, 3}, 3, true},
      {"odd count: middle value below", {10, 2, 3}, 4, false},
      {"even count: mean of 3 and 4 reaches", {2, 10, 4, 3}, 3, true},
      {"even count: mean 3.5 stays below 4", {2, 10, 4, 3}, 4, false},
      {"no nets", {}, 1, false},
      {"threshold unset", {10, 10, 10}, kUnsetU32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreprocessingParameters p;
    p.sparsifier_min_median_he_size = c.threshold;
    EXPECT_EQ(should_activate(with_net_sizes(c.sizes), p), c.active);
  }
  // Disabled nets do not count: without the small one the median is 10.
  Hypergraph hg = with_net_sizes({2, 10, 10});
  PreprocessingParameters p;
  p.sparsifier_min_median_he_size = 7;
  hg.remove_edge(0);
  EXPECT_TRUE(should_activate(hg, p));
}

TEST(MinHashSparsifier, IdenticalNeighbourhoodsShareACluster) {
  // Nodes 0, 1 and 2 lie in exactly nets 0 and 1; nodes 5 and 6 have no nets at all, and every
  // node without nets carries the all-ones signature. Nodes 3 and 4 have distinct neighbourhoods.
  const std::vector<Weight> ew{1, 2, 4, 8};
  for (i32 seed : {0, 3, 11}) {
    SCOPED_TRACE(seed);
    Context ctx = sparsifier_context(3, 3, 2);
    ctx.partition.seed = seed;
    const Hypergraph star =
        Hypergraph::from_arrays(7, 4, {{0, 1, 2, 3}, {0, 1, 2}, {3, 4}, {4}}, ew, {}, 2);
    const std::vector<u32> label = adaptive_lsh(star, ctx);
    EXPECT_EQ(label[1], label[0]);
    EXPECT_EQ(label[2], label[0]);
    EXPECT_NE(label[3], label[0]);
    EXPECT_NE(label[4], label[3]);
    EXPECT_EQ(label[6], label[5]);
    EXPECT_EQ(adaptive_lsh(star, ctx), label);  // same seed, same clusters

    // The size limit 2 keeps only two of the three together.
    ctx.preprocessing.sparsifier_max_cluster_size = 2;
    const std::vector<u32> capped = adaptive_lsh(star, ctx);
    EXPECT_EQ((capped[0] == capped[1]) + (capped[0] == capped[2]) + (capped[1] == capped[2]), 1);
  }

  // Node 0 here also lies in nets 3 to 5, so it differs from 1 and 2; the sparse hypergraph has
  // the cluster {1, 2} as one node of weight 2.
  const Hypergraph hg = Hypergraph::from_arrays(
      7, 6, {{0, 1, 2, 3}, {2, 1, 0}, {3, 4}, {4, 0}, {0, 3}, {0, 4}}, {}, {}, 2);
  Context ctx = sparsifier_context(3, 3, 2);
  MinHashSparsifier sparsifier;
  const Hypergraph sparse = sparsifier.build_sparsified_hypergraph(hg, ctx);
  const auto& map = sparsifier.node_map();
  EXPECT_EQ(map[1], map[2]);
  EXPECT_NE(map[0], map[1]);
  EXPECT_EQ(sparse.node_weight(map[1]), 2);
  EXPECT_EQ(sparse.total_weight(), 7);
}

TEST(MinHashSparsifier, SparseNetsAreMergedWithSummedWeights) {
  // No hash passes: every node is its own cluster. Nets 0 and 2 have the same pin set in another
  // order and merge (weight 1 + 4); net 3 lists node 2 twice and has one distinct pin, net 4 has
  // one pin: both drop. Net 5 repeats net 1.
  const std::vector<Weight> ew{1, 2, 4, 8, 16, 32};
  const std::vector<Weight> nw{1, 2, 3, 4};
  const Hypergraph hg =
      Hypergraph::from_arrays(4, 6, {{0, 1, 2}, {2, 3}, {2, 0, 1}, {2, 2}, {3}, {3, 2}}, ew, nw, 2);
  MinHashSparsifier sparsifier;
  const Hypergraph sparse = sparsifier.build_sparsified_hypergraph(hg, sparsifier_context(0, 3, 2));
  EXPECT_EQ(sparsifier.node_map(), (std::vector<u32>{0, 1, 2, 3}));
  ASSERT_EQ(sparse.initial_num_edges(), 2u);
  EXPECT_EQ(std::vector<NodeId>(sparse.pins(0).begin(), sparse.pins(0).end()),
            (std::vector<NodeId>{0, 1, 2}));
  EXPECT_EQ(sparse.edge_weight(0), 5);
  EXPECT_EQ(std::vector<NodeId>(sparse.pins(1).begin(), sparse.pins(1).end()),
            (std::vector<NodeId>{2, 3}));
  EXPECT_EQ(sparse.edge_weight(1), 34);
  EXPECT_EQ(sparse.node_weight(3), 4);
  EXPECT_EQ(sparse.k(), 2u);
}

TEST(MinHashSparsifier, ClustersOfAGeneratedCircuitAndProjection) {
  // Clusters respect the size limit, the sparse weights add up, and the projected partition
  // gives every node its cluster's block with the same cut.
  GeneratorOptions o;
  o.num_nodes = 3000;
  o.seed = 2;
  o.nets_per_node = 0.6;  // sparse enough that many nodes share all their nets
  Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  Context ctx = sparsifier_context(4, 8, 4);
  MinHashSparsifier sparsifier;
  Hypergraph sparse = sparsifier.build_sparsified_hypergraph(hg, ctx);
  EXPECT_LT(sparse.initial_num_nodes(), hg.initial_num_nodes());
  EXPECT_EQ(sparse.total_weight(), hg.total_weight());
  std::vector<u32> members(sparse.initial_num_nodes(), 0);
  for (u32 s : sparsifier.node_map()) ++members[s];
  for (u32 count : members) EXPECT_LE(count, 8u);

  for (NodeId s = 0; s < sparse.initial_num_nodes(); ++s) sparse.set_node_part(s, s % 2);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, 0);
  sparsifier.apply_partition(sparse, hg);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    EXPECT_EQ(hg.part_id(u), static_cast<BlockId>(sparsifier.node_map()[u] % 2));
  }
  EXPECT_EQ(hg.part_weights(), sparse.part_weights());
}

}  // namespace
}  // namespace zarvel
