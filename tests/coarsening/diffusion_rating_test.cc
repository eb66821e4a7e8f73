// Coarsener and pre-passes: where coarsening stops, when the embedding is rebuilt, what blocks a
// contraction, and that uncoarsening restores the input exactly.
#include "coarsening/diffusion_rating.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "coarsening/pre_passes.h"
#include "io/hypergraph_generator.h"
#include "util/rng.h"

namespace zarvel {
namespace {

Hypergraph circuit(u32 nodes, bool weighted = false, u64 seed = 1) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = seed;
  o.node_weights = weighted;
  o.edge_weights = weighted;
  return *to_hypergraph(generate_circuit(o), 2);
}

// Settings of a diffusion_rating run with every pre-pass off; `max_node_weight` is the
// derived limit that the pipeline would compute.
Context base_context(Weight max_node_weight) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.partition.seed = 0;
  ctx.partition.cmaxnet = 1000;
  CoarseningParameters& c = ctx.coarsening;
  c.algorithm = CoarseningAlgorithm::diffusion_rating;
  c.rating_score = RatingFunction::heavy_edge;
  c.heavy_node_penalty = HeavyNodePenaltyPolicy::no_penalty;
  c.acceptance_criterion = AcceptancePolicy::best;
  c.max_allowed_node_weight = max_node_weight;
  return ctx;
}

// Everything uncoarsening must give back: per node enabled flag, weight, block and incident
// nets (as a sorted multiset); per net enabled flag, weight and pins (sorted multiset).
struct Shape {
  std::vector<std::tuple<bool, Weight, BlockId, std::vector<NetId>>> nodes;
  std::vector<std::tuple<bool, Weight, std::vector<NodeId>>> nets;
  u32 num_nodes;
  u32 num_nets;
  u64 num_pins;
  bool operator==(const Shape&) const = default;
};

Shape shape(const Hypergraph& hg) {
  Shape s{{}, {}, hg.current_num_nodes(), hg.current_num_edges(), hg.current_num_pins()};
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) {
      s.nodes.emplace_back(false, 0, 0, std::vector<NetId>{});
      continue;
    }
    std::vector<NetId> inc(hg.incident_nets(u).begin(), hg.incident_nets(u).end());
    std::sort(inc.begin(), inc.end());
    s.nodes.emplace_back(true, hg.node_weight(u), hg.part_id(u), std::move(inc));
  }
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) {
      s.nets.emplace_back(false, 0, std::vector<NodeId>{});
      continue;
    }
    std::vector<NodeId> pins(hg.pins(e).begin(), hg.pins(e).end());
    std::sort(pins.begin(), pins.end());
    s.nets.emplace_back(true, hg.edge_weight(e), std::move(pins));
  }
  return s;
}

Weight heaviest_node(const Hypergraph& hg) {
  Weight w = 0;
  for (NodeId u : hg.nodes()) w = std::max(w, hg.node_weight(u));
  return w;
}

u32 uncontract_all(DiffusionRatingCoarsener& coarsener) {
  u32 steps = 0;
  while (coarsener.uncontract_next()) ++steps;
  return steps;
}

TEST(DiffusionRatingCoarsener, LimitAtOrAboveNodeCountContractsNothing) {
  for (u32 extra : {0u, 1u, 1000u}) {
    const Hypergraph hg = circuit(300);
    const Context ctx = base_context(50);
    DiffusionRatingCoarsener coarsener(hg, ctx);
    ASSERT_TRUE(coarsener.coarsen(hg.current_num_nodes() + extra).has_value());
    EXPECT_EQ(coarsener.contractions(), 0u) << extra;
    EXPECT_TRUE(coarsener.history().empty());
    EXPECT_FALSE(coarsener.uncontract_next().has_value());
    EXPECT_EQ(coarsener.hypergraph().current_num_nodes(), hg.current_num_nodes());
  }
}

TEST(DiffusionRatingCoarsener, LazyAndEagerStopAtTheLimit) {
  const Hypergraph hg = circuit(2000, true);
  for (i32 lazy : {0, 1}) {
    for (u32 limit : {1000u, 160u}) {
      Context ctx = base_context(hg.total_weight() / 40);
      ctx.coarsening.lazy_rerating = lazy;
      DiffusionRatingCoarsener coarsener(hg, ctx);
      ASSERT_TRUE(coarsener.coarsen(limit).has_value());
      EXPECT_EQ(coarsener.hypergraph().current_num_nodes(), limit) << "lazy " << lazy;
      EXPECT_EQ(coarsener.contractions(), hg.current_num_nodes() - limit);
      EXPECT_EQ(coarsener.history().size(), coarsener.contractions());
      for (NodeId u : coarsener.hypergraph().nodes()) {
        ASSERT_LE(coarsener.hypergraph().node_weight(u), ctx.coarsening.max_allowed_node_weight);
      }
    }
  }
}

