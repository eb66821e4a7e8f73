// Random assignment: every node goes to a random block that still has room; a node that no block
// can take lands in the block whose refusal completed the round of all blocks.
#pragma once

#include "initial_partitioning/base.h"

namespace zarvel::random_ip {

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks);

// One run; `refused` marks the blocks that refused the current node.
Result<void> initial_partition(IpBase& base, StampedSet& refused);

}  // namespace zarvel::random_ip
