#include "preprocessing/graph.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <utility>
#include <vector>

namespace zarvel {
namespace {

struct Entry {
  u32 from;
  u32 to;
  f64 weight;
  bool operator==(const Entry&) const = default;
  friend void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.from << "->" << e.to << ":" << e.weight;
  }
};

std::vector<Entry> entries(const Graph& g) {
  std::vector<Entry> out;
  for (u32 u = 0; u < g.num_nodes(); ++u) {
    for (const GraphEdge& e : g.edges(u)) out.push_back({u, e.target, e.weight});
  }
  return out;
}

Context with_policy(LouvainEdgeWeight policy) {
  Context ctx;
  ctx.preprocessing.louvain_edge_weight = policy;
  return ctx;
}

Graph build(const Hypergraph& hg, LouvainEdgeWeight policy) {
  auto g = Graph::create(hg, with_policy(policy));
  EXPECT_TRUE(g.has_value()) << g.error();
  return g ? std::move(*g) : Graph{};
}

TEST(Graph, TwoPinNetsGiveTheDirectGraphWhateverThePolicy) {
  // Net 2 has a single pin and contributes nothing; node 3 is contracted away first, so graph
  // nodes skip it.
  const std::vector<Weight> ew{2, 5, 7, 1};
  Hypergraph hg = Hypergraph::from_arrays(5, 4, {{0, 1}, {1, 2}, {2}, {4, 3}}, ew, {}, 2);
  hg.remove_edge(3);
  hg.contract(4, 3);
  const std::vector<Entry> expected{{0, 1, 2}, {1, 0, 2}, {1, 2, 5}, {2, 1, 5}};
  for (LouvainEdgeWeight policy :
       {LouvainEdgeWeight::hybrid, LouvainEdgeWeight::uniform, LouvainEdgeWeight::non_uniform,
        LouvainEdgeWeight::degree, LouvainEdgeWeight::UNDEFINED}) {
    SCOPED_TRACE(to_string(policy));
    const Graph g = build(hg, policy);
    EXPECT_EQ(g.num_nodes(), 4u);
    EXPECT_EQ(g.node_mapping(), (std::vector<u32>{0, 1, 2, kInvalidId, 3}));
    EXPECT_EQ(entries(g), expected);
    EXPECT_EQ(g.weighted_degree(1), 7.0);
    EXPECT_EQ(g.weighted_degree(3), 0.0);
    EXPECT_EQ(g.total_weight(), 14.0);
    EXPECT_EQ(g.num_communities(), 4u);
    for (u32 u = 0; u < 4; ++u) EXPECT_EQ(g.cluster_id(u), static_cast<i32>(u));
  }
}

TEST(Graph, OneLargeNetSwitchesToTheBipartiteForm) {
  // Node 0 lies in 3 nets; net 1 has 4 pins and weight 2, so its degree weight on node 0's side
  // is 2 * 3 / 4 = 1.5 and on node 3's side (1 net) 2 * 1 / 4 = 0.5.
  const std::vector<Weight> ew{3, 2, 1};
  const Hypergraph hg = Hypergraph::from_arrays(4, 3, {{0, 1}, {0, 1, 2, 3}, {2, 0}}, ew, {}, 2);
  struct Case {
    LouvainEdgeWeight policy;
    f64 node0_to_net1, net1_to_node3, node0_to_net0;
  };
  const Case cases[] = {{LouvainEdgeWeight::uniform, 2, 2, 3},
                        {LouvainEdgeWeight::non_uniform, 0.5, 0.5, 1.5},
                        {LouvainEdgeWeight::degree, 1.5, 0.5, 4.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.policy));
    const Graph g = build(hg, c.policy);
    ASSERT_EQ(g.num_nodes(), 7u);  // 4 hypernodes, then nets 0..2 as graph nodes 4..6
    EXPECT_EQ(g.node_mapping(), (std::vector<u32>{0, 1, 2, 3, 4, 5, 6}));
    const auto e0 = g.edges(0);
    ASSERT_EQ(e0.size(), 3u);
    EXPECT_EQ(e0[0].target, 4u);
    EXPECT_EQ(e0[0].weight, c.node0_to_net0);
    EXPECT_EQ(e0[1].target, 5u);
    EXPECT_EQ(e0[1].weight, c.node0_to_net1);
    const auto e5 = g.edges(5);
    ASSERT_EQ(e5.size(), 4u);
    EXPECT_EQ(e5[0].weight, c.node0_to_net1);
    EXPECT_EQ(e5[3].target, 3u);
    EXPECT_EQ(e5[3].weight, c.net1_to_node3);
    // Every connection is listed from both sides with the same weight.
    f64 total = 0;
    for (const Entry& a : entries(g)) {
      total += a.weight;
      bool mirrored = false;
      for (const GraphEdge& b : g.edges(a.to))
        mirrored |= b.target == a.from && b.weight == a.weight;
      EXPECT_TRUE(mirrored) << a.from << "->" << a.to;
    }
    EXPECT_EQ(g.total_weight(), total);
  }
}

