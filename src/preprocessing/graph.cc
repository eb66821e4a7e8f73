/*
 * Turns a hypergraph into a weighted graph in compressed rows, keeps a clustering of its nodes up
 * to date and contracts that clustering into a coarser graph. Creation and contraction follow the
 * same course: number the nodes, set up the per-node arrays, append the rows in node order, then
 * derive degrees, total and scratch size from the finished rows. The two list functions share one
 * scratch list and read the community ids as they stand at the call. Contraction demands that
 * every node is in a community.
 */
#include "preprocessing/graph.h"

#include <algorithm>
#include <numeric>

namespace zarvel {

namespace {

bool needs_bipartite_form(const Hypergraph& hg) {
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (hg.edge_enabled(e) && hg.edge_size(e) > 2) return true;
  }
  return false;
}

// Weight of the entry between hypernode x and net e under a concrete policy; the same value
// serves both directions, so the graph stays symmetric.
f64 bipartite_weight(const Hypergraph& hg, LouvainEdgeWeight policy, NodeId x, NetId e) {
  const f64 w = static_cast<f64>(hg.edge_weight(e));
  const f64 size = static_cast<f64>(hg.edge_size(e));
  switch (policy) {
    case LouvainEdgeWeight::uniform:
      return w;
    case LouvainEdgeWeight::non_uniform:
      return w / size;
    default:
      // The degree policy lands here, as creation rejects the remaining ones: net weight 6, size 3
      // and node degree 2 give 6*2/3 = 4, where uniform gives 6 and non-uniform 2.
      return w * static_cast<f64>(hg.node_degree(x)) / size;
  }
}

}  // namespace

void Graph::init_nodes(u64 num_nodes) {
  num_nodes_ = num_nodes;
  num_communities_ = num_nodes;
  self_loop_.assign(num_nodes, 0.0);
  weighted_degree_.assign(num_nodes, 0.0);
  cluster_id_.resize(num_nodes);
  std::iota(cluster_id_.begin(), cluster_id_.end(), 0);
  cluster_size_.assign(num_nodes, 1);
  cluster_pos_.assign(num_nodes, kInvalidId);
  num_incident_ = 0;
  unclustered_ = 0;
}

// Needs complete rows. Each edge is summed from both ends, so a single edge of weight 3 gives its
// two nodes degree 3 each and a total of 6.
void Graph::finish_weights() {
  total_weight_ = 0;
  u64 max_degree = 0;
  for (u64 u = 0; u < num_nodes_; ++u) {
    f64 sum = 0;
    for (u64 i = offsets_[u]; i < offsets_[u + 1]; ++i) sum += edge_weight_[i];
    weighted_degree_[u] = sum;
    total_weight_ += sum;
    max_degree = std::max(max_degree, offsets_[u + 1] - offsets_[u]);
  }
  // A node meets its own community and at most one per edge: sized by the degree, not by the
  // node count, the list stays out of the peak memory of large inputs.
  incident_.resize(max_degree + 1);
}

Result<Graph> Graph::create(const Hypergraph& hg, const Context& ctx) {
  const u32 n = hg.initial_num_nodes();
  const bool bipartite = needs_bipartite_form(hg);
  const LouvainEdgeWeight policy = ctx.preprocessing.louvain_edge_weight;
  if (bipartite) {
    if (policy == LouvainEdgeWeight::hybrid) {
      return error(
          "only uniform/non-uniform/degree edge weight is allowed at graph construction (`hybrid` "
          "has to be resolved by configurePreprocessing first)");
    }
    if (policy != LouvainEdgeWeight::uniform && policy != LouvainEdgeWeight::non_uniform &&
        policy != LouvainEdgeWeight::degree) {
      return error("unknown edge weight for bipartite graph");
    }
  }

  Graph g;
  g.node_mapping_.assign(bipartite ? u64{n} + hg.initial_num_edges() : n, kInvalidId);
  u32 next = 0;
  // Ids stay dense by skipping disabled records: with node 1 of three disabled, nodes 0 and 2
  // become 0 and 1, and in the bipartite form the first enabled net becomes 2.
  for (NodeId u = 0; u < n; ++u) {
    if (hg.node_enabled(u)) g.node_mapping_[u] = next++;
  }
  if (bipartite) {
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      if (hg.edge_enabled(e)) g.node_mapping_[u64{n} + e] = next++;
    }
  }
  g.init_nodes(next);
  g.offsets_.assign(u64{next} + 1, 0);
  // Room for all entries up front: in the bipartite form each pin is written once from its node
  // and once from its net, while in the direct form a pin of a two-pin net yields one entry and a
  // single-pin net none.
  const u64 capacity = bipartite ? 2 * hg.current_num_pins() : hg.current_num_pins();
  g.edge_weight_.reserve(capacity);
  g.edge_target_.reserve(capacity);
  const auto add_entry = [&g](f64 w, u32 target) {
    g.edge_weight_.push_back(w);
    g.edge_target_.push_back(target);
  };

  const auto graph_node = [&](u64 entry) {
    const u32 x = g.node_mapping_[entry];
    ZARVEL_CHECK(x != kInvalidId, "Graph::create: record {} has no graph node", entry);
    return x;
  };
  // Graph nodes were numbered in the order of this walk, so each row ends where the next starts.
  u32 row = 0;
  for (NodeId u = 0; u < n; ++u) {
    if (!hg.node_enabled(u)) continue;
    for (NetId e : hg.incident_nets(u)) {
      if (bipartite) {
        add_entry(bipartite_weight(hg, policy, u, e), graph_node(u64{n} + e));
        continue;
      }
      const f64 w = static_cast<f64>(hg.edge_weight(e));
      for (NodeId v : hg.pins(e)) {
        if (v != u) add_entry(w, graph_node(v));
      }
    }
    g.offsets_[++row] = g.edge_target_.size();
  }
  if (bipartite) {
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      if (!hg.edge_enabled(e)) continue;
      for (NodeId v : hg.pins(e)) add_entry(bipartite_weight(hg, policy, v, e), graph_node(v));
      g.offsets_[++row] = g.edge_target_.size();
    }
  }
  g.finish_weights();
  return g;
}

