#include "ds/hypergraph.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <tuple>

#include "ds/stamped_set.h"

namespace zarvel {

namespace {

// Mixes a node id into 64 well-spread bits (the SplitMix64 finaliser), so that sums over
// different pin multisets almost never collide.
u64 pin_hash(NodeId v) {
  u64 z = (static_cast<u64>(v) + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Hypergraph Hypergraph::from_arrays(u32 num_nodes, u32 num_edges,
                                   std::vector<std::vector<NodeId>> pins,
                                   std::span<const Weight> edge_weights,
                                   std::span<const Weight> node_weights, u32 k) {
  ZARVEL_CHECK_EQ(pins.size(), static_cast<std::size_t>(num_edges),
                  "from_arrays: pin list count does not match num_edges");
  u64 num_pins = 0;
  for (const auto& net : pins) num_pins += net.size();
  ZARVEL_CHECK(num_pins <= kMaxPins, "from_arrays: {} pins exceed the supported 2^30", num_pins);
  // Each input list is freed once copied to keep the peak low.
  std::vector<u32> offsets;
  offsets.reserve(static_cast<std::size_t>(num_edges) + 1);
  std::vector<NodeId> flat;
  flat.reserve(num_pins);
  for (NetId e = 0; e < num_edges; ++e) {
    offsets.push_back(static_cast<u32>(flat.size()));
    flat.insert(flat.end(), pins[e].begin(), pins[e].end());
    std::vector<NodeId>().swap(pins[e]);
  }
  offsets.push_back(static_cast<u32>(flat.size()));
  return from_flat(num_nodes, std::move(offsets), std::move(flat), edge_weights, node_weights, k);
}

Hypergraph Hypergraph::from_flat(u32 num_nodes, std::vector<u32> offsets, std::vector<NodeId> pins,
                                 std::span<const Weight> edge_weights,
                                 std::span<const Weight> node_weights, u32 k) {
  ZARVEL_CHECK(!offsets.empty() && offsets.front() == 0 && offsets.back() == pins.size(),
               "from_flat: offsets do not frame the {} pins", pins.size());
  const auto num_edges = static_cast<u32>(offsets.size() - 1);
  ZARVEL_CHECK(edge_weights.empty() || edge_weights.size() == num_edges,
               "from_arrays: edge weight count mismatch");
  ZARVEL_CHECK(node_weights.empty() || node_weights.size() == num_nodes,
               "from_arrays: node weight count mismatch");
  ZARVEL_CHECK(pins.size() <= kMaxPins, "from_arrays: {} pins exceed the supported 2^30",
               pins.size());

  Hypergraph hg;
  hg.initial_num_nodes_ = hg.current_num_nodes_ = num_nodes;
  hg.initial_num_edges_ = hg.current_num_edges_ = num_edges;
  hg.k_ = k;
  hg.node_weight_.assign(num_nodes, 1);
  if (!node_weights.empty()) hg.node_weight_.assign(node_weights.begin(), node_weights.end());
  hg.part_.assign(num_nodes, kUnassigned);
  hg.community_.assign(num_nodes, -1);
  hg.node_enabled_.assign(num_nodes, 1);
  hg.fixed_.assign(num_nodes, kUnassigned);
  hg.current_num_pins_ = pins.size();

  hg.pins_ = std::move(pins);
  hg.pin_begin_ = std::move(offsets);
  hg.pin_size_.resize(num_edges);
  hg.net_fingerprint_.assign(num_edges, 0);
  std::vector<u32> degree(num_nodes, 0);
  for (NetId e = 0; e < num_edges; ++e) {
    ZARVEL_CHECK(hg.pin_begin_[e] <= hg.pin_begin_[e + 1], "from_flat: offsets of net {} descend",
                 e);
    hg.pin_size_[e] = hg.pin_begin_[e + 1] - hg.pin_begin_[e];
    for (NodeId v : hg.pin_list(e)) {
      ZARVEL_CHECK(v < num_nodes, "from_arrays: pin {} out of range for {} nodes", v, num_nodes);
      ++degree[v];
      hg.net_fingerprint_[e] += pin_hash(v);
    }
  }

  // Incidence slots in node order, each exactly as large as the degree.
  hg.inc_begin_.resize(num_nodes);
  hg.inc_size_.assign(num_nodes, 0);
  hg.inc_capacity_ = std::move(degree);
  u32 offset = 0;
  for (NodeId v = 0; v < num_nodes; ++v) {
    hg.inc_begin_[v] = offset;
    offset += hg.inc_capacity_[v];
  }
  hg.incidence_.resize(offset);
  StampedSet in_net(num_nodes);  // pins met in the current net, to spot duplicate pins
  for (NetId e = 0; e < num_edges; ++e) {
    in_net.clear();
    for (NodeId v : hg.pin_list(e)) {
      hg.incidence_[hg.inc_begin_[v] + hg.inc_size_[v]++] = e;
      if (!in_net.insert_new(v)) hg.has_duplicate_pins_ = true;
    }
  }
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

Hypergraph Hypergraph::compacted(std::vector<NodeId>& sub_id) const {
  sub_id.assign(initial_num_nodes_, kInvalidId);
  std::vector<Weight> node_weights;
  node_weights.reserve(current_num_nodes_);
  std::vector<BlockId> fixed;
  fixed.reserve(current_num_nodes_);
  for (NodeId u = 0; u < initial_num_nodes_; ++u) {
    if (!node_enabled_[u]) continue;
    sub_id[u] = static_cast<NodeId>(node_weights.size());
    node_weights.push_back(node_weight_[u]);
    fixed.push_back(fixed_[u]);
  }
  std::vector<NetId> net_id(initial_num_edges_, kInvalidId);
  std::vector<u32> offsets;
  offsets.reserve(static_cast<std::size_t>(current_num_edges_) + 1);
  std::vector<NodeId> flat;
  flat.reserve(current_num_pins_);
  std::vector<Weight> edge_weights;
  edge_weights.reserve(current_num_edges_);
  for (NetId e = 0; e < initial_num_edges_; ++e) {
    if (!edge_enabled_[e]) continue;
    net_id[e] = static_cast<NetId>(edge_weights.size());
    offsets.push_back(static_cast<u32>(flat.size()));
    for (NodeId p : pin_list(e)) {
      ZARVEL_CHECK(sub_id[p] != kInvalidId, "compacted: net {} has the disabled pin {}", e, p);
      flat.push_back(sub_id[p]);
    }
    edge_weights.push_back(edge_weight_[e]);
  }
  offsets.push_back(static_cast<u32>(flat.size()));
  const auto n = static_cast<u32>(node_weights.size());
  Hypergraph sub =
      from_flat(n, std::move(offsets), std::move(flat), edge_weights, node_weights, k_);
  // from_flat lists incident nets in net order; a coarse node has its own order, and local
  // search visits nets in it.
  for (NodeId u = 0; u < initial_num_nodes_; ++u) {
    if (!node_enabled_[u]) continue;
    const NodeId i = sub_id[u];
    const auto nets = net_list(u);
    ZARVEL_CHECK_EQ(nets.size(), std::size_t{sub.inc_size_[i]},
                    fmt::format("compacted: incidence of node {}", u));
    for (u32 j = 0; j < nets.size(); ++j) sub.incidence_[sub.inc_begin_[i] + j] = net_id[nets[j]];
  }
  for (NodeId i = 0; i < n; ++i) sub.community_[i] = 0;
  // Contraction can fold a duplicate pin away, but local search chooses its gain rules by this
  // flag, so the copy keeps the level's.
  sub.has_duplicate_pins_ = has_duplicate_pins_;
  if (has_fixed_nodes_) sub.set_fixed_blocks(fixed);
  return sub;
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
  for (NodeId v : pin_list(e)) {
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

u32 Hypergraph::count_pins_in_part(NetId e, BlockId b) const {
  u32 count = 0;
  ZARVEL_CHECK(e < pin_size_.size(), "pinCountInPart: net {} out of range", e);
  for (NodeId v : pin_list(e)) count += part_[v] == b;
  return count;
}

bool Hypergraph::is_border_node(NodeId u) const {
  const BlockId b = part_.at(u);
  // The pool's local search asks this of every node before each pass.
  if (tracked(b)) {
    const u32 k = k_;
    const auto own = static_cast<u32>(b);
    for (NetId e : net_list(u)) {
      const u32 count = net_connectivity_[e] != kStale
                            ? pin_counts_[static_cast<std::size_t>(e) * k + own]
                            : count_pins_in_part(e, b);
      if (count != pin_size_[e]) return true;
    }
    return false;
  }
  for (NetId e : net_list(u)) {
    if (count_pins_in_part(e, b) != pin_size_[e]) return true;
  }
  return false;
}

void Hypergraph::set_node_part(NodeId u, BlockId b) {
  const BlockId a = part_.at(u);
  if (a == b) return;
  part_[u] = b;
  if (!node_enabled_[u]) return;
  const Weight w = node_weight_[u];
  // Moves into a counted block from another or from none, the case of every local-search move
  // and almost every move of initial partitioning, with the block tests taken once per move
  // instead of once per net.
  if (tracked(b) && (tracked(a) || a == kUnassigned)) [[likely]] {
    const u32 k = k_;
    const auto to = static_cast<u32>(b);
    part_weights_[to] += w;
    part_sizes_[to] += 1;
    if (a == kUnassigned) {
      for (NetId e : net_list(u)) {
        u32& connectivity = net_connectivity_[e];
        if (connectivity == kStale) [[unlikely]] {
          refresh_net_stats(e);
          continue;
        }
        if (pin_counts_[static_cast<std::size_t>(e) * k + to]++ == 0) ++connectivity;
      }
      return;
    }
    const auto from = static_cast<u32>(a);
    part_weights_[from] -= w;
    part_sizes_[from] -= 1;
    for (NetId e : net_list(u)) {
      u32& connectivity = net_connectivity_[e];
      if (connectivity == kStale) [[unlikely]] {
        refresh_net_stats(e);
        continue;
      }
      u32* counts = &pin_counts_[static_cast<std::size_t>(e) * k];
      connectivity += (counts[to]++ == 0 ? 1u : 0u) - (--counts[from] == 0 ? 1u : 0u);
    }
    return;
  }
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
  // Unassigned pins are not counted, so assigning or unassigning a node is one count change
  // per net too; only an untracked block makes its nets stale.
  const bool count_a = tracked(a);
  const bool count_b = tracked(b);
  if ((count_a || a == kUnassigned) && (count_b || b == kUnassigned)) {
    for (NetId e : net_list(u)) {
      if (net_connectivity_[e] == kStale) {
        refresh_net_stats(e);
        continue;
      }
      u32* counts = &pin_counts_[static_cast<std::size_t>(e) * k_];
      if (count_a && --counts[a] == 0) --net_connectivity_[e];
      if (count_b && counts[b]++ == 0) ++net_connectivity_[e];
    }
  } else {
    for (NetId e : net_list(u)) refresh_net_stats(e);
  }
}

void Hypergraph::refresh_net_stats(NetId e) {
  u32* counts = &pin_counts_.at(static_cast<std::size_t>(e) * k_);
  std::fill(counts, counts + k_, 0u);
  u32 conn = 0;
  for (NodeId v : pin_list(e)) {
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

void Hypergraph::set_fixed_blocks(std::span<const BlockId> blocks) {
  ZARVEL_CHECK_EQ(blocks.size(), fixed_.size(), "set_fixed_blocks: one entry per node");
  ZARVEL_CHECK_EQ(current_num_nodes_, initial_num_nodes_,
                  "set_fixed_blocks: the hypergraph is contracted");
  has_fixed_nodes_ = false;
  for (NodeId u = 0; u < initial_num_nodes_; ++u) {
    ZARVEL_CHECK(blocks[u] >= kUnassigned, "set_fixed_blocks: node {} has block {}", u, blocks[u]);
    fixed_[u] = blocks[u];
    has_fixed_nodes_ = has_fixed_nodes_ || blocks[u] != kUnassigned;
  }
}

void Hypergraph::reset_partitioning() {
  std::fill(part_.begin(), part_.end(), kUnassigned);
  std::fill(part_weights_.begin(), part_weights_.end(), 0);
  std::fill(part_sizes_.begin(), part_sizes_.end(), 0u);
  std::fill(pin_counts_.begin(), pin_counts_.end(), 0u);
  std::fill(net_connectivity_.begin(), net_connectivity_.end(), 0u);
}

void Hypergraph::reset_partitioning(BlockId b) {
  reset_partitioning();
  if (b == kUnassigned) return;
  if (!tracked(b)) {
    for (NodeId u = 0; u < initial_num_nodes_; ++u) {
      if (node_enabled_[u]) set_node_part(u, b);
    }
    return;
  }
  // Every pin of an enabled net is an enabled node, so each such net ends with all of its pins
  // in b; a disabled net is in no enabled node's list and keeps its zero counts.
  const auto to = static_cast<u32>(b);
  Weight weight = 0;
  u32 count = 0;
  for (NodeId u = 0; u < initial_num_nodes_; ++u) {
    if (!node_enabled_[u]) continue;
    part_[u] = b;
    weight += node_weight_[u];
    ++count;
  }
  part_weights_[to] = weight;
  part_sizes_[to] = count;
  for (NetId e = 0; e < initial_num_edges_; ++e) {
    if (!edge_enabled_[e] || pin_size_[e] == 0) continue;
    pin_counts_[static_cast<std::size_t>(e) * k_ + to] = pin_size_[e];
    net_connectivity_[e] = 1;
  }
}

Hypergraph::ListOrder Hypergraph::list_order() const {
  ListOrder order;
  order.pins = pins_;
  order.incidences.reserve(std::accumulate(inc_size_.begin(), inc_size_.end(), std::size_t{0}));
  for (NodeId u = 0; u < initial_num_nodes_; ++u) {
    const auto list = net_list(u);
    order.incidences.insert(order.incidences.end(), list.begin(), list.end());
  }
  return order;
}

void Hypergraph::restore_list_order(ListOrder order) {
  ZARVEL_CHECK_EQ(order.pins.size(), pins_.size(), "restoreListOrder: pin array size differs");
  ZARVEL_CHECK_EQ(order.incidences.size(),
                  std::accumulate(inc_size_.begin(), inc_size_.end(), std::size_t{0}),
                  "restoreListOrder: incidence count differs");
  pins_ = std::move(order.pins);
  incidence_ = std::move(order.incidences);
  u32 offset = 0;
  for (NodeId u = 0; u < initial_num_nodes_; ++u) {
    inc_begin_[u] = offset;
    inc_capacity_[u] = inc_size_[u];
    offset += inc_size_[u];
  }
  for (auto& slots : free_slots_) std::vector<std::pair<u32, u32>>().swap(slots);
}

void Hypergraph::remove_edge(NetId e) {
  ZARVEL_CHECK(edge_enabled_.at(e), "removeEdge: net {} is disabled", e);
  for (NodeId v : pin_list(e)) {
    const auto list = net_list(v);
    const auto it = std::find(list.begin(), list.end(), e);
    ZARVEL_CHECK(it != list.end(), "removeEdge: incidence list is inconsistent");
    swap_remove_net(v, static_cast<u32>(it - list.begin()));
    --current_num_pins_;
  }
  edge_enabled_[e] = 0;
  --current_num_edges_;
}

void Hypergraph::restore_edge(NetId e) {
  ZARVEL_CHECK(!edge_enabled_.at(e), "restoreEdge: net {} is already enabled", e);
  for (NodeId v : pin_list(e)) {
    append_net(v, e);
    ++current_num_pins_;
  }
  edge_enabled_[e] = 1;
  ++current_num_edges_;
  refresh_net_stats(e);
}

void Hypergraph::shift_pin_count(NetId e, BlockId b, i32 delta) {
  if (b == kUnassigned) return;  // unassigned pins are not counted
  // Counts of a disabled net are left behind by remove_edge, so only a recount is exact there.
  if (tracked(b) && edge_enabled_[e] && net_connectivity_[e] != kStale) {
    pin_counts_[static_cast<std::size_t>(e) * k_ + static_cast<u32>(b)] += delta;
  } else {
    refresh_net_stats(e);
  }
}

Memento Hypergraph::contract(NodeId u, NodeId v) {
  ZARVEL_CHECK(u != v, "contract: representative equals partner (left: {}, right: {})", u, v);
  ZARVEL_CHECK(node_enabled_.at(u), "contract: node {} is disabled", u);
  ZARVEL_CHECK(node_enabled_.at(v), "contract: node {} is disabled", v);
  const BlockId p = part_[u];
  ZARVEL_CHECK(p == part_[v], "contract: nodes {} and {} are in different blocks", u, v);
  ZARVEL_CHECK(fixed_[u] == kUnassigned || fixed_[v] == kUnassigned || fixed_[u] == fixed_[v],
               "contract: nodes {} and {} are fixed to different blocks", u, v);

  Memento m;
  m.representative = u;
  m.partner = v;
  m.partner_weight = node_weight_[v];
  m.representative_fixed = fixed_[u];
  if (fixed_[u] == kUnassigned) fixed_[u] = fixed_[v];
  node_weight_[u] += node_weight_[v];

  // u and v share a block, so a relinked pin changes no count and a removed one lowers the count
  // of p by one while u keeps it above zero: only nets with an untracked block are recounted.
  const u64 hash_u = pin_hash(u);
  const u64 hash_v = pin_hash(v);
  // v's list is not changed below (u != v), but growing u's list may move the arena under it,
  // so it is read by index.
  const u32 v_degree = inc_size_[v];
  m.net_actions.reserve(v_degree);
  // Whether u is a pin of the net decides between dropping v and relinking it. u's nets are
  // marked first: searching each pin list for u read all of it whenever u was not there, which
  // on nets of hundreds of pins was most of a contraction; now a list is read up to v only.
  net_mark_.reset(initial_num_edges_);
  for (NetId e : net_list(u)) net_mark_.insert(e);
  for (u32 j = 0; j < v_degree; ++j) {
    const NetId e = incidence_[inc_begin_[v] + j];
    const auto pins = pin_list(e);
    const auto pos_v = static_cast<u32>(std::find(pins.begin(), pins.end(), v) - pins.begin());
    ZARVEL_CHECK(pos_v != pins.size(), "contract: net is not incident to the contraction partner");
    if (net_mark_.contains(e)) {
      pins[pos_v] = pins.back();
      --pin_size_[e];
      --current_num_pins_;
      net_fingerprint_[e] -= hash_v;
      m.net_actions.push_back({NetAction::Kind::Removed, e, 0});
      shift_pin_count(e, p, -1);
    } else {
      pins[pos_v] = u;
      net_fingerprint_[e] += hash_u - hash_v;
      append_net(u, e);
      net_mark_.insert(e);  // v may be listed twice
      m.net_actions.push_back({NetAction::Kind::Relinked, e, pos_v});
    }
  }

  node_enabled_[v] = 0;
  --current_num_nodes_;
  if (p != kUnassigned && static_cast<u32>(p) < part_sizes_.size()) --part_sizes_[p];

  // Single-pin nets. Nets before index i are not single-pin and such a net lists u once, so the
  // net at i is its only occurrence: swap-removing it there is what remove_edge would do.
  for (u32 i = 0; i < inc_size_[u];) {
    const NetId e = incidence_[inc_begin_[u] + i];
    if (pin_size_[e] != 1) {
      ++i;
      continue;
    }
    swap_remove_net(u, i);
    --current_num_pins_;
    edge_enabled_[e] = 0;
    --current_num_edges_;
    m.removed_single_pin_nets.push_back(e);
  }

  remove_parallel_hyperedges(u, m);
  return m;
}

// Removes every net of u whose pin multiset equals that of a smaller-id net of u, adding its
// weight to that net. Nets are grouped by size and fingerprint first; only groups of two or more
// nets have their pins sorted. Runs of identical nets are handled in the lexicographic order of
// their sorted pin lists and, inside a run, by ascending id, which is the order a full sort of all
// pin lists would give.
void Hypergraph::remove_parallel_hyperedges(NodeId u, Memento& m) {
  auto& sc = scratch_;
  sc.keys.clear();
  // Only nets sharing size and fingerprint with another net of u can be parallel, and most
  // contractions have none: a hash count finds them without sorting all of u's nets, which was
  // most of this function. The nets left are handled as before; what is removed, and in which
  // order, depends only on which nets share a group, not on the order groups are visited in.
  const std::span<const NetId> nets = net_list(u);
  const std::size_t want = std::bit_ceil(std::max<std::size_t>(16, 2 * nets.size()));
  if (sc.table.size() < want) {
    sc.table.assign(want, {});
    sc.epoch = 0;
  }
  if (++sc.epoch == 0) {
    std::fill(sc.table.begin(), sc.table.end(), ParallelScratch::Slot{});
    sc.epoch = 1;
  }
  const std::size_t mask = sc.table.size() - 1;
  sc.slot_of.clear();
  bool any = false;
  for (NetId e : nets) {
    const u32 size = pin_size_[e];
    const u64 fingerprint = net_fingerprint_[e];
    std::size_t i =
        static_cast<std::size_t>((fingerprint ^ size) * 0x9E3779B97F4A7C15ull >> 32) & mask;
    while (true) {
      ParallelScratch::Slot& slot = sc.table[i];
      if (slot.epoch != sc.epoch) {
        slot = {fingerprint, size, sc.epoch, 1};
        break;
      }
      if (slot.fingerprint == fingerprint && slot.size == size) {
        ++slot.count;
        any = true;
        break;
      }
      i = (i + 1) & mask;
    }
    sc.slot_of.push_back(static_cast<u32>(i));
  }
  if (!any) return;
  for (std::size_t j = 0; j < nets.size(); ++j) {
    if (sc.table[sc.slot_of[j]].count < 2) continue;
    const NetId e = nets[j];
    sc.keys.push_back({pin_size_[e], net_fingerprint_[e], e});
  }
  const auto key_less = [](const ParallelScratch::NetKey& a, const ParallelScratch::NetKey& b) {
    if (a.size != b.size) return a.size < b.size;
    if (a.fingerprint != b.fingerprint) return a.fingerprint < b.fingerprint;
    return a.net < b.net;
  };
  std::sort(sc.keys.begin(), sc.keys.end(), key_less);
  // A net listed twice in u's list counts once.
  sc.keys.erase(std::unique(sc.keys.begin(), sc.keys.end(),
                            [](const auto& a, const auto& b) { return a.net == b.net; }),
                sc.keys.end());

  sc.candidates.clear();
  sc.pins.clear();
  sc.runs.clear();
  const auto pins_of = [&sc](const ParallelScratch::Candidate& c) {
    return std::span<const NodeId>(sc.pins.data() + c.offset, c.size);
  };
  const auto candidate_less = [&](const ParallelScratch::Candidate& a,
                                  const ParallelScratch::Candidate& b) {
    const auto pa = pins_of(a);
    const auto pb = pins_of(b);
    if (std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end())) return true;
    if (std::lexicographical_compare(pb.begin(), pb.end(), pa.begin(), pa.end())) return false;
    return a.net < b.net;
  };
  const auto same_pins = [&](const ParallelScratch::Candidate& a,
                             const ParallelScratch::Candidate& b) {
    return std::ranges::equal(pins_of(a), pins_of(b));
  };

  for (std::size_t g = 0; g < sc.keys.size();) {
    std::size_t end = g + 1;
    while (end < sc.keys.size() && sc.keys[end].size == sc.keys[g].size &&
           sc.keys[end].fingerprint == sc.keys[g].fingerprint) {
      ++end;
    }
    if (end - g >= 2) {
      const auto first = static_cast<u32>(sc.candidates.size());
      for (std::size_t i = g; i < end; ++i) {
        const NetId e = sc.keys[i].net;
        const auto offset = static_cast<u32>(sc.pins.size());
        const auto pins = pin_list(e);
        sc.pins.insert(sc.pins.end(), pins.begin(), pins.end());
        std::sort(sc.pins.begin() + offset, sc.pins.end());
        sc.candidates.push_back({offset, sc.keys[i].size, e});
      }
      const auto last = static_cast<u32>(sc.candidates.size());
      std::sort(sc.candidates.begin() + first, sc.candidates.begin() + last, candidate_less);
      // Equal fingerprints almost always mean equal pins, but a collision splits into runs.
      for (u32 r = first; r < last;) {
        u32 r_end = r + 1;
        while (r_end < last && same_pins(sc.candidates[r], sc.candidates[r_end])) ++r_end;
        if (r_end - r >= 2) sc.runs.push_back({r, r_end});
        r = r_end;
      }
    }
    g = end;
  }
  if (sc.runs.empty()) return;

  // Runs hold distinct pin lists, so this order is total.
  std::sort(sc.runs.begin(), sc.runs.end(), [&](const auto& a, const auto& b) {
    return candidate_less(sc.candidates[a.first], sc.candidates[b.first]);
  });
  for (const auto& [begin, end] : sc.runs) {
    const NetId kept = sc.candidates[begin].net;
    for (u32 i = begin + 1; i < end; ++i) {
      const NetId removed = sc.candidates[i].net;
      edge_weight_[kept] += edge_weight_[removed];
      remove_edge(removed);
      m.removed_parallel_nets.push_back({kept, removed});
    }
  }
}

void Hypergraph::grow_net_list(NodeId u) {
  const u32 capacity = inc_capacity_[u];
  const u32 grown = std::max<u32>(4, 2 * capacity);
  const u32 begin = inc_begin_[u];
  if (begin + capacity == incidence_.size()) {  // the last slot grows in place
    incidence_.resize(incidence_.size() + (grown - capacity));
    inc_capacity_[u] = grown;
    return;
  }
  // Every slot of class >= ceil(log2(grown)) holds at least `grown` entries.
  u32 target = kInvalidId;
  u32 target_capacity = 0;
  for (u32 c = static_cast<u32>(std::bit_width(grown - 1)); c < free_slots_.size(); ++c) {
    if (free_slots_[c].empty()) continue;
    std::tie(target, target_capacity) = free_slots_[c].back();
    free_slots_[c].pop_back();
    break;
  }
  if (target == kInvalidId) {
    ZARVEL_CHECK(incidence_.size() + grown <= 0xFFFFFFFFu,
                 "growNetList: incidence arena exceeds 2^32 entries");
    target = static_cast<u32>(incidence_.size());
    target_capacity = grown;
    incidence_.resize(incidence_.size() + grown);
  }
  std::copy_n(incidence_.begin() + begin, inc_size_[u], incidence_.begin() + target);
  free_slot(begin, capacity);
  if (target_capacity - grown >= 4) {  // the rest of a large slot stays available
    free_slot(target + grown, target_capacity - grown);
    target_capacity = grown;
  }
  inc_begin_[u] = target;
  inc_capacity_[u] = target_capacity;
}

void Hypergraph::free_slot(u32 begin, u32 capacity) {
  if (capacity == 0) return;
  free_slots_[std::bit_width(capacity) - 1].push_back({begin, capacity});
}

void Hypergraph::uncontract(const Memento& m) {
  const NodeId u = m.representative;
  const NodeId v = m.partner;
  ZARVEL_CHECK(node_enabled_.at(u), "uncontract: representative {} is disabled", u);
  ZARVEL_CHECK(!node_enabled_.at(v), "uncontract: partner {} is already enabled", v);

  for (auto it = m.removed_parallel_nets.rbegin(); it != m.removed_parallel_nets.rend(); ++it) {
    edge_weight_[it->first] -= edge_weight_[it->second];
    restore_edge(it->second);
  }
  for (auto it = m.removed_single_pin_nets.rbegin(); it != m.removed_single_pin_nets.rend(); ++it) {
    restore_edge(*it);
  }

  // v rejoins in u's current block; it is set first because a recount of a net below reads it.
  const BlockId p = part_[u];
  part_[v] = p;
  const u64 hash_u = pin_hash(u);
  const u64 hash_v = pin_hash(v);
  for (auto it = m.net_actions.rbegin(); it != m.net_actions.rend(); ++it) {
    const NetId e = it->net;
    if (it->kind == NetAction::Kind::Removed) {
      ZARVEL_CHECK(pin_begin_[e] + pin_size_[e] < pin_begin_[e + 1],
                   "uncontract: net {} already holds all its pins", e);
      pins_[pin_begin_[e] + pin_size_[e]++] = v;
      ++current_num_pins_;
      net_fingerprint_[e] += hash_v;
      shift_pin_count(e, p, +1);
      continue;
    }
    const auto pins = pin_list(e);
    // Relinked: the pin keeps u's block when it turns back into v, so no count changes.
    // Contraction never lists a node twice in a net, so without duplicate pins in the input the
    // first u is the only one; otherwise the whole net is counted.
    u32 pos_u = kInvalidId;
    u32 occurrences = 0;
    for (u32 i = 0; i < pins.size(); ++i) {
      if (pins[i] != u) continue;
      if (occurrences++ == 0) pos_u = i;
      if (!has_duplicate_pins_) break;
    }
    ZARVEL_CHECK(pos_u != kInvalidId,
                 "uncontract: net {} no longer holds the representative {} (contraction-time "
                 "slot {})",
                 e, u, it->slot);
    pins[pos_u] = v;
    net_fingerprint_[e] += hash_v - hash_u;
    // A net holding u once is listed once in u's list, and relinked nets were appended late, so
    // searching from the back finds that first occurrence sooner.
    const auto u_nets = net_list(u);
    auto hit = u_nets.end();
    if (occurrences == 1) {
      auto rit = std::find(u_nets.rbegin(), u_nets.rend(), e);
      if (rit != u_nets.rend()) hit = std::prev(rit.base());
    } else {
      hit = std::find(u_nets.begin(), u_nets.end(), e);
    }
    ZARVEL_CHECK(hit != u_nets.end(),
                 "uncontract: incidence list of the representative is inconsistent");
    swap_remove_net(u, static_cast<u32>(hit - u_nets.begin()));
  }

  node_enabled_[v] = 1;
  node_weight_[u] -= m.partner_weight;
  fixed_[u] = m.representative_fixed;
  ++current_num_nodes_;
  if (p != kUnassigned) {
    if (static_cast<u32>(p) >= part_sizes_.size()) {
      part_weights_.resize(static_cast<std::size_t>(p) + 1, 0);
      part_sizes_.resize(static_cast<std::size_t>(p) + 1, 0);
    }
    ++part_sizes_[p];
  }
}

}  // namespace zarvel
