// Breadth-first growing: blocks take turns to absorb the next node of their FIFO queue, grown
// from the start nodes through nets of at most "cmaxnet" pins. With two blocks and every node
// starting in block 1, block 0 grows until block 1 has shed enough weight.
#pragma once

#include <vector>

#include "initial_partitioning/base.h"

namespace zarvel::bfs {

// Buffers kept across the runs of one invocation.
struct BfsScratch {
  BfsScratch(u32 k, u32 num_nodes, u32 num_edges);

  u32 num_nodes;
  u32 num_edges;
  std::vector<std::vector<NodeId>> queues;  // FIFO per block; entries before heads[b] are popped
  std::vector<std::size_t> heads;
  StampedSet queued;    // b * num_nodes + u: u was queued for block b
  StampedSet expanded;  // b * num_edges + e: e was expanded for block b
  std::vector<u8> active;
};

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks);

Result<void> initial_partition(IpBase& base, BfsScratch& scratch);

}  // namespace zarvel::bfs