// Joins before it leaves, so setting the community u already has changes nothing in the end. The
// count is adjusted from the sizes before the move: a node alone in its community lowers it by one
// when it joins an occupied community, and leaves it as it was when it joins an empty one.
void Graph::set_cluster_id(u32 u, i32 c) {
  ZARVEL_CHECK(u < num_nodes_ && (c == -1 || static_cast<u64>(c) < num_nodes_),
               "set_cluster_id: node {} or community {} out of range for {} nodes", u, c,
               num_nodes_);
  const i32 old = cluster_id_[u];
  if (old != -1 && c != old && cluster_size_[old] == 1) --num_communities_;
  if (c != -1) {
    if (c != old && cluster_size_[c] == 0) ++num_communities_;
    ++cluster_size_[c];
  }
  if (old != -1) --cluster_size_[old];
  if (old != -1 && c == -1) ++unclustered_;
  if (old == -1 && c != -1) --unclustered_;
  cluster_id_[u] = c;
}

std::span<const ClusterWeight> Graph::incident_cluster_weight_of_node(u32 u) {
  u32 size = 0;
  const auto add = [&](i32 c, f64 w) {
    u32& pos = cluster_pos_[c];
    if (pos < size && incident_[pos].cluster == c) {
      incident_[pos].weight += w;
    } else {
      pos = size;
      incident_[size++] = {w, c};
    }
  };
  if (cluster_id_.at(u) != -1) add(cluster_id_[u], 0.0);
  for (const GraphEdge& edge : edges(u)) {
    const i32 c = cluster_id_[edge.target];
    if (c != -1) add(c, edge.weight);
  }
  num_incident_ = size;
  return {incident_.data(), num_incident_};
}

std::span<const ClusterWeight> Graph::neighbour_cluster_weights(u32 u) {
  ZARVEL_CHECK(u < num_nodes_, "neighbour_cluster_weights: node {} out of range for {} nodes", u,
               num_nodes_);
  // Local moving spends most of its time here, and the largest graph, the input's, has neither
  // an entry of a node to itself nor a node outside every community: its loop leaves both tests
  // out.
  const bool self = self_entries_;
  const bool unclustered = unclustered_ != 0;
  if (self && unclustered) return gather<true, true>(u);
  if (self) return gather<true, false>(u);
  if (unclustered) return gather<false, true>(u);
  return gather<false, false>(u);
}