TEST(Graph, BipartiteFormNeedsAConcretePolicy) {
  const Hypergraph hg = Hypergraph::from_arrays(3, 1, {{0, 1, 2}}, {}, {}, 2);
  auto hybrid = Graph::create(hg, with_policy(LouvainEdgeWeight::hybrid));
  ASSERT_FALSE(hybrid.has_value());
  EXPECT_EQ(hybrid.error(),
            "only uniform/non-uniform/degree edge weight is allowed at graph construction "
            "(`hybrid` has to be resolved by configurePreprocessing first)");
  auto undefined = Graph::create(hg, with_policy(LouvainEdgeWeight::UNDEFINED));
  ASSERT_FALSE(undefined.has_value());
  EXPECT_EQ(undefined.error(), "unknown edge weight for bipartite graph");
}

TEST(Graph, ClusterBookkeepingAndIncidentWeights) {
  // Path 0-1-2-3 with weights 1, 4, 2, plus 0-2 with weight 3.
  const std::vector<Weight> ew{1, 4, 2, 3};
  const Hypergraph hg = Hypergraph::from_arrays(4, 4, {{0, 1}, {1, 2}, {2, 3}, {0, 2}}, ew, {}, 2);
  Graph g = build(hg, LouvainEdgeWeight::uniform);
  g.set_cluster_id(2, -1);
  g.set_cluster_id(2, 2);
  EXPECT_EQ(g.num_communities(), 4u);
  EXPECT_EQ(g.cluster_size(2), 1u);

  g.set_cluster_id(1, 0);
  g.set_cluster_id(3, 0);
  EXPECT_EQ(g.num_communities(), 2u);
  EXPECT_EQ(g.cluster_size(0), 3u);
  EXPECT_EQ(g.cluster_size(1), 0u);
  // Node 2: own community first (weight 0 so far), then by first appearance among its edges
  // 1 (community 0, 4), 3 (community 0, 2), 0 (community 0, 3).
  auto around = g.incident_cluster_weight_of_node(2);
  ASSERT_EQ(around.size(), 2u);
  EXPECT_EQ(around[0].cluster, 2);
  EXPECT_EQ(around[0].weight, 0.0);
  EXPECT_EQ(around[1].cluster, 0);
  EXPECT_EQ(around[1].weight, 9.0);
  g.set_cluster_id(2, -1);
  around = g.incident_cluster_weight_of_node(2);
  ASSERT_EQ(around.size(), 1u);
  EXPECT_EQ(around[0].cluster, 0);
  EXPECT_EQ(g.num_communities(), 1u);
}

// The lists reuse their scratch without clearing it: a community listed by an earlier call must
// neither absorb the weight of another one nor be found in a later list that lacks it.
TEST(Graph, SuccessiveNeighbourListsDoNotMix) {
  const std::vector<Weight> ew{1, 2, 4, 8, 16};
  const Hypergraph hg =
      Hypergraph::from_arrays(6, 5, {{0, 1}, {0, 5}, {3, 2}, {3, 1}, {3, 4}}, ew, {}, 2);
  Graph g = build(hg, LouvainEdgeWeight::uniform);
  auto around = g.neighbour_cluster_weights(0);
  ASSERT_EQ(around.size(), 2u);
  EXPECT_EQ(g.listed_weight(5), 2.0);

  around = g.neighbour_cluster_weights(3);
  struct Listed {
    i32 cluster;
    f64 weight;
  };
  const Listed expected[] = {{2, 4.0}, {1, 8.0}, {4, 16.0}};
  ASSERT_EQ(around.size(), std::size(expected));
  for (std::size_t i = 0; i < around.size(); ++i) {
    EXPECT_EQ(around[i].cluster, expected[i].cluster) << "entry " << i;
    EXPECT_EQ(around[i].weight, expected[i].weight) << "entry " << i;
    EXPECT_EQ(g.listed_weight(expected[i].cluster), expected[i].weight);
  }
  EXPECT_EQ(g.listed_weight(5), 0.0);
  EXPECT_EQ(g.listed_weight(0), 0.0);
}

