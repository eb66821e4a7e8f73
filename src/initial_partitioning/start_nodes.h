// Start nodes of the growing partitioners: one random node for block 0, then for each further
// block the node a breadth-first search from all earlier start nodes reaches last, or a random
// node of a part the search cannot reach, so that blocks start far apart. Also the net walk by
// which both grow their blocks.
#pragma once

#include <vector>

#include "initial_partitioning/base.h"

namespace zarvel::start_nodes {

// k lists of start nodes (list b for block b); all empty when no node is enabled.
std::vector<std::vector<NodeId>> calculate_start_nodes(IpBase& base, u32 k);

// Hands `visit` every pin of the nets of u not yet expanded for block b and marks those nets
// expanded (slot b * num_edges + e). Nets over cmaxnet pins are marked without their pins: they tie
// u too loosely to its neighbours to grow a block by.
template <class Visit>
void expand_nets(const Hypergraph& hg, StampedSet& expanded, u32 num_edges, u32 b, NodeId u,
                 u32 cmaxnet, Visit&& visit) {
  for (NetId e : hg.incident_nets(u)) {
    const std::size_t slot = static_cast<std::size_t>(b) * num_edges + e;
    if (expanded.contains(slot)) continue;
    const u32 size = hg.edge_size(e);
    if (size > 0 && size <= cmaxnet) {
      for (NodeId pin : hg.pins(e)) visit(pin);
    }
    expanded.insert(slot);
  }
}

}  // namespace zarvel::start_nodes