template <bool kSelf, bool kUnclustered>
std::span<const ClusterWeight> Graph::gather(u32 u) {
  // Raw pointers keep the loop to the entries.
  ClusterWeight* const out = incident_.data();
  u32* const pos = cluster_pos_.data();
  const i32* const cluster = cluster_id_.data();
  const f64* const weight = edge_weight_.data();
  const u32* const target = edge_target_.data();
  u32 size = 0;
  const auto take = [&](u64 i) __attribute__((always_inline)) {
    const u32 v = target[i];
    const i32 c = cluster[v];
    if (kSelf && v == u) return;
    if (kUnclustered && c == -1) return;
    u32& p = pos[c];
    // With a leftover position 2 and one entry listed so far, the first test fails; with three
    // listed, the second fails unless entry 2 names c.
    if (p < size && out[p].cluster == c) {
      out[p].weight += weight[i];
    } else {
      p = size;
      out[size++] = {weight[i], c};
    }
  };
  // Entries in row order, two a round after an odd first one: the loop's own count and test
  // were a tenth of an entry's instructions.
  u64 i = offsets_[u];
  const u64 end = offsets_[u + 1];
  // Needed for the loop below, which takes two entries a round and would run past the row's end on
  // an odd count: five entries go as 1 + 2 + 2.
  if ((end - i) & 1) take(i++);
  for (; i < end; i += 2) {
    take(i);
    take(i + 1);
  }
  num_incident_ = size;
  return {out, size};
}

std::pair<Graph, std::vector<i32>> Graph::contract_clusters() {
  std::vector<i32> mapping(num_nodes_);
  std::vector<i32> renumber(num_nodes_, -1);
  i32 num_coarse = 0;
  for (u32 u = 0; u < num_nodes_; ++u) {
    const i32 c = cluster_id_[u];
    ZARVEL_CHECK(c != -1, "contract_clusters: node {} is in no community", u);
    // Communities {3, 1, 3, 0} give the mapping {0, 1, 0, 2} and three coarse nodes.
    if (renumber[c] == -1) renumber[c] = num_coarse++;
    mapping[u] = renumber[c];
  }
  // The new numbers are written into this graph too, because the row building below reads the
  // `cluster_id_` of an edge's target as its coarse node.
  for (u32 u = 0; u < num_nodes_; ++u) set_cluster_id(u, mapping[u]);

  Graph coarse;
  coarse.init_nodes(static_cast<u64>(num_coarse));
  coarse.node_mapping_.resize(node_mapping_.size());
  for (u64 i = 0; i < node_mapping_.size(); ++i) {
    const u32 x = node_mapping_[i];
    // Chains the two mappings, so a hypergraph record is found directly at this coarser level as
    // well.
    coarse.node_mapping_[i] = x == kInvalidId ? kInvalidId : static_cast<u32>(mapping[x]);
  }

  // Nodes grouped by community, ascending id inside each group: a counting sort on the key
  // (community, node id).
  std::vector<u64> start(static_cast<u64>(num_coarse) + 1, 0);
  // Counting one slot up lets the running sum turn counts into starts: mapping {0, 1, 0, 2} gives
  // {0, 2, 1, 1}, then {0, 2, 3, 4}, and `order` becomes {0, 2, 1, 3}.
  for (u32 u = 0; u < num_nodes_; ++u) ++start[mapping[u] + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<u32> order(num_nodes_);
  {
    // A copy, as filling advances the starts that the row loop still needs as group bounds.
    std::vector<u64> fill(start.begin(), start.end() - 1);
    for (u32 u = 0; u < num_nodes_; ++u) order[fill[mapping[u]]++] = u;
  }

  coarse.offsets_.assign(static_cast<u64>(num_coarse) + 1, 0);
  coarse.edge_weight_.reserve(edge_weight_.size());
  coarse.edge_target_.reserve(edge_target_.size());
  auto& weights = coarse.edge_weight_;
  auto& targets = coarse.edge_target_;
  std::vector<u32> pos(static_cast<u64>(num_coarse), kInvalidId);
  for (i32 c = 0; c < num_coarse; ++c) {
    const u64 row_begin = targets.size();
    for (u64 i = start[c]; i < start[c + 1]; ++i) {
      for (const GraphEdge& edge : edges(order[i])) {
        const i32 target = cluster_id_[edge.target];
        if (target == -1) continue;
        if (pos[target] == kInvalidId) {
          pos[target] = static_cast<u32>(targets.size() - row_begin);
          weights.push_back(edge.weight);
          targets.push_back(static_cast<u32>(target));
        } else {
          weights[row_begin + pos[target]] += edge.weight;
        }
      }
    }
    for (u64 i = row_begin; i < targets.size(); ++i) {
      // Resetting just the targets this row used keeps the cost at the row's length instead of a
      // sweep over all coarse nodes for each row.
      pos[targets[i]] = kInvalidId;
      if (targets[i] == static_cast<u32>(c)) {
        // An edge inside the community was added from both ends, so an inner edge of weight 3
        // counts 6 here, which keeps the total weight the same across contraction, up to rounding.
        coarse.self_loop_[c] = weights[i];
        coarse.self_entries_ = true;
      }
    }
    coarse.offsets_[c + 1] = targets.size();
  }
  coarse.finish_weights();
  return {std::move(coarse), std::move(mapping)};
}

}  // namespace zarvel
