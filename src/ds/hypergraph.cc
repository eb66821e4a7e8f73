#include "ds/hypergraph.h"

#include <algorithm>
#include <numeric>

namespace zarvel {

Hypergraph Hypergraph::from_arrays(u32 num_nodes, u32 num_edges,
                                   std::vector<std::vector<NodeId>> pins,
                                   std::span<const Weight> edge_weights,
                                   std::span<const Weight> node_weights, u32 k) {
  ZARVEL_CHECK_EQ(pins.size(), static_cast<std::size_t>(num_edges),
                  "from_arrays: pin list count does not match num_edges");
  ZARVEL_CHECK(edge_weights.empty() || edge_weights.size() == num_edges,
               "from_arrays: edge weight count mismatch");
  ZARVEL_CHECK(node_weights.empty() || node_weights.size() == num_nodes,
               "from_arrays: node weight count mismatch");

  Hypergraph hg;
  hg.initial_num_nodes_ = hg.current_num_nodes_ = num_nodes;
  hg.initial_num_edges_ = hg.current_num_edges_ = num_edges;
  hg.k_ = k;
  hg.node_weight_.assign(num_nodes, 1);
  if (!node_weights.empty()) hg.node_weight_.assign(node_weights.begin(), node_weights.end());
  hg.part_.assign(num_nodes, kUnassigned);
  hg.community_.assign(num_nodes, -1);
  hg.node_enabled_.assign(num_nodes, 1);

  // Degrees first so every incidence list is allocated once.
  std::vector<u32> degree(num_nodes, 0);
  for (const auto& net : pins) {
    for (NodeId v : net) {
      ZARVEL_CHECK(v < num_nodes, "from_arrays: pin {} out of range for {} nodes", v, num_nodes);
      ++degree[v];
    }
  }
  hg.incident_nets_.resize(num_nodes);
  for (NodeId v = 0; v < num_nodes; ++v) hg.incident_nets_[v].reserve(degree[v]);

  // last_seen[v] = net id + 1 of the last net that listed v, to spot duplicate pins.
  std::vector<u32> last_seen(num_nodes, 0);
  for (NetId e = 0; e < num_edges; ++e) {
    for (NodeId v : pins[e]) {
      hg.incident_nets_[v].push_back(e);
      if (last_seen[v] == e + 1) hg.has_duplicate_pins_ = true;
      last_seen[v] = e + 1;
    }
    hg.current_num_pins_ += pins[e].size();
  }
  hg.pins_ = std::move(pins);
  hg.edge_weight_.assign(num_edges, 1);
  if (!edge_weights.empty()) hg.edge_weight_.assign(edge_weights.begin(), edge_weights.end());
  hg.edge_enabled_.assign(num_edges, 1);

  hg.total_weight_ = std::accumulate(hg.node_weight_.begin(), hg.node_weight_.end(), Weight{0});
  hg.part_weights_.assign(k, 0);
  hg.part_sizes_.assign(k, 0);
  hg.pin_counts_.assign(static_cast<std::size_t>(num_edges) * k, 0);
  hg.net_connectivity_.assign(num_edges, 0);
  return hg;
}

std::vector<NodeId> Hypergraph::nodes() const {
  std::vector<NodeId> out;
  out.reserve(current_num_nodes_);
  for (NodeId u = 0; u < initial_num_nodes_; ++u)
    if (node_enabled_[u]) out.push_back(u);
  return out;
}

std::vector<NetId> Hypergraph::edges() const {
  std::vector<NetId> out;
  out.reserve(current_num_edges_);
  for (NetId e = 0; e < initial_num_edges_; ++e)
    if (edge_enabled_[e]) out.push_back(e);
  return out;
}

u32 Hypergraph::connectivity(NetId e) const {
  const u32 c = net_connectivity_.at(e);
  if (c != kStale) return c;
  // A small list with linear membership: a net rarely spans more than a few blocks.
  BlockId seen[8];
  std::vector<BlockId> overflow;
  u32 n = 0;
  for (NodeId v : pins_[e]) {
    const BlockId b = part_[v];
    if (b == kUnassigned) continue;
    bool found = false;
    for (u32 i = 0; i < std::min<u32>(n, 8) && !found; ++i) found = seen[i] == b;
    for (std::size_t i = 0; i < overflow.size() && !found; ++i) found = overflow[i] == b;
    if (found) continue;
    if (n < 8) {
      seen[n] = b;
    } else {
      overflow.push_back(b);
    }
    ++n;
  }
  return n;
}

u32 Hypergraph::pin_count_in_part(NetId e, BlockId b) const {
  if (tracked(b) && net_connectivity_.at(e) != kStale) {
    return pin_counts_[static_cast<std::size_t>(e) * k_ + static_cast<u32>(b)];
  }
  u32 count = 0;
  for (NodeId v : pins_.at(e)) count += part_[v] == b;
  return count;
}

bool Hypergraph::is_border_node(NodeId u) const {
  const BlockId b = part_.at(u);
  for (NetId e : incident_nets_[u]) {
    for (NodeId v : pins_[e]) {
      if (part_[v] != b) return true;
    }
  }
  return false;
}

void Hypergraph::set_node_part(NodeId u, BlockId b) {
  const BlockId a = part_.at(u);
  if (a == b) return;
  part_[u] = b;
  if (!node_enabled_[u]) return;
  const Weight w = node_weight_[u];
  if (a != kUnassigned && static_cast<std::size_t>(static_cast<u32>(a)) < part_weights_.size()) {
    part_weights_[a] -= w;
    part_sizes_[a] -= 1;
  }
  if (b != kUnassigned) {
    if (static_cast<std::size_t>(static_cast<u32>(b)) >= part_weights_.size()) {
      part_weights_.resize(static_cast<std::size_t>(b) + 1, 0);
      part_sizes_.resize(static_cast<std::size_t>(b) + 1, 0);
    }
    part_weights_[b] += w;
    part_sizes_[b] += 1;
  }
  if (tracked(a) && tracked(b)) {
    for (NetId e : incident_nets_[u]) {
      if (net_connectivity_[e] == kStale) {
        refresh_net_stats(e);
        continue;
      }
      u32* counts = &pin_counts_[static_cast<std::size_t>(e) * k_];
      if (--counts[a] == 0) --net_connectivity_[e];
      if (counts[b]++ == 0) ++net_connectivity_[e];
    }
  } else {
    for (NetId e : incident_nets_[u]) refresh_net_stats(e);
  }
}

void Hypergraph::refresh_net_stats(NetId e) {
  u32* counts = &pin_counts_.at(static_cast<std::size_t>(e) * k_);
  std::fill(counts, counts + k_, 0u);
  u32 conn = 0;
  for (NodeId v : pins_[e]) {
    const BlockId b = part_[v];
    if (b == kUnassigned) continue;
    if (!tracked(b)) {
      std::fill(counts, counts + k_, 0u);
      net_connectivity_[e] = kStale;
      return;
    }
    if (counts[b]++ == 0) ++conn;
  }
  net_connectivity_[e] = conn;
}

void Hypergraph::reset_partitioning() {
  std::fill(part_.begin(), part_.end(), kUnassigned);
  std::fill(part_weights_.begin(), part_weights_.end(), 0);
  std::fill(part_sizes_.begin(), part_sizes_.end(), 0u);
  std::fill(pin_counts_.begin(), pin_counts_.end(), 0u);
  std::fill(net_connectivity_.begin(), net_connectivity_.end(), 0u);
}

void Hypergraph::remove_edge(NetId e) {
  ZARVEL_CHECK(edge_enabled_.at(e), "removeEdge: net {} is disabled", e);
  for (NodeId v : pins_[e]) {
    auto& list = incident_nets_[v];
    auto it = std::find(list.begin(), list.end(), e);
    ZARVEL_CHECK(it != list.end(), "removeEdge: incidence list is inconsistent");
    *it = list.back();
    list.pop_back();
    --current_num_pins_;
  }
  edge_enabled_[e] = 0;
  --current_num_edges_;
}

void Hypergraph::restore_edge(NetId e) {
  ZARVEL_CHECK(!edge_enabled_.at(e), "restoreEdge: net {} is already enabled", e);
  for (NodeId v : pins_[e]) {
    incident_nets_[v].push_back(e);
    ++current_num_pins_;
  }
  edge_enabled_[e] = 1;
  ++current_num_edges_;
  refresh_net_stats(e);
}

}  // namespace zarvel
