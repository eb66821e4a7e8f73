/*
 * Checks community detection by modularity, from the graph built out of a hypergraph to the
 * community ids written back to its nodes. Small hand-made inputs have a known answer, while
 * generated ones are checked against a recount or against another run. Some tests go through the
 * one-call entry point, others build the graph and drive the Louvain object directly to read its
 * clustering and counters. Results have to repeat exactly for a given seed, so several comparisons
 * of floating-point values use plain equality.
 */
#include "preprocessing/louvain.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"

namespace zarvel {
namespace {

// The edge weight is set to a concrete policy because graph construction refuses `hybrid` once a
// net has more than two pins.
Context louvain_context(i32 seed = 0) {
  Context ctx;
  ctx.partition.seed = seed;
  ctx.preprocessing.detect_communities = true;
  ctx.preprocessing.louvain_edge_weight = LouvainEdgeWeight::uniform;
  ctx.preprocessing.max_louvain_pass_iterations = 100;
  ctx.preprocessing.min_eps_improvement = 0.0001;
  return ctx;
}

// Before a successful detection each entry is -1, which the error test relies on.
std::vector<i32> communities(const Hypergraph& hg) {
  std::vector<i32> out;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) out.push_back(hg.community(u));
  return out;
}

// Two 4-cliques {0..3} and {4..7} joined by the edge 3-4.
Hypergraph two_cliques() {
  std::vector<std::vector<NodeId>> pins;
  for (NodeId base : {0u, 4u}) {
    for (NodeId a = 0; a < 4; ++a) {
      for (NodeId b = a + 1; b < 4; ++b) pins.push_back({base + a, base + b});
    }
  }
  pins.push_back({3, 4});
  // The count is read before the move: the evaluation order of arguments is unspecified, so
  // calling size() beside std::move(pins) could see an emptied vector.
  const u32 m = static_cast<u32>(pins.size());
  return Hypergraph::from_arrays(8, m, std::move(pins), {}, {}, 2);
}

TEST(Louvain, TwoCliquesJoinedByAnEdgeAreTwoCommunities) {
  std::vector<i32> first;
  for (i32 seed : {0, 1, 7, -3}) {
    SCOPED_TRACE(seed);
    Hypergraph hg = two_cliques();
    auto result = detect_communities(hg, louvain_context(seed));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->num_communities, 2u);
    // 26 entries; each clique holds 12 of them and has degree sum 13: Q = 2 (12 - 13^2/26) / 26.
    EXPECT_NEAR(result->modularity, 11.0 / 26.0, 1e-12);
    const std::vector<i32> c = communities(hg);
    // Only equality within a clique and difference between cliques are checked, so the test does
    // not depend on which ids the communities receive.
    for (NodeId u = 1; u < 4; ++u) EXPECT_EQ(c[u], c[0]);
    for (NodeId u = 5; u < 8; ++u) EXPECT_EQ(c[u], c[4]);
    EXPECT_NE(c[0], c[4]);

    // A second run on a fresh hypergraph with the same seed must give the same ids and
    // bit-identical modularity.
    Hypergraph again = two_cliques();
    auto repeat = detect_communities(again, louvain_context(seed));
    ASSERT_TRUE(repeat.has_value());
    EXPECT_EQ(communities(again), c);
    EXPECT_EQ(repeat->modularity, result->modularity);
  }
}

TEST(Louvain, EdgelessGraphKeepsSingletons) {
  // Single-pin nets give no edges.
  Hypergraph hg = Hypergraph::from_arrays(5, 2, {{0}, {3}}, {}, {}, 2);
  auto result = detect_communities(hg, louvain_context());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->num_communities, 5u);
  // With no edges the total weight is 0, and the usual formula would divide 0 by 0; the result has
  // to be a plain 0.
  EXPECT_EQ(result->modularity, 0.0);
  EXPECT_EQ(communities(hg), (std::vector<i32>{0, 1, 2, 3, 4}));
}