// The lazy policy contracts a node only when no contraction since its last rating touched one of
// its nets: its partner must then be a best partner of a fresh rating. Replaying the history on a
// copy of the input checks every contraction against heavy-edge scores recomputed from scratch
// (no distance damping, no weight penalty), also where large nets are read through the community
// pin index and where a hub's nets reach most nodes.
TEST(DiffusionRatingCoarsener, LazyContractionsTakeABestPartnerOfAFreshRating) {
  struct Case {
    const char* name;
    Hypergraph hg;
    u32 communities;
  };
  const auto with_large_nets = [] {
    GeneratorOptions o;
    o.num_nodes = 1500;
    o.seed = 3;
    o.edge_weights = true;
    o.num_huge_nets = 4;
    o.huge_net_size = 300;
    return *to_hypergraph(generate_circuit(o), 2);
  };
  const auto power_law = [] {
    GeneratorOptions o;
    o.num_nodes = 1500;
    o.seed = 1;
    return *to_hypergraph(generate(GeneratorFamily::kPowerLaw, o), 2);
  };
  // Nothing but weighted nets of 70 to 120 random pins: every score comes from indexed nets.
  const auto only_large_nets = [] {
    HgrData d;
    d.num_hypernodes = 800;
    d.num_hyperedges = 60;
    d.weight_kind = 1;
    SplitMix64 rng(5);
    std::vector<NodeId> ids(d.num_hypernodes);
    for (NodeId u = 0; u < d.num_hypernodes; ++u) ids[u] = u;
    for (u32 e = 0; e < d.num_hyperedges; ++e) {
      const u32 size = 70 + static_cast<u32>(rng.random_index(51));
      for (u32 i = 0; i < size; ++i) std::swap(ids[i], ids[i + rng.random_index(ids.size() - i)]);
      d.edges.emplace_back(ids.begin(), ids.begin() + size);
      d.edge_weights.push_back(1 + static_cast<Weight>(rng.random_index(1000)));
    }
    return *to_hypergraph(std::move(d), 2);
  };
  std::vector<Case> cases;
  cases.push_back({"circuit", circuit(1500, true), 0});
  cases.push_back({"only large nets in communities", only_large_nets(), 4});
  cases.push_back({"large nets in communities", with_large_nets(), 6});
  cases.push_back({"power law in communities", power_law(), 4});
  for (Case& c : cases) {
    const u32 n = c.hg.initial_num_nodes();
    if (c.communities > 0) {
      for (NodeId u = 0; u < n; ++u)
        c.hg.set_community(u, static_cast<i32>(u64{u} * c.communities / n));
    }
    Context ctx = base_context(c.hg.total_weight() / 30);
    ctx.coarsening.lazy_rerating = 1;
    ctx.coarsening.rating_beta = 0.0;
    ctx.coarsening.rating_veto = 0.0;
    ctx.coarsening.rating_form = 0;
    if (c.communities > 0) ctx.coarsening.community_policy = 0;
    DiffusionRatingCoarsener coarsener(c.hg, ctx);
    ASSERT_TRUE(coarsener.coarsen(40).has_value()) << c.name;
    ASSERT_GT(coarsener.contractions(), n / 2) << c.name;

    Hypergraph hg = c.hg.clone();
    std::vector<f64> score(n, 0.0);
    const auto& history = coarsener.history();
    for (std::size_t i = 0; i < history.size(); ++i) {
      const NodeId u = history[i].representative;
      const NodeId v = history[i].partner;
      // Nodes without nets are grouped before any rating.
      if (hg.node_degree(u) == 0) {
        hg.contract(u, v);
        continue;
      }
      std::fill(score.begin(), score.end(), 0.0);
      for (NetId e : hg.incident_nets(u)) {
        const u32 size = hg.edge_size(e);
        if (size < 2 || size > ctx.partition.cmaxnet) continue;
        for (NodeId p : hg.pins(e)) {
          score[p] += static_cast<f64>(hg.edge_weight(e)) / static_cast<f64>(size - 1);
        }
      }
      f64 best = 0.0;
      for (NodeId p = 0; p < n; ++p) {
        if (p == u || !hg.node_enabled(p) || score[p] == 0.0) continue;
        if (hg.node_weight(u) + hg.node_weight(p) > ctx.coarsening.max_allowed_node_weight)
          continue;
        if (c.communities > 0 && hg.community(p) != hg.community(u)) continue;
        best = std::max(best, score[p]);
      }
      ASSERT_GT(best, 0.0) << c.name << " contraction " << i;
      ASSERT_GE(score[v], best * (1.0 - 1e-9))
          << c.name << " contraction " << i << ": " << v << " into " << u;
      hg.contract(u, v);
    }
  }
}

