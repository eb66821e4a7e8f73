// Pair rating for diffusion coarsening: for one node, the partner with the most shared net
// weight (heavy edge, normalised by net size), optionally penalised by node weights and damped
// by the squared diffusion distance of the two nodes, so that structurally distant pairs lose
// and pairs beyond a veto distance are never proposed. Candidates are accumulated in a sparse
// map whose clearing is a single assignment.
#pragma once

#include <limits>
#include <vector>

#include "coarsening/community_pin_index.h"
#include "coarsening/embedding.h"
#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

struct Rating {
  // Score of an invalid rating: the smallest positive normal double.
  static constexpr f64 kInvalidScore = std::numeric_limits<f64>::min();

  f64 score = kInvalidScore;
  NodeId target = kInvalidId;
  bool valid = false;
};

// Whether the fixed blocks of u and v let every contraction pass contract them. Nodes fixed to
// different blocks never are: their representative could not stay in both. Beyond that,
// free_vertex_only keeps fixed nodes out of coarsening altogether, equivalent_vertices (also the
// choice when the policy is unset) pairs only nodes fixed alike (both free or both to one block),
// and fixed_vertex_allowed lets a free node join a fixed one, which then carries the block. The
// unset default keeps every coarse node either wholly free or wholly fixed: a free node merged
// into a fixed one could never move again, and initial partitioning lost most of its choices.
inline bool fixed_blocks_allow(const Hypergraph& hg, NodeId u, NodeId v,
                               FixVertexContractionAcceptancePolicy policy) {
  const BlockId a = hg.fixed_block(u);
  const BlockId b = hg.fixed_block(v);
  switch (policy) {
    case FixVertexContractionAcceptancePolicy::free_vertex_only:
      return a == kUnassigned && b == kUnassigned;
    case FixVertexContractionAcceptancePolicy::fixed_vertex_allowed:
      return a == kUnassigned || b == kUnassigned || a == b;
    case FixVertexContractionAcceptancePolicy::equivalent_vertices:
    case FixVertexContractionAcceptancePolicy::UNDEFINED:
      break;
  }
  return a == b;
}

class DiffusionVertexPairRater {
 public:
  // Sized for `num_nodes` node ids; the generator only breaks ties.
  DiffusionVertexPairRater(u32 num_nodes, i32 seed);

  // Best partner of u. Fails only for a rating function other than heavy edge, which this
  // system does not provide; the message is meant for the user. With partners restricted to u's
  // community, the nets `index` holds are read through it.
  Result<Rating> rate(const Hypergraph& hg, const Context& ctx, DiffusionEmbedding& embedding,
                      NodeId u, const CommunityPinIndex* index = nullptr);

  // Whether a node's candidates are only the nodes of its own community.
  bool refuses_cross_community(const Context& ctx) const;

  u64 rates() const { return rates_; }

  // Communities no longer restrict the pairs this rater proposes, whatever the context says.
  void lift_communities() { communities_lifted_ = true; }

  // From now on the caller reports every change of a node's weight, block or community in `hg`
  // through `refresh`, and ratings read the rater's copy as it stands. Until then every rating
  // copies all nodes first, so that a rater used now and then needs no care.
  void follow(const Hypergraph& hg);
  // Node u of the followed hypergraph changed (a contraction into it); nothing when not following.
  void refresh(const Hypergraph& hg, NodeId u) {
    if (following_) copy_node(hg, u);
  }

  // Frees the per-node buffers once no more ratings are asked for; the rating count stays.
  void release_buffers() {
    std::vector<PinNode>().swap(nodes_);
    std::vector<i32>().swap(communities_);
    std::vector<NodeId>().swap(dense_);
    std::vector<f64>().swap(scores_);
    size_ = 0;
    following_ = false;
  }

 private:
  // What a rating reads of a pin it may take, side by side: spread over the hypergraph's arrays
  // and the map's, one pin cost three cache misses on inputs whose nodes outgrow the cache, and
  // the cost per pin read grew with the input. Communities stay apart and dense: most pins read
  // are refused on their community alone.
  struct PinNode {
    Weight weight;
    BlockId part;
    u32 pos;  // the candidate map's slot, see dense_
  };

  void copy_nodes(const Hypergraph& hg);
  void copy_node(const Hypergraph& hg, NodeId u) {
    nodes_[u].weight = hg.pin_weight(u);
    nodes_[u].part = hg.pin_part(u);
    communities_[u] = hg.pin_community(u);
  }

  // Candidate v is present iff nodes_[v].pos < size_ and dense_[nodes_[v].pos] == v.
  std::vector<PinNode> nodes_;
  std::vector<i32> communities_;
  bool following_ = false;
  std::vector<NodeId> dense_;
  std::vector<f64> scores_;  // accumulated score of dense_[i]
  u32 size_ = 0;

  SplitMix64 rng_;
  u64 rates_ = 0;
  bool communities_lifted_ = false;
};

}  // namespace zarvel
