// Label propagation: every block starts from a small breadth-first cluster around its start
// nodes; sweeps in random order then move each node to the adjacent block with the best gain
// that still has room, and feed a few unassigned nodes to the lightest block whenever a sweep
// changes nothing.
#pragma once

#include <vector>

#include "initial_partitioning/base.h"

namespace zarvel::lp_ip {

// Buffers kept across the runs of one invocation.
struct LpScratch {
  LpScratch(u32 k, u32 num_nodes);

  std::vector<NodeId> candidates;  // enabled nodes with a net; permuted in place by the sweeps
  std::vector<NodeId> queue;       // seed-cluster FIFO
  StampedSet visited;              // over initial_num_nodes
  std::vector<i64> score;          // per block
  std::vector<u8> adjacent;        // per block
  std::vector<BlockId> blocks;     // connectivity set of one net
};

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks);

Result<void> initial_partition(IpBase& base, LpScratch& scratch);

}  // namespace zarvel::lp_ip
