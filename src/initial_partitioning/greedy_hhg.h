// Greedy hypergraph growing: blocks grow around their start nodes, always taking the queued node
// with the best gain for a block. The round variant lets the blocks take turns, the global one
// takes the best move over all blocks, the sequential one fills one block after another. Keys
// follow every move incrementally, per net, from the changed pin counts; ZARVEL_IPCHECK compares
// them with a fresh computation after each move.
#pragma once

#include <vector>

#include "ds/kway_pq.h"
#include "initial_partitioning/base.h"

namespace zarvel::greedy_hhg {

enum class Variant : u8 { round = 0, global = 1, sequential = 2 };

// Whether ZARVEL_IPCHECK is present in the environment; read once per process.
bool ip_check_enabled();

// Buffers kept across the runs of one invocation.
struct GreedyScratch {
  GreedyScratch(u32 k, u32 num_nodes, u32 num_edges);

  u32 num_edges;
  KWayPq queue;                   // one heap per block; key = gain of moving the node there
  StampedSet expanded;            // b * num_edges + e: net e was expanded for block b this run
  StampedSet net_seen;            // distinct incident nets of the moved node
  std::vector<u32> multiplicity;  // per net: occurrences of the moved node in it
  std::vector<NetId> moved_nets;  // distinct incident nets of the moved node, in incidence order
  // Per net of a move: the key change of a pin left in the moved node's former block, by target.
  std::vector<i64> key_deltas;
  // Per pin: the key changes of a move summed over its nets, by target block (slot p * k + b),
  // for the pins in `changed_pins`.
  std::vector<i64> pin_key_change;
  StampedSet pin_changed;
  std::vector<NodeId> changed_pins;
  // Pins a move reaches through nets new to the block it grew, queued for it after the re-keying.
  StampedSet pending_marks;
  std::vector<NodeId> pending;
};

Result<void> run(Hypergraph& hg, const Context& ctx, Variant variant, bool max_net,
                 const IpHooks& hooks);

Result<void> initial_partition(IpBase& base, GreedyScratch& scratch, Variant variant, bool max_net);

// Queues `node` for `block` with its current gain unless it is in that block or queued there
// already; a queued block other than U is enabled.
void insert_node_into_pq(const Hypergraph& hg, BlockId unassigned, KWayPq& queue, NodeId node,
                         BlockId block, bool max_net);

}  // namespace zarvel::greedy_hhg