// A second hierarchy starts from a level of the first by replaying its contractions: the replay
// must reach the very level the first coarsening passed, and coarsening on from there must undo
// to the input.
TEST(DiffusionRatingCoarsener, ReplayedContractionsReachTheSameLevelAndUndoToTheInput) {
  const Hypergraph hg = circuit(1200, true);
  const Context ctx = base_context(hg.total_weight() / 40);
  const u32 shared = 700;
  DiffusionRatingCoarsener first(hg, ctx);
  ASSERT_TRUE(first.coarsen(200).has_value());
  ASSERT_GT(first.history().size(), shared);
  std::vector<std::pair<NodeId, NodeId>> contractions;
  for (u32 i = 0; i < shared; ++i) {
    contractions.emplace_back(first.history()[i].representative, first.history()[i].partner);
  }
  DiffusionRatingCoarsener level(hg, ctx);
  ASSERT_TRUE(level.coarsen(hg.current_num_nodes() - shared).has_value());

  DiffusionRatingCoarsener replayed(hg, ctx);
  replayed.replay(contractions);
  EXPECT_EQ(shape(replayed.hypergraph()), shape(level.hypergraph()));
  ASSERT_TRUE(replayed.coarsen(200).has_value());
  EXPECT_EQ(replayed.hypergraph().current_num_nodes(), 200u);
  EXPECT_EQ(uncontract_all(replayed), hg.current_num_nodes() - 200);
  EXPECT_EQ(shape(replayed.hypergraph()), shape(hg));
}

TEST(DiffusionRatingCoarsener, CommunitiesAreLiftedAtTheirNodeCountOrWhenNoPartnerIsLeft) {
  // Two communities, the nodes split by id, coarsened towards fewer nodes than the weight limit
  // lets them keep apart. Restricted, no contraction crosses them and coarsening stalls above
  // the limit; lifted at 50 nodes per community, crossings start at 100 nodes; lifted at 1 per
  // community, below the limit, the lift still comes when no partner is left.
  const Hypergraph base = circuit(1000);
  const u32 n = base.initial_num_nodes();
  const u32 limit = 12;
  const auto coarsen = [&](f64 lift) {
    Hypergraph hg = base.clone();
    for (NodeId u = 0; u < n; ++u) hg.set_community(u, u < n / 2 ? 0 : 1);
    // The coarsener keeps a reference to its context.
    auto ctx = std::make_unique<Context>(base_context(n / 10));
    ctx->coarsening.community_policy = 0;
    ctx->coarsening.community_lift = lift;
    auto coarsener = std::make_unique<DiffusionRatingCoarsener>(std::move(hg), *ctx);
    EXPECT_TRUE(coarsener->coarsen(limit).has_value());
    return std::pair{std::move(ctx), std::move(coarsener)};
  };
  // Node count before the first contraction across the communities, 0 when none crosses.
  const auto first_crossing = [&](const DiffusionRatingCoarsener& c) -> u32 {
    const auto& history = c.history();
    for (std::size_t i = 0; i < history.size(); ++i) {
      if ((history[i].representative < n / 2) != (history[i].partner < n / 2)) {
        return n - static_cast<u32>(i);
      }
    }
    return 0;
  };
  const auto restricted = coarsen(0.0);
  const u32 stalled = restricted.second->hypergraph().current_num_nodes();
  EXPECT_EQ(first_crossing(*restricted.second), 0u);
  EXPECT_GT(stalled, limit);

  const auto by_size = coarsen(50.0);
  EXPECT_GT(first_crossing(*by_size.second), 0u);
  EXPECT_LE(first_crossing(*by_size.second), 100u);

  const auto by_stall = coarsen(1.0);
  EXPECT_EQ(first_crossing(*by_stall.second), stalled);
  EXPECT_LT(by_stall.second->hypergraph().current_num_nodes(), stalled);
}

