// The one in-memory hypergraph. Nodes and nets are addressed by dense ids and are never deleted:
// contraction and net removal only toggle `enabled`, so ids stay stable through the whole
// multilevel cycle. Block weights, sizes and per-net pin counts per block are kept current
// incrementally, so a move between two tracked blocks costs constant work per incident net.
//
// Storage is flat. Net e's pins sit in one pin array at [pin_begin_[e], pin_begin_[e + 1]): a net
// only loses pins to contraction and regains exactly those on uncontraction, so its input size is
// its capacity for good. Incidence lists are the hard part: a representative gains the nets of
// every partner it absorbs, so a list can outgrow any slot fixed up front. Each node owns a slot
// (begin, size, capacity) in one incidence arena; a list that outgrows its slot moves into a slot
// twice as large (or grows in place when it already is the last slot). The list keeps its order,
// which the results depend on, and edits stay O(1) appends and swap removals. Abandoned slots go
// to free lists by size class and are handed out again (split to the size asked for), so the
// arena stays close to the live lists: growth is steady through coarsening, as every contraction
// moves the relinked nets of the partner into the representative's list while the partner's
// list is kept for uncontraction. Linked segments would avoid the moves but make every scan of a
// list chase pointers, and scans are far more frequent than growth. Growth may reallocate the
// arena: spans from incident_nets() are valid only until the next contraction or restore_edge().
#pragma once

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "ds/stamped_set.h"
#include "util/check.h"
#include "util/types.h"

namespace zarvel {

// What contraction did to one entry of the partner's incidence list.
struct NetAction {
  enum class Kind : u8 { Removed, Relinked };
  Kind kind;
  NetId net;
  u32 slot;  // position of the partner's pin that was overwritten (Relinked only)

  bool operator==(const NetAction&) const = default;
};

// Everything one contraction changed, so that uncontraction restores it exactly.
struct Memento {
  NodeId representative = kInvalidId;
  NodeId partner = kInvalidId;
  Weight partner_weight = 0;
  std::vector<NetAction> net_actions;
  std::vector<NetId> removed_single_pin_nets;
  std::vector<std::pair<NetId, NetId>> removed_parallel_nets;  // (kept, removed)
  // The representative's fixed block before it absorbed the partner (kUnassigned when free).
  BlockId representative_fixed = kUnassigned;

  bool operator==(const Memento&) const = default;
};

class Hypergraph {
 public:
  // Connectivity entry of a net with a pin in an untracked block; cannot collide with a count.
  static constexpr u32 kStale = 0xFFFFFFFFu;

  Hypergraph() = default;

  // Pin and incidence offsets are 32 bits wide; this leaves headroom for incidence lists that
  // grow during contraction. Readers refuse larger inputs before building.
  static constexpr u64 kMaxPins = 0x3FFFFFFFu;

  static Hypergraph from_arrays(u32 num_nodes, u32 num_edges, std::vector<std::vector<NodeId>> pins,
                                std::span<const Weight> edge_weights,
                                std::span<const Weight> node_weights, u32 k);
  // The same from one flat pin array: net e's pins at pins[offsets[e], offsets[e + 1]).
  static Hypergraph from_flat(u32 num_nodes, std::vector<u32> offsets, std::vector<NodeId> pins,
                              std::span<const Weight> edge_weights,
                              std::span<const Weight> node_weights, u32 k);

  // The enabled nodes and nets alone, each numbered by its rank among the enabled ones (node u
  // becomes sub_id[u]), with every node's incident nets in the order they have here, its fixed
  // block and community 0: on a coarse level, where most records are disabled, algorithms run on
  // the copy exactly as here but without sweeping the disabled ones. Blocks start unassigned.
  Hypergraph compacted(std::vector<NodeId>& sub_id) const;

  // Ids of the enabled records, ascending.
  std::vector<NodeId> nodes() const;
  std::vector<NetId> edges() const;

