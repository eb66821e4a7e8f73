// The weighted graph community detection works on. A hypergraph of 2-pin nets is taken as a graph
// directly; any larger net turns the whole input into its bipartite node-net graph, with edge
// weights chosen by "p-louvain-edge-weight". Adjacency is stored in compressed rows; the graph also
// carries the clustering the Louvain method changes, and contracting the clusters gives the next,
// coarser level.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

struct GraphEdge {
  f64 weight;
  u32 target;
};

// The entries of one row, read as GraphEdge values from the graph's two parallel entry arrays
// (weights and targets apart take 12 bytes an entry instead of a padded 16).
class GraphRow {
 public:
  class Iterator {
   public:
    GraphEdge operator*() const { return {*weight_, *target_}; }
    Iterator& operator++() {
      ++weight_;
      ++target_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return weight_ == o.weight_; }

   private:
    friend class GraphRow;
    Iterator(const f64* w, const u32* t) : weight_(w), target_(t) {}
    const f64* weight_;
    const u32* target_;
  };

  GraphRow(const f64* weights, const u32* targets, u64 size)
      : weights_(weights), targets_(targets), size_(size) {}
  u64 size() const { return size_; }
  GraphEdge operator[](u64 i) const { return {weights_[i], targets_[i]}; }
  Iterator begin() const { return {weights_, targets_}; }
  Iterator end() const { return {weights_ + size_, targets_ + size_}; }

 private:
  const f64* weights_;
  const u32* targets_;
  u64 size_;
};

// One neighbouring community of a node and the weight of the node's edges into it.
struct ClusterWeight {
  f64 weight;
  i32 cluster;
};

class Graph {
 public:
  // Fails when the bipartite form is needed and the edge-weight policy is not concrete.
  static Result<Graph> create(const Hypergraph& hg, const Context& ctx);

  u64 num_nodes() const { return num_nodes_; }
  GraphRow edges(u32 u) const {
    ZARVEL_CHECK(u < num_nodes_, "Graph::edges: node {} out of range for {} nodes", u, num_nodes_);
    return {edge_weight_.data() + offsets_[u], edge_target_.data() + offsets_[u],
            offsets_[u + 1] - offsets_[u]};
  }
  u64 degree(u32 u) const { return offsets_[u + 1] - offsets_[u]; }
  // Cache hints for a node a scan will visit soon: its row bounds, or (with the bounds read
  // earlier) its entries.
  void prefetch_bounds(u32 u) const { __builtin_prefetch(offsets_.data() + u); }
  void prefetch_row(u32 u) const {
    __builtin_prefetch(edge_target_.data() + offsets_[u]);
    __builtin_prefetch(edge_weight_.data() + offsets_[u]);
  }
  u64 num_entries() const { return edge_target_.size(); }
  f64 self_loop_weight(u32 u) const { return self_loop_[u]; }
  f64 weighted_degree(u32 u) const { return weighted_degree_[u]; }
  f64 total_weight() const { return total_weight_; }
  i32 cluster_id(u32 u) const { return cluster_id_[u]; }
  // Every node's community, for loops over many entries.
  std::span<const i32> cluster_ids() const { return cluster_id_; }
  u64 cluster_size(i32 c) const { return cluster_size_.at(static_cast<u32>(c)); }
  u64 num_communities() const { return num_communities_; }
  // Graph node of hypernode u at entry u and, in the bipartite form, of net e at entry n + e;
  // kInvalidId for disabled records.
  const std::vector<u32>& node_mapping() const { return node_mapping_; }

  // Moves u into community c (-1: into none), keeping the sizes and the community count current.
  void set_cluster_id(u32 u, i32 c);

  // The communities next to u with the weight of u's edges into each, in order of first
  // appearance (u's own community first, with its weight). Valid until the next call.
  std::span<const ClusterWeight> incident_cluster_weight_of_node(u32 u);
  // The same over the edges to other nodes only and without u's own community up front: what the
  // first list holds once u has left its community, read while u is still in it.
  std::span<const ClusterWeight> neighbour_cluster_weights(u32 u);
  // The weight next to community c in the last of these lists, 0 when c is not in it.
  f64 listed_weight(i32 c) const {
    const u32 p = cluster_pos_[static_cast<u32>(c)];
    return p < num_incident_ && incident_[p].cluster == c ? incident_[p].weight : 0.0;
  }

  // Renumbers the communities densely by first appearance and builds the graph with one node per
  // community; the mapping gives each node's coarse node.
  std::pair<Graph, std::vector<i32>> contract_clusters();

 private:
  // Sizes every per-node array for `num_nodes` nodes with the identity clustering; the edges and
  // offsets are filled by the caller.
  void init_nodes(u64 num_nodes);
  // Weighted degrees and the total from the edge entries.
  void finish_weights();
  // neighbour_cluster_weights with the tests for entries of u to itself and for neighbours in
  // no community each kept only where such entries can occur.
  template <bool kSelf, bool kUnclustered>
  std::span<const ClusterWeight> gather(u32 u);

  u64 num_nodes_ = 0;
  u64 num_communities_ = 0;
  f64 total_weight_ = 0;
  // Node u's entries at [offsets_[u], offsets_[u + 1]) of the two entry arrays.
  std::vector<u64> offsets_;
  std::vector<f64> edge_weight_;
  std::vector<u32> edge_target_;
  std::vector<f64> self_loop_;
  std::vector<f64> weighted_degree_;  // sum of u's entry weights, self-loop entry included
  std::vector<i32> cluster_id_;
  std::vector<u32> cluster_size_;  // members per community id; ids stay below num_nodes_
  std::vector<u32> node_mapping_;

  // Scratch of the two lists: a community's position in `incident_`, believed only where that
  // entry of the current list names the community again, so that no call has to clear it.
  std::vector<u32> cluster_pos_;
  std::vector<ClusterWeight> incident_;  // sized once: the largest degree plus one
  u32 num_incident_ = 0;
  // Whether a row may list its own node (a coarse graph's community-internal weight), and how
  // many nodes are in no community.
  bool self_entries_ = false;
  u64 unclustered_ = 0;
};

}  // namespace zarvel