TEST(DiffusionRatingCoarsener, EmbeddingIsRebuiltAtEachHalvingUpToTheRecheckCount) {
  struct Case {
    CoarseningAlgorithm algorithm;
    i32 ml_embed;
    i32 rechecks;
    std::vector<u32> rebuilds;
  };
  const Case cases[] = {
      {CoarseningAlgorithm::diffusion_rating, 1, 2, {500, 250}},
      {CoarseningAlgorithm::diffusion_rating, 1, 1, {500}},
      {CoarseningAlgorithm::diffusion_rating, 1, 0, {}},
      // No embedding at all: the thresholds still halve, nothing is rebuilt.
      {CoarseningAlgorithm::ml_style, 0, 2, {}},
  };
  const Hypergraph hg = circuit(1000);
  for (const Case& c : cases) {
    for (i32 lazy : {0, 1}) {
      Context ctx = base_context(40);
      ctx.coarsening.algorithm = c.algorithm;
      ctx.coarsening.embedding_in_other_coarseners = c.ml_embed;
      ctx.coarsening.embedding_recheck = c.rechecks;
      ctx.coarsening.lazy_rerating = lazy;
      DiffusionRatingCoarsener coarsener(hg, ctx);
      ASSERT_TRUE(coarsener.coarsen(100).has_value());
      EXPECT_EQ(coarsener.rebuilds(), c.rebuilds) << c.rechecks << " lazy " << lazy;
      EXPECT_EQ(coarsener.embedding().built(), c.ml_embed != 0);
      EXPECT_EQ(coarsener.hypergraph().current_num_nodes(), 100u);
    }
  }
}

TEST(DiffusionRatingCoarsener, UncoarseningRestoresTheInputIncludingPrePasses) {
  struct Case {
    const char* name;
    i32 lazy;
    i32 net_collapse;
    f64 adaptive;
    i32 cluster_passes;
    i32 cluster_order;
    i32 rechecks;
    f64 late;
    bool release;  // free the coarsening state before uncoarsening, as the multilevel cycle does
  };
  const Case cases[] = {
      {"eager", 0, 0, 0, 0, 0, 0, 0, false},
      {"lazy", 1, 0, 0, 0, 0, 0, 0, true},
      {"fixed collapse then clusters", 0, 1, 0, 2, 0, 0, 0, false},
      {"clusters then adaptive collapse", 1, 1, 1.0, 1, 1, 0, 0, true},
      {"late collapse after rebuild", 0, 1, 1.0, 0, 0, 2, 1.5, true},
  };
  const Hypergraph hg = circuit(1500, true);
  const Shape before = shape(hg);
  for (const Case& c : cases) {
    Context ctx = base_context(hg.total_weight() / 30);
    ctx.coarsening.lazy_rerating = c.lazy;
    ctx.coarsening.net_collapse = c.net_collapse;
    ctx.coarsening.net_collapse_adaptive_threshold = c.adaptive;
    ctx.coarsening.cluster_passes = c.cluster_passes;
    ctx.coarsening.cluster_order = c.cluster_order;
    ctx.coarsening.embedding_recheck = c.rechecks;
    ctx.coarsening.net_collapse_late_threshold = c.late;
    DiffusionRatingCoarsener coarsener(hg, ctx);
    ASSERT_TRUE(coarsener.coarsen(120).has_value());
    const Hypergraph& coarse = coarsener.hypergraph();
    // Heavy clusters may leave nodes without a partner above the limit.
    EXPECT_LT(coarse.current_num_nodes(), 200u) << c.name;
    EXPECT_EQ(coarsener.current_level_weight(), heaviest_node(coarse)) << c.name;

    if (c.release) {
      const u64 evaluations = coarsener.embedding().distance_evaluations();
      coarsener.release_coarsening_state();
      EXPECT_FALSE(coarsener.embedding().built()) << c.name;
      EXPECT_EQ(coarsener.embedding().distance_evaluations(), evaluations) << c.name;
    }
    const u32 coarse_nodes = coarse.current_num_nodes();
    const u32 steps = uncontract_all(coarsener);
    EXPECT_EQ(steps, coarsener.contractions()) << c.name;
    EXPECT_EQ(coarse_nodes + steps, hg.current_num_nodes()) << c.name;
    EXPECT_TRUE(shape(coarse) == before) << c.name;
    EXPECT_FALSE(coarsener.uncontract_next().has_value());
    // A checkpoint leaves one uncontraction after its level was passed, so the one taken by the
    // very first contraction may survive.
    const auto& levels = coarsener.levels();
    ASSERT_GE(levels.size(), 1u);
    EXPECT_EQ(levels[0].num_nodes, hg.current_num_nodes());
    EXPECT_EQ(levels[0].node_weight, heaviest_node(hg));
    EXPECT_LE(levels.size(), 2u) << c.name;
    if (levels.size() == 2) {
      EXPECT_EQ(levels[1].num_nodes, hg.current_num_nodes() - 1);
    }
  }
}

