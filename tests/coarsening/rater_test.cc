#include "coarsening/rater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace zarvel {
namespace {

Context rating_context() {
  Context ctx;
  ctx.coarsening.rating_score = RatingFunction::heavy_edge;
  ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::no_penalty;
  ctx.coarsening.max_allowed_node_weight = 100;
  ctx.coarsening.rating_beta = 0.0;
  return ctx;
}

Hypergraph build(u32 n, std::vector<std::vector<NodeId>> pins, std::vector<Weight> net_weights,
                 std::vector<Weight> node_weights = {}) {
  const u32 m = static_cast<u32>(pins.size());
  Hypergraph hg = Hypergraph::from_arrays(n, m, std::move(pins), net_weights, node_weights, 2);
  for (NodeId v = 0; v < n; ++v) hg.set_node_part(v, 0);
  return hg;
}

Rating rate_once(const Hypergraph& hg, const Context& ctx, DiffusionEmbedding& emb, NodeId u) {
  DiffusionVertexPairRater rater(hg.initial_num_nodes(), ctx.partition.seed);
  auto r = rater.rate(hg, ctx, emb, u);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Rating{});
}

TEST(DiffusionVertexPairRater, HeavyEdgeScoresAndLimits) {
  // Node 0 shares a 2-pin net of weight 3 with node 1 and a 5-pin net of weight 8 with 2..5:
  // node 1 scores 3, each of 2..5 scores 8 / 4 = 2.
  struct Case {
    const char* name;
    std::function<void(Hypergraph&, Context&)> setup;
    bool valid;
    f64 score;
    bool target_is_1;
  };
  const Case cases[] = {
      {"size 2 beats size 5", [](Hypergraph&, Context&) {}, true, 3.0, true},
      {"partner over the weight limit",
       [](Hypergraph& hg, Context&) { hg.set_node_weight(1, 100); }, true, 2.0, false},
      {"weight limit reached exactly", [](Hypergraph& hg, Context&) { hg.set_node_weight(1, 99); },
       true, 3.0, true},
      {"partner in another block", [](Hypergraph& hg, Context&) { hg.set_node_part(1, 1); }, true,
       2.0, false},
      {"all unassigned share a block",
       [](Hypergraph& hg, Context&) {
         for (NodeId v = 0; v < 6; ++v) hg.set_node_part(v, -1);
       },
       true, 3.0, true},
      {"cmaxnet 4 skips the 5-pin net",
       [](Hypergraph& hg, Context& ctx) {
         ctx.partition.cmaxnet = 4;
         hg.set_node_part(1, 1);
       },
       false, 0.0, false},
      {"cmaxnet 0", [](Hypergraph&, Context& ctx) { ctx.partition.cmaxnet = 0; }, false, 0.0,
       false},
      {"rating net-size bound 4 skips the 5-pin net",
       [](Hypergraph& hg, Context& ctx) {
         ctx.coarsening.rating_max_net_size = 4;
         hg.set_node_part(1, 1);
       },
       false, 0.0, false},
      {"rating net-size bound 5 keeps it",
       [](Hypergraph& hg, Context& ctx) {
         ctx.coarsening.rating_max_net_size = 5;
         hg.set_node_part(1, 1);
       },
       true, 2.0, false},
      {"cmaxnet stays in force under a larger bound",
       [](Hypergraph& hg, Context& ctx) {
         ctx.coarsening.rating_max_net_size = 1000;
         ctx.partition.cmaxnet = 4;
         hg.set_node_part(1, 1);
       },
       false, 0.0, false},
      {"every partner too heavy",
       [](Hypergraph&, Context& ctx) { ctx.coarsening.max_allowed_node_weight = 1; }, false, 0.0,
       false},
      {"multiplicative penalty",
       [](Hypergraph& hg, Context& ctx) {
         ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::multiplicative;
         hg.set_node_weight(1, 2);
         hg.set_node_weight(0, 2);
       },
       true, 1.0, false},
      {"undefined penalty penalises too",
       [](Hypergraph& hg, Context& ctx) {
         ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::UNDEFINED;
         hg.set_node_weight(1, 4);
       },
       true, 2.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hypergraph hg = build(6, {{0, 1}, {0, 2, 3, 4, 5}}, {3, 8});
    Context ctx = rating_context();
    c.setup(hg, ctx);
    DiffusionEmbedding emb;
    const Rating r = rate_once(hg, ctx, emb, 0);
    EXPECT_EQ(r.valid, c.valid);
    if (!c.valid) {
      EXPECT_EQ(r.score, 2.2250738585072014e-308);
      EXPECT_EQ(r.target, kInvalidId);
      continue;
    }
    EXPECT_DOUBLE_EQ(r.score, c.score);
    if (c.target_is_1) {
      EXPECT_EQ(r.target, 1u);
    } else {
      EXPECT_GE(r.target, 2u);
      EXPECT_LE(r.target, 5u);
    }
  }
}

TEST(DiffusionVertexPairRater, RefusedPartnerStaysRefusedAcrossNetsAndRatings) {
  // Node 1 is too heavy for anyone and shares three nets with node 0; one rater rates 0, then 2.
  Hypergraph hg = build(3, {{0, 1}, {0, 1}, {1, 0, 2}}, {3, 3, 2});
  hg.set_node_weight(1, 100);
  const Context ctx = rating_context();
  DiffusionEmbedding emb;
  DiffusionVertexPairRater rater(3, 0);
  const auto r0 = rater.rate(hg, ctx, emb, 0);
  ASSERT_TRUE(r0.has_value());
  EXPECT_TRUE(r0->valid);
  EXPECT_EQ(r0->target, 2u);
  EXPECT_DOUBLE_EQ(r0->score, 1.0);
  const auto r2 = rater.rate(hg, ctx, emb, 2);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(r2->target, 0u);
  EXPECT_DOUBLE_EQ(r2->score, 1.0);
}

TEST(DiffusionVertexPairRater, DuplicatePinCountsTwice) {
  const Hypergraph hg = build(3, {{0, 1, 1}, {0, 2}}, {4, 3});
  DiffusionEmbedding emb;
  const Rating r = rate_once(hg, rating_context(), emb, 0);
  EXPECT_EQ(r.target, 1u);
  EXPECT_DOUBLE_EQ(r.score, 4.0);  // 4 / 2 per occurrence
}

// Node 0 at the origin, node 1 at `far`, node 2 at the origin; 0-1 weighs 10, 0-2 weighs 1.
struct VetoFixture {
  Hypergraph hg = build(3, {{0, 1}, {0, 2}}, {10, 1});
  DiffusionEmbedding emb;
  explicit VetoFixture(std::vector<f64> far, u32 cols) {
    std::vector<f64> coords(3 * cols, 0.0);
    std::copy(far.begin(), far.end(), coords.begin() + cols);
    emb.assign_coordinates(cols, std::move(coords));
  }
};

TEST(DiffusionVertexPairRater, VetoBoundary) {
  // veto 1 with 12 columns: pairs with d2 > 24 are never proposed.
  Context ctx = rating_context();
  ctx.coarsening.rating_veto = 1.0;
  VetoFixture at({4, 2, 2}, 12);  // d2 = 24
  Rating r = rate_once(at.hg, ctx, at.emb, 0);
  EXPECT_EQ(r.target, 1u);
  EXPECT_DOUBLE_EQ(r.score, 10.0);
  EXPECT_EQ(at.emb.distance_evaluations(), 2u);  // both candidates could still win

  VetoFixture beyond({4, 2, 2, 0.01}, 12);  // d2 = 24.0001
  r = rate_once(beyond.hg, ctx, beyond.emb, 0);
  EXPECT_EQ(r.target, 2u);
  EXPECT_DOUBLE_EQ(r.score, 1.0);
  EXPECT_EQ(beyond.emb.distance_evaluations(), 2u);

  // A candidate that cannot beat the best undamped score is never measured.
  Hypergraph light_first = build(3, {{0, 1}, {0, 2}}, {1, 10});
  DiffusionEmbedding emb;
  emb.assign_coordinates(12, std::vector<f64>(36, 0.0));
  r = rate_once(light_first, ctx, emb, 0);
  EXPECT_EQ(r.target, 2u);
  EXPECT_EQ(emb.distance_evaluations(), 1u);
}

TEST(DiffusionVertexPairRater, DampingForms) {
  // One 2-pin net of weight 1; d2 = 4 with 4 columns, so d2 / (2 cols) = 0.5.
  struct Case {
    i32 form;
    f64 beta;
    f64 expected;
    u64 evaluations;
  };
  const f64 e4 = std::exp(-4.0);
  const Case cases[] = {
      {0, 1.0, 1.0 / 1.5, 1},
      {1, 1.0, std::exp(-0.5), 1},
      {2, 1.0, e4 / (e4 + 1.0), 1},
      {2, 0.0, 0.5, 1},
      {0, 0.0, 1.0, 0},
      {1, 0.0, 1.0, 0},
      {7, 2.0, 1.0 / 2.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "form " << c.form << " beta " << c.beta);
    const Hypergraph hg = build(2, {{0, 1}}, {1});
    DiffusionEmbedding emb;
    emb.assign_coordinates(4, {0, 0, 0, 0, 2, 0, 0, 0});
    Context ctx = rating_context();
    ctx.coarsening.rating_form = c.form;
    ctx.coarsening.rating_beta = c.beta;
    const Rating r = rate_once(hg, ctx, emb, 0);
    EXPECT_EQ(r.target, 1u);
    EXPECT_DOUBLE_EQ(r.score, c.expected);
    EXPECT_EQ(emb.distance_evaluations(), c.evaluations);
  }
  // An unbuilt embedding never damps.
  const Hypergraph hg = build(2, {{0, 1}}, {1});
  DiffusionEmbedding unbuilt;
  Context ctx = rating_context();
  ctx.coarsening.rating_beta = 5.0;
  EXPECT_DOUBLE_EQ(rate_once(hg, ctx, unbuilt, 0).score, 1.0);
}

TEST(DiffusionVertexPairRater, CommunityFilter) {
  // Node 1 is the heavier partner (5 against 1) but sits in another community. A cross factor
  // lets it compete with that share of its score; without communities it changes nothing.
  const struct {
    u8 policy;
    f64 cross;
    NodeId target;
    f64 score;
  } cases[] = {
      {0, 0.0, 2, 1.0}, {1, 0.0, 1, 5.0}, {2, 0.0, 1, 5.0},
      {0, 0.5, 1, 2.5}, {0, 0.1, 2, 1.0}, {1, 0.1, 1, 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy " << int{c.policy} << " cross " << c.cross);
    Hypergraph hg = build(3, {{0, 1}, {0, 2}}, {5, 1});
    hg.set_community(0, 0);
    hg.set_community(1, 1);
    hg.set_community(2, 0);
    Context ctx = rating_context();
    ctx.coarsening.community_policy = c.policy;
    ctx.coarsening.community_cross_factor = c.cross;
    DiffusionEmbedding emb;
    const Rating r = rate_once(hg, ctx, emb, 0);
    EXPECT_EQ(r.target, c.target);
    EXPECT_DOUBLE_EQ(r.score, c.score);
  }
  // A lifted rater ignores the communities the context asks for.
  Hypergraph hg = build(3, {{0, 1}, {0, 2}}, {5, 1});
  hg.set_community(1, 1);
  Context ctx = rating_context();
  ctx.coarsening.community_policy = 0;
  DiffusionEmbedding emb;
  DiffusionVertexPairRater rater(3, 0);
  EXPECT_EQ(rater.rate(hg, ctx, emb, 0)->target, 2u);
  rater.lift_communities();
  EXPECT_EQ(rater.rate(hg, ctx, emb, 0)->target, 1u);
}

TEST(DiffusionVertexPairRater, TiesGoToTheLaterCandidateOnTopBit) {
  // Candidates 1 then 2 are inserted with equal scores; 2 is scanned first and wins unless the
  // coin for 1 has its top bit set. The map is empty again for every rating. Under the penalty
  // the two tie with unequal shares, and 1 must still reach the coin although its share is
  // below the best's.
  const struct {
    const char* name;
    std::vector<Weight> net_weights;
    std::vector<Weight> node_weights;
    bool penalty;
    f64 score;
  } cases[] = {
      {"equal shares", {1, 1}, {1, 1, 1}, false, 1.0},
      {"penalised, heavier partner with the larger share", {2, 4}, {2, 1, 2}, true, 1.0},
      {"penalised, light rated node", {3, 6}, {1, 1, 2}, true, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Hypergraph hg = build(3, {{0, 1}, {0, 2}}, c.net_weights, c.node_weights);
    DiffusionEmbedding emb;
    bool saw[2] = {false, false};
    for (i32 seed : {-3, 0, 1, 2, 3, 4, 5, 6, 7}) {
      Context ctx = rating_context();
      ctx.partition.seed = seed;
      if (c.penalty) ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::multiplicative;
      DiffusionVertexPairRater rater(3, seed);
      SplitMix64 reference(static_cast<u64>(static_cast<i64>(seed)) ^ 0x9E3779B97F4A7C15ull);
      for (int round = 0; round < 3; ++round) {
        const Rating r = *rater.rate(hg, ctx, emb, 0);
        const bool flip = reference.next() >= (u64{1} << 63);
        EXPECT_EQ(r.target, flip ? 1u : 2u) << seed;
        EXPECT_DOUBLE_EQ(r.score, c.score);
        saw[flip] = true;
      }
      EXPECT_EQ(rater.rates(), 3u);
    }
    EXPECT_TRUE(saw[0] && saw[1]);
  }
}

TEST(DiffusionVertexPairRater, PenalisedBestFoundLateAmongManyCandidates) {
  // Rated node 0 weighs 3. The candidates scanned first (inserted last) have larger shares but
  // heavier weights; the winner, node 1, has the smallest share and weight 1, so it is reached
  // only if a share is held against the best score times the rated node's weight alone.
  std::vector<std::vector<NodeId>> pins = {{0, 1}};
  std::vector<Weight> net_weights = {2};
  std::vector<Weight> node_weights = {3, 1};
  for (NodeId v = 2; v < 8; ++v) {
    pins.push_back({0, v});
    net_weights.push_back(static_cast<Weight>(v));
    node_weights.push_back(4);
  }
  const Hypergraph hg = build(8, pins, net_weights, node_weights);
  Context ctx = rating_context();
  ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::multiplicative;
  DiffusionEmbedding emb;
  const Rating r = rate_once(hg, ctx, emb, 0);
  EXPECT_EQ(r.target, 1u);
  EXPECT_DOUBLE_EQ(r.score, 2.0 / 3.0);
}

TEST(FixedBlocksAllow, EachPolicyOnEveryPairOfFixedStates) {
  using P = FixVertexContractionAcceptancePolicy;
  // Nodes: 0 and 1 free, 2 and 3 fixed to block 0, 4 fixed to block 1.
  Hypergraph hg = build(5, {{0, 1, 2, 3, 4}}, {});
  hg.set_fixed_blocks(std::vector<BlockId>{kUnassigned, kUnassigned, 0, 0, 1});
  const struct {
    P policy;
    bool free_free, free_fixed, same_block, other_block;
  } cases[] = {
      {P::free_vertex_only, true, false, false, false},
      {P::fixed_vertex_allowed, true, true, true, false},
      {P::equivalent_vertices, true, false, true, false},
      {P::UNDEFINED, true, false, true, false},
  };
  for (const auto& c : cases) {
    const std::string name(to_string(c.policy));
    EXPECT_EQ(fixed_blocks_allow(hg, 0, 1, c.policy), c.free_free) << name;
    EXPECT_EQ(fixed_blocks_allow(hg, 0, 2, c.policy), c.free_fixed) << name;
    EXPECT_EQ(fixed_blocks_allow(hg, 4, 1, c.policy), c.free_fixed) << name;
    EXPECT_EQ(fixed_blocks_allow(hg, 2, 3, c.policy), c.same_block) << name;
    EXPECT_EQ(fixed_blocks_allow(hg, 2, 4, c.policy), c.other_block) << name;
  }
}

TEST(DiffusionVertexPairRater, OtherRatingFunctionsAreAnError) {
  const Hypergraph hg = build(4, {{0, 1}, {2, 3, 0}}, {1, 1});
  for (RatingFunction f : {RatingFunction::edge_frequency, RatingFunction::UNDEFINED}) {
    Context ctx = rating_context();
    ctx.coarsening.rating_score = f;
    DiffusionEmbedding emb;
    DiffusionVertexPairRater rater(4, 0);
    auto r = rater.rate(hg, ctx, emb, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("not implemented: rating function `") +
                             std::string(to_string(f)) + "` is not part of the port");
    // Without a net within cmaxnet the node simply has no rating.
    ctx.partition.cmaxnet = 1;
    r = rater.rate(hg, ctx, emb, 0);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->valid);
    EXPECT_EQ(rater.rates(), 2u);
  }
}

}  // namespace
}  // namespace zarvel
