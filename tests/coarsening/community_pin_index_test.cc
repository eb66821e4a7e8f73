#include "coarsening/community_pin_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "coarsening/rater.h"
#include "util/rng.h"

namespace zarvel {
namespace {

// n nodes in `communities` communities; a few nets of 8-16 pins beside 2- and 3-pin nets, so that
// contractions both relink and drop pins of the large nets and shrink some to a single pin.
Hypergraph random_hypergraph(u32 n, u32 communities, u64 seed) {
  SplitMix64 rng(seed);
  std::vector<std::vector<NodeId>> nets;
  const auto add_net = [&](u32 size) {
    std::vector<NodeId> pins;
    while (pins.size() < size) {
      const auto v = static_cast<NodeId>(rng.random_index(n));
      if (std::find(pins.begin(), pins.end(), v) == pins.end()) pins.push_back(v);
    }
    nets.push_back(std::move(pins));
  };
  for (u32 i = 0; i < 6; ++i) add_net(8 + static_cast<u32>(rng.random_index(9)));
  for (u32 i = 0; i < n; ++i) add_net(2 + static_cast<u32>(rng.random_index(2)));
  const auto m = static_cast<u32>(nets.size());
  const std::vector<Weight> net_weights(m, 1);
  Hypergraph hg = Hypergraph::from_arrays(n, m, std::move(nets), net_weights, {}, 2);
  for (NodeId v = 0; v < n; ++v) {
    hg.set_node_part(v, 0);
    hg.set_community(v, static_cast<i32>(rng.random_index(communities)));
  }
  return hg;
}

// Every indexed group must be the net's pins of that community in pin list order.
void expect_groups_match(const Hypergraph& hg, const CommunityPinIndex& index, u32 communities) {
  ASSERT_TRUE(index.consistent(hg));
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e) || !index.indexed(e)) continue;
    for (i32 c = 0; c < static_cast<i32>(communities); ++c) {
      std::vector<NodeId> expected;
      for (NodeId v : hg.pins(e)) {
        if (hg.community(v) == c) expected.push_back(v);
      }
      std::vector<NodeId> got;
      for (const auto& x : index.group(e, c)) got.push_back(x.node);
      ASSERT_EQ(got, expected) << "net " << e << " community " << c;
      // Read as the rater does: from the first entry until another community shows up.
      got.clear();
      for (const auto* x = index.first_of(e, c); x->community == c; ++x) got.push_back(x->node);
      ASSERT_EQ(got, expected) << "net " << e << " community " << c << " from its first entry";
    }
  }
}

TEST(CommunityPinIndex, FollowsContractionsInPinListOrder) {
  // Pairs inside a community as coarsening contracts them, and across communities as other
  // passes may: the representative's community then differs from the partner's.
  for (const bool across : {false, true}) {
    for (u64 seed = 1; seed <= 4; ++seed) {
      constexpr u32 kNodes = 40;
      constexpr u32 kCommunities = 3;
      Hypergraph hg = random_hypergraph(kNodes, kCommunities, seed);
      CommunityPinIndex index;
      index.build(hg, 6);
      expect_groups_match(hg, index, kCommunities);
      SplitMix64 rng(seed * 77);
      for (u32 step = 0; step < kNodes; ++step) {
        std::vector<NodeId> alive;
        for (NodeId v = 0; v < kNodes; ++v) {
          if (hg.node_enabled(v)) alive.push_back(v);
        }
        if (alive.size() < 2) break;
        const NodeId u = alive[rng.random_index(alive.size())];
        std::vector<NodeId> partners;
        for (NodeId v : alive) {
          if (v != u && (across || hg.community(v) == hg.community(u))) partners.push_back(v);
        }
        if (partners.empty()) continue;
        const NodeId v = partners[rng.random_index(partners.size())];
        index.contracted(hg, hg.contract(u, v));
        expect_groups_match(hg, index, kCommunities);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(CommunityPinIndex, SmallNetsAndDuplicatePinsStayOut) {
  Hypergraph hg = random_hypergraph(30, 2, 9);
  CommunityPinIndex index;
  index.build(hg, 6);
  for (NetId e = 0; e < hg.initial_num_edges(); ++e)
    EXPECT_EQ(index.indexed(e), hg.edge_size(e) > 6);
  index.build(hg, 1000);
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) EXPECT_FALSE(index.indexed(e));

  const std::vector<Weight> w(1, 1);
  Hypergraph dup = Hypergraph::from_arrays(3, 1, {{0, 1, 1, 2}}, w, {}, 2);
  ASSERT_TRUE(dup.has_duplicate_pins());
  index.build(dup, 1);
  EXPECT_FALSE(index.indexed(0));
}

TEST(CommunityPinIndex, RatingsThroughTheIndexEqualFullReads) {
  // Same partners, scores and coin flips (the raters' streams stay in step) for every node, also
  // after contractions reshaped the large nets, some to no more pins than the index's bound.
  // Unit weights everywhere make ties common. The indexed rater follows the hypergraph and is
  // told of each contraction; the other copies every node before each rating.
  Context ctx;
  ctx.coarsening.rating_score = RatingFunction::heavy_edge;
  ctx.coarsening.heavy_node_penalty = HeavyNodePenaltyPolicy::multiplicative;
  ctx.coarsening.max_allowed_node_weight = 6;
  ctx.coarsening.rating_beta = 0.0;
  ctx.coarsening.community_policy = 0;  // use communities
  ctx.coarsening.community_cross_factor = 0.0;
  constexpr u32 kNodes = 60;
  constexpr u32 kBound = 10;
  Hypergraph hg = random_hypergraph(kNodes, 3, 5);
  DiffusionEmbedding embedding;
  DiffusionVertexPairRater full(kNodes, 3);
  DiffusionVertexPairRater indexed(kNodes, 3);
  ASSERT_TRUE(indexed.refuses_cross_community(ctx));
  CommunityPinIndex index;
  index.build(hg, kBound);
  indexed.follow(hg);
  u32 contractions = 0;
  bool shrunk_below_bound = false;
  for (u32 round = 0; round < 30; ++round) {
    NodeId contract_u = kInvalidId;
    NodeId contract_v = kInvalidId;
    for (NodeId u = 0; u < kNodes; ++u) {
      if (!hg.node_enabled(u)) continue;
      const auto a = full.rate(hg, ctx, embedding, u);
      const auto b = indexed.rate(hg, ctx, embedding, u, &index);
      ASSERT_TRUE(a.has_value() && b.has_value());
      ASSERT_EQ(a->valid, b->valid) << "node " << u;
      ASSERT_EQ(a->target, b->target) << "node " << u;
      ASSERT_EQ(a->score, b->score) << "node " << u;
      if (a->valid && contract_u == kInvalidId) {
        contract_u = u;
        contract_v = a->target;
      }
    }
    if (contract_u == kInvalidId) break;
    index.contracted(hg, hg.contract(contract_u, contract_v));
    indexed.refresh(hg, contract_u);
    ++contractions;
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      shrunk_below_bound |= index.indexed(e) && hg.edge_enabled(e) && hg.edge_size(e) <= kBound;
    }
  }
  EXPECT_GT(contractions, 10u);
  EXPECT_TRUE(shrunk_below_bound);
}

}  // namespace
}  // namespace zarvel