// Every contraction pass (rating, net collapse, cluster passes, grouping of nodes without nets)
// asks the fixed-vertex policy; the members of each coarse node show whether it was obeyed.
TEST(DiffusionRatingCoarsener, ContractionsObeyTheFixedVertexPolicy) {
  using P = FixVertexContractionAcceptancePolicy;
  Hypergraph hg = circuit(1500, false, 4);
  std::vector<BlockId> fixed(hg.initial_num_nodes(), kUnassigned);
  SplitMix64 rng(9);
  for (BlockId& b : fixed) {
    const u64 r = rng.next() % 10;
    if (r < 2) b = static_cast<BlockId>(r);  // a fifth of the nodes, half to each block
  }
  hg.set_fixed_blocks(fixed);
  for (P policy : {P::free_vertex_only, P::fixed_vertex_allowed, P::equivalent_vertices}) {
    const std::string name(to_string(policy));
    Context ctx = base_context(hg.total_weight() / 30);
    ctx.coarsening.fixed_vertex_acceptance = policy;
    ctx.coarsening.net_collapse = 1;
    ctx.coarsening.cluster_passes = 2;
    DiffusionRatingCoarsener coarsener(hg.clone(), ctx);
    coarsener.group_isolated_nodes(100);
    ASSERT_TRUE(coarsener.coarsen(100).has_value()) << name;
    const Hypergraph& coarse = coarsener.hypergraph();
    ASSERT_LT(coarse.current_num_nodes(), hg.current_num_nodes()) << name;
    // Coarse node of every input node, by following partner -> representative links.
    std::vector<NodeId> owner(hg.initial_num_nodes());
    for (NodeId u = 0; u < owner.size(); ++u) owner[u] = u;
    for (std::size_t i = 0; i < coarsener.history().size(); ++i) {
      owner[coarsener.history()[i].partner] = coarsener.history()[i].representative;
    }
    const auto root = [&](NodeId u) {
      while (owner[u] != u) u = owner[u];
      return u;
    };
    // Per coarse node: whether a member is free, and the fixed blocks its members hold (bit b).
    std::vector<u8> has_free(hg.initial_num_nodes(), 0);
    std::vector<u8> blocks(hg.initial_num_nodes(), 0);
    std::vector<u32> members(hg.initial_num_nodes(), 0);
    for (NodeId u = 0; u < owner.size(); ++u) {
      const NodeId r = root(u);
      ++members[r];
      if (fixed[u] == kUnassigned) {
        has_free[r] = 1;
      } else {
        blocks[r] |= static_cast<u8>(1u << fixed[u]);
      }
    }
    for (NodeId r = 0; r < owner.size(); ++r) {
      if (!coarse.node_enabled(r)) continue;
      ASSERT_NE(blocks[r], 3) << name << ": coarse node " << r << " holds both blocks";
      const BlockId carried = blocks[r] == 0 ? kUnassigned : (blocks[r] == 1 ? 0 : 1);
      EXPECT_EQ(coarse.fixed_block(r), carried) << name << " " << r;
      if (policy == P::free_vertex_only && blocks[r] != 0) {
        EXPECT_EQ(members[r], 1u) << name;
      }
      if (policy == P::equivalent_vertices) {
        EXPECT_TRUE(!has_free[r] || blocks[r] == 0) << name;
      }
    }
    uncontract_all(coarsener);
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      ASSERT_EQ(coarse.fixed_block(u), fixed[u]) << name << " " << u;
    }
  }
}