TEST(Louvain, UserErrorsLeaveTheHypergraphUntouched) {
  struct Case {
    const char* name;
    void (*setup)(Context&);
    const char* message;
  };
  const Case cases[] = {
      {"detection off", [](Context& c) { c.preprocessing.detect_communities = false; },
       "community detection is disabled in the context"},
      {"label propagation",
       [](Context& c) { c.preprocessing.community_algorithm = CommunityAlgorithm::lp; },
       "community algorithm `lp` (label propagation) is not implemented; only `louvain` is "
       "available"},
      {"unresolved hybrid on a bipartite graph",
       [](Context& c) { c.preprocessing.louvain_edge_weight = LouvainEdgeWeight::hybrid; },
       "only uniform/non-uniform/degree edge weight is allowed at graph construction (`hybrid` "
       "has to be resolved by configurePreprocessing first)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 3-pin net forces the bipartite form, without which `hybrid` would be accepted. Each
    // setup then spoils one field of an otherwise working context.
    Hypergraph hg = Hypergraph::from_arrays(4, 2, {{0, 1, 2}, {2, 3}}, {}, {}, 2);
    Context ctx = louvain_context();
    c.setup(ctx);
    auto result = detect_communities(hg, ctx);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(communities(hg), (std::vector<i32>(4, -1)));
  }
}

// Modularity of the level-0 graph's clustering, recomputed from its edge entries.
f64 reference_modularity(const Graph& g) {
  // Both arrays are indexed by community id, so each node must be in a community and ids must be
  // below the node count; -1 would index out of range.
  std::vector<f64> in(g.num_nodes(), 0), tot(g.num_nodes(), 0);
  for (u32 u = 0; u < g.num_nodes(); ++u) {
    tot[g.cluster_id(u)] += g.weighted_degree(u);
    for (const GraphEdge& e : g.edges(u)) {
      // An inner edge is listed at both ends and so counted twice, which matches the total weight,
      // where each edge also counts twice.
      if (g.cluster_id(e.target) == g.cluster_id(u)) in[g.cluster_id(u)] += e.weight;
    }
  }
  const f64 m = g.total_weight();
  f64 q = 0;
  // Ids that no node uses add 0, so gaps in the numbering do no harm. The total weight must not be
  // 0.
  for (u32 c = 0; c < g.num_nodes(); ++c) q += in[c] - tot[c] * tot[c] / m;
  return q / m;
}

TEST(Louvain, MultilevelResultMatchesARecount) {
  // A generated circuit needs several levels; the reported modularity and community count must
  // describe the projected level-0 clustering, and every hypernode takes its graph node's id.
  GeneratorOptions o;
  o.num_nodes = 2000;
  o.seed = 3;
  o.edge_weights = true;
  for (LouvainEdgeWeight policy :
       {LouvainEdgeWeight::uniform, LouvainEdgeWeight::non_uniform, LouvainEdgeWeight::degree}) {
    SCOPED_TRACE(to_string(policy));
    Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
    Context ctx = louvain_context(5);
    ctx.preprocessing.louvain_edge_weight = policy;
    auto graph = Graph::create(hg, ctx);
    ASSERT_TRUE(graph.has_value());
    // The graph is moved into the Louvain object below, so a copy is kept for its node count.
    const Graph copy = *graph;
    Louvain louvain(std::move(*graph), 12345);
    const f64 q = louvain.run(ctx);
    const Graph& g = louvain.graph();
    // The recount adds the weights in a different order, so rounding may differ slightly.
    EXPECT_NEAR(q, reference_modularity(g), 1e-9);
    EXPECT_GT(q, 0.5);
    std::set<i32> ids;
    for (u32 u = 0; u < g.num_nodes(); ++u) ids.insert(g.cluster_id(u));
    EXPECT_EQ(louvain.num_communities(), ids.size());
    EXPECT_EQ(g.num_communities(), ids.size());
    EXPECT_LT(ids.size(), copy.num_nodes() / 10);  // more than one level of merging happened

    auto result = detect_communities(hg, ctx);
    ASSERT_TRUE(result.has_value());
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      EXPECT_GE(hg.community(u), 0);
      // The id is that of a level-0 graph node, so it is bounded by the node count, not by the
      // number of communities. A negative id would turn into a huge value in the cast and fail
      // here too.
      EXPECT_LT(static_cast<u64>(hg.community(u)), copy.num_nodes());
    }
  }
}