  Weight node_weight(NodeId u) const {
    ZARVEL_CHECK(node_enabled_.at(u), "nodeWeight: node {} is disabled", u);
    return node_weight_[u];
  }
  u32 node_degree(NodeId u) const {
    ZARVEL_CHECK(node_enabled_.at(u), "nodeDegree: node {} is disabled", u);
    return degree_of(u);
  }
  std::span<const NetId> incident_nets(NodeId u) const {
    ZARVEL_CHECK(node_enabled_.at(u), "incidentNets: node {} is disabled", u);
    return net_list(u);
  }
  Weight edge_weight(NetId e) const {
    ZARVEL_CHECK(edge_enabled_.at(e), "edgeWeight: net {} is disabled", e);
    return net_weight(e);
  }
  u32 edge_size(NetId e) const {
    ZARVEL_CHECK(edge_enabled_.at(e), "edgeSize: net {} is disabled", e);
    return net_size(e);
  }
  std::span<const NodeId> pins(NetId e) const {
    ZARVEL_CHECK(edge_enabled_.at(e), "pins: net {} is disabled", e);
    return pin_list(e);
  }

  BlockId part_id(NodeId u) const { return part_.at(u); }
  // Unchecked reads for loops over the pins of an enabled net: contraction relinks or drops
  // every pin of a node it disables, so such pins are always enabled, valid ids.
  Weight pin_weight(NodeId v) const { return node_weight_[v]; }
  BlockId pin_part(NodeId v) const { return part_[v]; }
  i32 pin_community(NodeId v) const { return community_[v]; }
  // Unchecked reads for loops over the incident nets of an enabled node: contraction takes a net
  // out of every incidence list before it disables it, so such nets are always enabled. Local
  // search reads these for every net of every move, where the checks cost a load apiece.
  std::span<const NetId> nets_of(NodeId u) const { return net_list(u); }
  u32 degree_of(NodeId u) const { return inc_size_[u]; }
  Weight net_weight(NetId e) const { return edge_weight_[e]; }
  u32 net_size(NetId e) const { return pin_size_[e]; }
  std::span<const NodeId> net_pins(NetId e) const { return pin_list(e); }
  // Pins of net e in block b without the stale test: exact while no pin of any net lies in an
  // untracked block (every enabled node in a block below k or unassigned).
  u32 tracked_pin_count(NetId e, BlockId b) const {
    return pin_counts_[static_cast<std::size_t>(e) * k_ + static_cast<u32>(b)];
  }
  // Blocks below k holding a pin of net e, or kStale when a pin lies in an untracked block; the
  // unchecked read of connectivity() for loops over the nets of an enabled node.
  u32 counted_connectivity(NetId e) const { return net_connectivity_[e]; }
  // Cache hints for a net a scan will reach soon: its counts, connectivity and list bounds, or its
  // first pins (which reads the bounds, so those should be hinted earlier).
  void prefetch_net(NetId e) const {
    __builtin_prefetch(&pin_counts_[static_cast<std::size_t>(e) * k_]);
    __builtin_prefetch(&pin_size_[e]);
    __builtin_prefetch(&pin_begin_[e]);
    __builtin_prefetch(&edge_weight_[e]);
    __builtin_prefetch(&net_connectivity_[e]);
  }
  void prefetch_pins(NetId e) const { __builtin_prefetch(pins_.data() + pin_begin_[e]); }
  bool node_enabled(NodeId u) const { return node_enabled_.at(u); }
  bool edge_enabled(NetId e) const { return edge_enabled_.at(e); }
  i32 community(NodeId u) const { return community_.at(u); }
  void set_community(NodeId u, i32 c) { community_.at(u) = c; }

  // Fixed blocks: a node fixed to block b must end every partition in b, and every stage that
  // moves nodes leaves it there. A representative is fixed when any node contracted into it is,
  // so a coarse node carries the constraint of its members. Set once on the input hypergraph,
  // before any contraction; entries are kUnassigned for free nodes.
  void set_fixed_blocks(std::span<const BlockId> blocks);
  bool has_fixed_nodes() const { return has_fixed_nodes_; }
  BlockId fixed_block(NodeId u) const { return fixed_[u]; }
  bool is_fixed(NodeId u) const { return fixed_[u] != kUnassigned; }

  // Raw access for owners that manage weights themselves (contraction, net merging).
  void set_node_weight(NodeId u, Weight w) { node_weight_.at(u) = w; }
  void set_edge_weight(NetId e, Weight w) { edge_weight_.at(e) = w; }

  const std::vector<Weight>& part_weights() const { return part_weights_; }
  const std::vector<u32>& part_sizes() const { return part_sizes_; }
  u32 k() const { return k_; }
  u32 current_num_nodes() const { return current_num_nodes_; }
  u32 current_num_edges() const { return current_num_edges_; }
  u64 current_num_pins() const { return current_num_pins_; }
  Weight total_weight() const { return total_weight_; }
  u32 initial_num_nodes() const { return initial_num_nodes_; }
  u32 initial_num_edges() const { return initial_num_edges_; }
  bool has_duplicate_pins() const { return has_duplicate_pins_; }