// Nodes fixed to one block rarely share a net, so pairing alone leaves most of them apart. Where
// the policy lets them meet, coarsening counts the free nodes against the limit and ends with one
// node per block holding all of that block's fixed weight; that node never moves, so the heaviest
// level weight, the refiners' allowance, ignores it.
TEST(DiffusionRatingCoarsener, NodesFixedAlikeEndAsOneNodePerBlock) {
  using P = FixVertexContractionAcceptancePolicy;
  Hypergraph hg = circuit(1500, true, 4);
  std::vector<BlockId> fixed(hg.initial_num_nodes(), kUnassigned);
  std::array<Weight, 2> fixed_weight{0, 0};
  SplitMix64 rng(5);
  for (NodeId u = 0; u < fixed.size(); ++u) {
    const u64 r = rng.next() % 20;
    if (r >= 2) continue;  // a tenth of the nodes, half to each block
    fixed[u] = static_cast<BlockId>(r);
    fixed_weight[r] += hg.node_weight(u);
  }
  hg.set_fixed_blocks(fixed);
  const u32 limit = 100;
  for (P policy : {P::fixed_vertex_allowed, P::equivalent_vertices}) {
    const std::string name(to_string(policy));
    Context ctx = base_context(hg.total_weight() / 30);
    ctx.coarsening.fixed_vertex_acceptance = policy;
    DiffusionRatingCoarsener coarsener(hg.clone(), ctx);
    ASSERT_TRUE(coarsener.coarsen(limit).has_value()) << name;
    const Hypergraph& coarse = coarsener.hypergraph();
    std::array<u32, 2> fixed_nodes{0, 0};
    u32 free_nodes = 0;
    for (NodeId u : coarse.nodes()) {
      if (!coarse.is_fixed(u)) {
        ++free_nodes;
        continue;
      }
      const auto b = static_cast<u32>(coarse.fixed_block(u));
      ++fixed_nodes[b];
      // Free nodes joined under fixed_vertex_allowed add to it.
      if (policy == P::equivalent_vertices) {
        EXPECT_EQ(coarse.node_weight(u), fixed_weight[b]);
      }
    }
    EXPECT_EQ(fixed_nodes, (std::array<u32, 2>{1, 1})) << name;
    EXPECT_EQ(free_nodes + 2, limit) << name;
    EXPECT_EQ(coarsener.counted_nodes(), limit) << name;
    EXPECT_LE(coarsener.current_level_weight(), ctx.coarsening.max_allowed_node_weight) << name;
    uncontract_all(coarsener);
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      ASSERT_EQ(coarse.fixed_block(u), fixed[u]) << name << " " << u;
      ASSERT_EQ(coarse.node_weight(u), hg.node_weight(u)) << name << " " << u;
    }
  }
}

TEST(DiffusionRatingCoarsener, NodesAtTheMaximumWeightAreNeverContracted) {
  Hypergraph hg = circuit(400);
  const Weight max_weight = 3;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_weight(u, max_weight);
  for (i32 lazy : {0, 1}) {
    Context ctx = base_context(max_weight);
    ctx.coarsening.lazy_rerating = lazy;
    ctx.coarsening.net_collapse = 1;
    ctx.coarsening.net_collapse_tau = 100.0;
    ctx.coarsening.cluster_passes = 2;
    DiffusionRatingCoarsener coarsener(hg, ctx);
    ASSERT_TRUE(coarsener.coarsen(10).has_value());
    EXPECT_EQ(coarsener.contractions(), 0u) << "lazy " << lazy;
    EXPECT_EQ(coarsener.hypergraph().current_num_nodes(), 400u);
  }
}

// Nodes without nets are grouped up to the weight limit before rating starts, so they neither
// reach initial partitioning one by one nor take the contraction limit from the connected part.
TEST(DiffusionRatingCoarsener, NodesWithoutNetsAreGroupedUpToTheWeightLimit) {
  GeneratorOptions o;
  o.num_nodes = 300;
  HgrData d = generate_circuit(o);
  const u32 isolated = 60;  // nodes 300..359, weights 1, 2, 3, 1, 2, 3, ...
  std::vector<Weight> weights(300, 1);
  for (u32 i = 0; i < isolated; ++i) weights.push_back(1 + i % 3);
  const Hypergraph hg =
      Hypergraph::from_arrays(300 + isolated, d.num_hyperedges, d.edges, {}, weights, 2);
  ASSERT_EQ(hg.node_degree(300), 0u);
  const Shape before = shape(hg);
  const Weight max_weight = 6;
  const Context ctx = base_context(max_weight);  // the coarsener keeps a reference
  for (u32 limit : {350u, 40u}) {
    DiffusionRatingCoarsener coarsener(hg, ctx);
    ASSERT_TRUE(coarsener.coarsen(limit).has_value());
    const Hypergraph& coarse = coarsener.hypergraph();
    u32 groups = 0;
    for (NodeId u = 300; u < hg.initial_num_nodes(); ++u) {
      if (!coarse.node_enabled(u)) continue;
      ++groups;
      EXPECT_EQ(coarse.node_degree(u), 0u);
      EXPECT_LE(coarse.node_weight(u), max_weight);
    }
    if (limit == 350) {
      // The limit is met inside the grouping: ten contractions, all among the isolated nodes.
      EXPECT_EQ(coarse.current_num_nodes(), 350u);
      EXPECT_EQ(groups, isolated - 10);
    } else {
      // Weights 1+2+3 fill a group of 6 that the next node would overflow: one group per three.
      EXPECT_EQ(groups, isolated / 3);
    }
    uncontract_all(coarsener);
    EXPECT_TRUE(shape(coarse) == before) << limit;
  }
}