// The input's graph has no entry of a node to itself and starts with every node in a community;
// the list must still leave out a neighbour taken out of every community (and take it back once
// it rejoins), and a coarse node's entry to itself.
TEST(Graph, NeighbourListsLeaveOutTheNodeItselfAndNeighboursInNoCommunity) {
  // Two triangles {0,1,2} and {3,4,5} joined by 2-3 (weight 5).
  const std::vector<Weight> ew{1, 1, 1, 5, 2, 2, 2};
  const Hypergraph hg = Hypergraph::from_arrays(
      6, 7, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 5}}, ew, {}, 2);
  Graph g = build(hg, LouvainEdgeWeight::uniform);
  const auto listed = [](std::span<const ClusterWeight> around) {
    std::vector<std::pair<i32, f64>> out;
    for (const ClusterWeight& cw : around) out.push_back({cw.cluster, cw.weight});
    return out;
  };
  using List = std::vector<std::pair<i32, f64>>;
  EXPECT_EQ(listed(g.neighbour_cluster_weights(2)), (List{{1, 1.0}, {0, 1.0}, {3, 5.0}}));
  g.set_cluster_id(3, -1);
  EXPECT_EQ(listed(g.neighbour_cluster_weights(2)), (List{{1, 1.0}, {0, 1.0}}));
  g.set_cluster_id(3, 0);
  EXPECT_EQ(listed(g.neighbour_cluster_weights(2)), (List{{1, 1.0}, {0, 6.0}}));

  for (u32 u : {0u, 1u, 2u}) g.set_cluster_id(u, 0);
  for (u32 u : {3u, 4u, 5u}) g.set_cluster_id(u, 3);
  auto [coarse, mapping] = g.contract_clusters();
  ASSERT_EQ(coarse.num_nodes(), 2u);
  EXPECT_EQ(listed(coarse.neighbour_cluster_weights(0)), (List{{1, 5.0}}));
  EXPECT_EQ(listed(coarse.neighbour_cluster_weights(1)), (List{{0, 5.0}}));
}

TEST(Graph, ContractionSumsEntriesPerCommunityPair) {
  // Two triangles {0,1,2} and {3,4,5} joined by 2-3 (weight 5); communities named 4 and 1 so that
  // renumbering by first appearance matters.
  const std::vector<Weight> ew{1, 1, 1, 5, 2, 2, 2};
  const Hypergraph hg = Hypergraph::from_arrays(
      6, 7, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 5}}, ew, {}, 2);
  Graph g = build(hg, LouvainEdgeWeight::uniform);
  for (u32 u : {0u, 1u, 2u}) g.set_cluster_id(u, 4);
  for (u32 u : {3u, 4u, 5u}) g.set_cluster_id(u, 1);
  auto [coarse, mapping] = g.contract_clusters();
  EXPECT_EQ(mapping, (std::vector<i32>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(g.cluster_id(4), 1);
  EXPECT_EQ(g.cluster_size(0), 3u);
  EXPECT_EQ(g.num_communities(), 2u);
  ASSERT_EQ(coarse.num_nodes(), 2u);
  EXPECT_EQ(entries(coarse), (std::vector<Entry>{{0, 0, 6}, {0, 1, 5}, {1, 0, 5}, {1, 1, 12}}));
  EXPECT_EQ(coarse.self_loop_weight(0), 6.0);
  EXPECT_EQ(coarse.self_loop_weight(1), 12.0);
  EXPECT_EQ(coarse.weighted_degree(1), 17.0);
  EXPECT_EQ(coarse.total_weight(), g.total_weight());
  EXPECT_EQ(coarse.node_mapping(), (std::vector<u32>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(coarse.num_communities(), 2u);

  // Singletons contract to an isomorphic graph: node i is the community first seen at node i.
  auto [same, identity] = coarse.contract_clusters();
  EXPECT_EQ(identity, (std::vector<i32>{0, 1}));
  EXPECT_EQ(entries(same), entries(coarse));
}

}  // namespace
}  // namespace zarvel