// Late passes skip the nodes whose neighbouring communities did not change; the communities and
// the modularity must be exactly those of passes that read every node's edges. So must a run
// whose step counter is rebased after nearly every pass.
TEST(Louvain, SkippingUnchangedNodesGivesTheSameCommunities) {
  struct Case {
    const char* name;
    GeneratorFamily family;
    u32 nodes;
    u32 huge_nets;
    LouvainEdgeWeight policy;
  };
  const Case cases[] = {
      {"circuit", GeneratorFamily::kCircuit, 6000, 0, LouvainEdgeWeight::uniform},
      {"circuit with huge nets", GeneratorFamily::kCircuit, 6000, 8,
       LouvainEdgeWeight::non_uniform},
      {"power law", GeneratorFamily::kPowerLaw, 4000, 0, LouvainEdgeWeight::degree},
      {"grid", GeneratorFamily::kGrid, 5000, 0, LouvainEdgeWeight::uniform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratorOptions o;
    o.num_nodes = c.nodes;
    o.seed = 7;
    o.num_huge_nets = c.huge_nets;
    // With 6000 nodes, each huge net gets 600 pins.
    o.huge_net_size = c.nodes / 10;
    const Hypergraph hg = *to_hypergraph(generate(c.family, o), 2);
    Context ctx = louvain_context(2);
    ctx.preprocessing.louvain_edge_weight = c.policy;
    auto graph = Graph::create(hg, ctx);
    ASSERT_TRUE(graph.has_value());
    Louvain full(*graph, 99, false);
    // The last argument is the step count that triggers a rebase. It scales with the graph, so 100
    // graph nodes would give 201, small enough to be reached again and again.
    Louvain rebased(*graph, 99, true, static_cast<u32>(2 * graph->num_nodes() + 1));
    // This one must be built last, because it moves the graph that the two above copy.
    Louvain tracked(std::move(*graph), 99, true);
    const f64 q_full = full.run(ctx);
    // Equality is exact on purpose: skipping a node may save work but must not alter a single sum
    // or move.
    EXPECT_EQ(tracked.run(ctx), q_full);
    EXPECT_EQ(full.skipped_visits(), 0u);
    EXPECT_GT(tracked.skipped_visits(), 0u);
    EXPECT_EQ(rebased.run(ctx), q_full);
    EXPECT_EQ(tracked.rebases(), 0u);
    EXPECT_GT(rebased.rebases(), 0u);
    // Rebasing must also preserve which nodes count as unchanged, or the number of skipped visits
    // would drift.
    EXPECT_EQ(rebased.skipped_visits(), tracked.skipped_visits());
    for (u32 u = 0; u < full.graph().num_nodes(); ++u) {
      // ASSERT stops at the first differing node, so one early divergence does not print thousands
      // of failures.
      ASSERT_EQ(tracked.graph().cluster_id(u), full.graph().cluster_id(u)) << "node " << u;
      ASSERT_EQ(rebased.graph().cluster_id(u), full.graph().cluster_id(u)) << "node " << u;
    }
  }
}

TEST(Louvain, HugeEpsilonStopsAfterTheFirstLevel) {
  // Without contraction every community of the first level is a set of neighbours that local
  // moving built, so the count stays well above what the multilevel run reaches.
  GeneratorOptions o;
  o.num_nodes = 2000;
  o.seed = 4;
  Hypergraph hg = *to_hypergraph(generate_circuit(o), 2);
  Context ctx = louvain_context(1);
  auto multi = detect_communities(hg, ctx);
  // Modularity cannot exceed 1, so no level can gain 1e9 and the run ends without going on to a
  // second one.
  ctx.preprocessing.min_eps_improvement = 1e9;
  auto single = detect_communities(hg, ctx);
  ASSERT_TRUE(multi.has_value() && single.has_value());
  EXPECT_GT(single->num_communities, multi->num_communities);
  EXPECT_LT(single->modularity, multi->modularity);
  // Singletons without entries to themselves score below 0, so a positive value shows that the
  // first level did merge nodes.
  EXPECT_GT(single->modularity, 0.0);
}

}  // namespace
}  // namespace zarvel