// Nodes 0 and 1 have the same nets in the same order, so the star view gives them bit-identical
// rows; no other two nodes share their list of nets.
Hypergraph twins() {
  return Hypergraph::from_arrays(6, 5, {{0, 1}, {0, 1, 2}, {2, 3}, {3, 4, 5}, {4, 2}}, {}, {}, 2);
}

TEST(NetCollapse, FixedModeTauZeroCollapsesOnlyIdenticalRows) {
  struct Case {
    f64 tau;
    i32 max_size;
    bool only_twins;
  };
  for (const Case& c : {Case{0.0, 16, true}, Case{1e6, 16, false}, Case{1e6, 1, true}}) {
    Context ctx = base_context(100);
    ctx.coarsening.views = 0;  // star view only: the cycle views would separate the twins
    ctx.coarsening.net_collapse = 1;
    ctx.coarsening.net_collapse_tau = c.tau;
    ctx.coarsening.net_collapse_max_size = c.max_size;
    DiffusionRatingCoarsener coarsener(twins(), ctx);
    ASSERT_TRUE(coarsener.coarsen(6)
                    .has_value());  // the pair loop stops at once; only the pre-pass contracts
    if (c.max_size <= 1) {
      EXPECT_TRUE(coarsener.history().empty());
      continue;
    }
    if (c.only_twins) {
      ASSERT_EQ(coarsener.history().size(), 1u) << c.tau;
      EXPECT_EQ(coarsener.history()[0].representative, 0u);
      EXPECT_EQ(coarsener.history()[0].partner, 1u);
    } else {
      EXPECT_GT(coarsener.history().size(), 1u) << c.tau;
    }
  }
}

TEST(NetCollapse, PartialCollapseRespectsTheMaximumNodeWeight) {
  // One 4-pin net of weight-2 nodes, max node weight 5: the representative takes one pin only.
  const std::vector<Weight> nw{2, 2, 2, 2};
  Context ctx = base_context(5);
  ctx.coarsening.views = 0;
  ctx.coarsening.net_collapse = 1;
  ctx.coarsening.net_collapse_tau = 1e6;
  DiffusionRatingCoarsener coarsener(
      Hypergraph::from_arrays(4, 2, {{0, 1, 2, 3}, {0, 1, 2, 3}}, {}, nw, 2), ctx);
  ASSERT_TRUE(coarsener.coarsen(4).has_value());
  ASSERT_EQ(coarsener.history().size(), 1u);
  EXPECT_EQ(coarsener.hypergraph().node_weight(0), 4);
}

TEST(ClusterPasses, CapDecidesWhetherNodesJoinClusters) {
  // Unit node weights and a maximum node weight of 1: the pair rating never finds a partner, so
  // every contraction comes from the cluster passes.
  struct Case {
    f64 cap_mult;
    bool contracts;
  };
  const Hypergraph hg = circuit(500);
  for (const Case& c : {Case{1.0, false}, Case{2.0, true}, Case{4.0, true}}) {
    Context ctx = base_context(1);
    ctx.coarsening.cluster_passes = 3;
    ctx.coarsening.cluster_cap_multiplier = c.cap_mult;
    DiffusionRatingCoarsener coarsener(hg, ctx);
    ASSERT_TRUE(coarsener.coarsen(50).has_value());
    EXPECT_EQ(coarsener.contractions() > 0, c.contracts) << c.cap_mult;
    for (NodeId u : coarsener.hypergraph().nodes()) {
      ASSERT_LE(coarsener.hypergraph().node_weight(u), static_cast<Weight>(c.cap_mult));
    }
    uncontract_all(coarsener);
    EXPECT_TRUE(shape(coarsener.hypergraph()) == shape(hg));
  }
}

TEST(ClusterPasses, StopWithinAPassAtTheLimit) {
  const Hypergraph hg = circuit(600);
  Context ctx = base_context(1);
  ctx.coarsening.cluster_passes = 5;
  ctx.coarsening.cluster_cap_multiplier = 50.0;
  DiffusionRatingCoarsener coarsener(hg, ctx);
  ASSERT_TRUE(coarsener.coarsen(450).has_value());
  EXPECT_EQ(coarsener.hypergraph().current_num_nodes(), 450u);
}