  u32 connectivity(NetId e) const;
  // No pin of net e lies in an untracked block, so its pin counts per block are exact.
  bool connectivity_is_tracked(NetId e) const { return net_connectivity_.at(e) != kStale; }
  // Pins of net e in block b. Inline for the FM gain and border tests, which ask for almost
  // every net they visit; untracked blocks and stale nets are counted from the pin list.
  u32 pin_count_in_part(NetId e, BlockId b) const {
    if (tracked(b) && net_connectivity_.at(e) != kStale) [[likely]] {
      return pin_counts_[static_cast<std::size_t>(e) * k_ + static_cast<u32>(b)];
    }
    return count_pins_in_part(e, b);
  }
  bool is_border_node(NodeId u) const;

  void set_node_part(NodeId u, BlockId b);
  // set_node_part(u, to) for an enabled node between two counted blocks, split so that a caller
  // which walks u's nets right after the move anyway (local search, to update gains) shifts each
  // net's counts in that walk instead of a second one: begin_counted_move() moves the node and its
  // weight, and then move_pin_count() must be called once for every entry of u's list, while no
  // net of u is stale. Until then the counts of the nets not yet shifted are those before the move.
  void begin_counted_move(NodeId u, BlockId from, BlockId to) {
    ZARVEL_CHECK(part_[u] == from && from != to && tracked(from) && tracked(to) && node_enabled_[u],
                 "begin_counted_move: node {} from {} to {}", u, from, to);
    part_[u] = to;
    const Weight w = node_weight_[u];
    part_weights_[static_cast<u32>(from)] -= w;
    part_weights_[static_cast<u32>(to)] += w;
    part_sizes_[static_cast<u32>(from)] -= 1;
    part_sizes_[static_cast<u32>(to)] += 1;
  }
  struct MovedPinCounts {
    u32 in_from;
    u32 in_to;
  };
  // Moves one pin of net e from block `from` to `to` in the counts and returns them after it.
  MovedPinCounts move_pin_count(NetId e, BlockId from, BlockId to) {
    u32* counts = &pin_counts_[static_cast<std::size_t>(e) * k_];
    const u32 in_to = ++counts[static_cast<u32>(to)];
    const u32 in_from = --counts[static_cast<u32>(from)];
    net_connectivity_[e] += (in_to == 1 ? 1u : 0u) - (in_from == 0 ? 1u : 0u);
    return {in_from, in_to};
  }
  void refresh_net_stats(NetId e);
  void reset_partitioning();
  // Every enabled node in block b (none for kUnassigned): the state of reset_partitioning() and
  // then set_node_part(u, b) for each enabled u, in one sweep over the nodes and nets.
  void reset_partitioning(BlockId b);

  void remove_edge(NetId e);
  void restore_edge(NetId e);

  // Merges partner v into representative u (same block, both enabled, not fixed to different
  // blocks; u takes v's fixed block) and removes the nets this
  // leaves with one pin or identical to another net of u; the memento undoes exactly that.
  Memento contract(NodeId u, NodeId v);
  // Undoes the most recent contraction not yet undone; v joins u's current block.
  void uncontract(const Memento& m);

  Hypergraph clone() const { return *this; }

  // The order of every pin list and every incidence list. Contraction and uncontraction bring
  // back the same pins and incidences in another order, and the order decides ties downstream;
  // putting a saved order back makes the hypergraph behave as if it had never been coarsened,
  // at the memory of its lists instead of a whole copy.
  struct ListOrder {
    std::vector<NodeId> pins;       // the pin array as it was
    std::vector<NetId> incidences;  // each node's list, back to back in id order
  };
  ListOrder list_order() const;
  // Every list must hold the same entries as when `order` was taken (all contractions undone).
  // The incidence arena is rebuilt compact, each list in a slot of its own size.
  void restore_list_order(ListOrder order);

 private:
  bool tracked(BlockId b) const { return static_cast<u32>(b) < k_; }
  u32 count_pins_in_part(NetId e, BlockId b) const;

  // Pin counts after one pin in block b left (delta -1) or joined (+1) net e while another pin
  // of e stays in b, so the connectivity cannot change.
  void shift_pin_count(NetId e, BlockId b, i32 delta);
  void remove_parallel_hyperedges(NodeId u, Memento& m);

