// Start nodes of the growing partitioners: one random node for block 0, then for each further
// block the node a breadth-first search from all earlier start nodes reaches last, or a random
// node of a part the search cannot reach, so that blocks start far apart.
#pragma once

#include <vector>

#include "initial_partitioning/base.h"

namespace zarvel::start_nodes {

// k lists of start nodes (list b for block b); all empty when no node is enabled.
std::vector<std::vector<NodeId>> calculate_start_nodes(IpBase& base, u32 k);

}  // namespace zarvel::start_nodes