TEST(DiffusionRatingCoarsener, PrePassesKeepTheBlocksOfAPartitionedInput) {
  // A warm-start V-cycle coarsens a partitioned hypergraph: no contraction may cross blocks.
  Hypergraph hg = circuit(800);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, (u / 7) % 2);
  const Shape before = shape(hg);
  Context ctx = base_context(20);
  ctx.coarsening.net_collapse = 1;
  ctx.coarsening.net_collapse_tau = 1e6;
  ctx.coarsening.cluster_passes = 2;
  DiffusionRatingCoarsener coarsener(hg, ctx);
  ASSERT_TRUE(coarsener.coarsen(100).has_value());
  EXPECT_GT(coarsener.contractions(), 0u);
  uncontract_all(coarsener);
  EXPECT_TRUE(shape(coarsener.hypergraph()) == before);
}

// Whether `line` reads as `pattern`, where '#' stands for one or more digits and every other
// character for itself. (std::regex drew false warnings from the compiler's own headers.)
bool reads_as(std::string_view line, std::string_view pattern) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  for (const char p : pattern) {
    if (p != '#') {
      if (i == line.size() || line[i] != p) return false;
      ++i;
      continue;
    }
    if (i == line.size() || !digit(line[i])) return false;
    while (i < line.size() && digit(line[i])) ++i;
  }
  return i == line.size();
}

TEST(DiffusionRatingCoarsener, TimerLineFormat) {
  const Hypergraph hg = circuit(300);
  const Context ctx = base_context(20);
  DiffusionRatingCoarsener coarsener(hg, ctx);
  ASSERT_TRUE(coarsener.coarsen(100).has_value());
  coarsener.add_uncoarsen_ms(2.25);
  const std::string line = coarsener.timer_line("diff-timers-final");
  // 2.25 ms may print rounded either way.
  const auto expected = [](std::string_view uncoarsen) {
    return "[diff-timers-final] nodes=300 embed=#.# collapse=#.# cluster=#.# pq=#.# uncoarsen=" +
           std::string(uncoarsen) + " total=#.# rates=# d2=# contracts=200";
  };
  EXPECT_TRUE(reads_as(line, expected("2.2")) || reads_as(line, expected("2.3"))) << line;
  EXPECT_FALSE(reads_as(line, expected("2.4")));
}

TEST(DiffusionRatingCoarsener, UnavailableRatingFunctionIsPassedUp) {
  Context ctx = base_context(20);
  ctx.coarsening.rating_score = RatingFunction::edge_frequency;
  DiffusionRatingCoarsener coarsener(circuit(200), ctx);
  const Result<void> r = coarsener.coarsen(50);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "not implemented: rating function `edge_frequency` is not part of the port");
  EXPECT_EQ(coarsener.contractions(), 0u);
}

TEST(ContractionHistory, GivesBackEveryMementoNewestFirst) {
  using K = NetAction::Kind;
  // Slot 0 of a relinked net must stay apart from a removed net; empty lists in between.
  const std::vector<Memento> mementos = {
      {3, 7, 2, {{K::Relinked, 4, 0}, {K::Removed, 5, 0}}, {9}, {{1, 2}}},
      {3, 8, 5, {}, {}, {}},
      {1, 3, 7, {{K::Removed, 4, 0}, {K::Relinked, 6, 4294967294u}}, {4, 11}, {{0, 6}, {0, 8}}},
  };
  // Enough pushes to grow and shrink the arrays while they are popped.
  ContractionHistory history;
  for (u32 round = 0; round < 3000; ++round) {
    for (const Memento& m : mementos) history.push(m);
  }
  ASSERT_EQ(history.size(), 9000u);
  EXPECT_EQ(history[1].partner, 8u);
  EXPECT_EQ(history[2].num_parallel_nets, 2u);
  Memento popped{0, 0, 0, {{K::Removed, 99, 0}}, {99}, {{99, 99}}};  // stale content is replaced
  for (u32 round = 0; round < 3000; ++round) {
    for (auto it = mementos.rbegin(); it != mementos.rend(); ++it) {
      history.pop_into(popped);
      ASSERT_EQ(popped, *it) << "round " << round;
    }
  }
  EXPECT_TRUE(history.empty());
}

}  // namespace
}  // namespace zarvel