  // Unchecked list views for the members.
  std::span<NodeId> pin_list(NetId e) { return {pins_.data() + pin_begin_[e], pin_size_[e]}; }
  std::span<const NodeId> pin_list(NetId e) const {
    return {pins_.data() + pin_begin_[e], pin_size_[e]};
  }
  std::span<NetId> net_list(NodeId u) { return {incidence_.data() + inc_begin_[u], inc_size_[u]}; }
  std::span<const NetId> net_list(NodeId u) const {
    return {incidence_.data() + inc_begin_[u], inc_size_[u]};
  }
  void append_net(NodeId u, NetId e) {
    if (inc_size_[u] == inc_capacity_[u]) [[unlikely]] {
      grow_net_list(u);
    }
    incidence_[inc_begin_[u] + inc_size_[u]++] = e;
  }
  // Moves the last entry of u's list to position i.
  void swap_remove_net(NodeId u, u32 i) {
    const u32 b = inc_begin_[u];
    incidence_[b + i] = incidence_[b + --inc_size_[u]];
  }
  void grow_net_list(NodeId u);
  void free_slot(u32 begin, u32 capacity);

  // Per node: slot of its incident nets in incidence_ (a net listing the node twice appears
  // twice), weight, block, community, enabled flag.
  std::vector<NetId> incidence_;
  std::vector<u32> inc_begin_;
  std::vector<u32> inc_size_;
  std::vector<u32> inc_capacity_;
  // Abandoned slots: free_slots_[c] holds (begin, capacity) with capacity in [2^c, 2^(c+1)).
  std::array<std::vector<std::pair<u32, u32>>, 32> free_slots_;
  std::vector<Weight> node_weight_;
  std::vector<BlockId> part_;
  std::vector<i32> community_;
  std::vector<u8> node_enabled_;
  std::vector<BlockId> fixed_;  // fixed block of the node (of its members, for a representative)

  // Per net: pins in input order (duplicates kept) at pins_[pin_begin_[e], + pin_size_[e]),
  // weight, enabled flag.
  std::vector<NodeId> pins_;
  std::vector<u32> pin_begin_;  // num_edges + 1 entries; slot capacity is the input size
  std::vector<u32> pin_size_;
  std::vector<Weight> edge_weight_;
  std::vector<u8> edge_enabled_;
  // Sum of pin_hash over the pins (a multiset fingerprint, independent of pin order), kept
  // current by contraction so that identical nets are found without sorting every pin list.
  std::vector<u64> net_fingerprint_;

  // Buffers of parallel-net detection, reused across contractions.
  struct ParallelScratch {
    struct NetKey {
      u32 size;
      u64 fingerprint;
      NetId net;
    };
    struct Candidate {
      u32 offset;  // sorted pins at pins[offset, offset + size)
      u32 size;
      NetId net;
    };
    std::vector<NetKey> keys;
    std::vector<Candidate> candidates;
    std::vector<NodeId> pins;
    std::vector<std::pair<u32, u32>> runs;  // [begin, end) in candidates: nets with equal pins
    // Open-addressing count of (size, fingerprint) over the representative's nets; a slot is
    // empty unless it carries the current epoch.
    struct Slot {
      u64 fingerprint = 0;
      u32 size = 0;
      u32 epoch = 0;
      u32 count = 0;
    };
    std::vector<Slot> table;
    std::vector<u32> slot_of;  // per net of the representative, in list order
    u32 epoch = 0;
  };
  ParallelScratch scratch_;
  // Contraction marks the representative's nets here, emptied at each contraction.
  StampedSet net_mark_;

  // Entry b: weight and count of the enabled nodes in block b; grows when an untracked block
  // id is used.
  std::vector<Weight> part_weights_;
  std::vector<u32> part_sizes_;
  // pins of net e in tracked block b at e * k + b; valid while the net's entry is not stale.
  std::vector<u32> pin_counts_;
  // Number of tracked blocks holding a pin of the net, or kStale.
  std::vector<u32> net_connectivity_;

  u64 current_num_pins_ = 0;
  Weight total_weight_ = 0;
  u32 initial_num_nodes_ = 0;
  u32 initial_num_edges_ = 0;
  u32 current_num_nodes_ = 0;
  u32 current_num_edges_ = 0;
  u32 k_ = 0;
  bool has_duplicate_pins_ = false;
  bool has_fixed_nodes_ = false;
};

}  // namespace zarvel
