// Gain of putting a node into a block, as the greedy and label-propagation partitioners rate
// candidates, and the set of blocks a net touches. Both read the hypergraph's incremental pin
// counts; unassigned pins are invisible to connectivity.
#pragma once

#include <vector>

#include "ds/hypergraph.h"

namespace zarvel::gain {

// Cut change (negated) of moving u into block a; with `max_net`, the weight of u's nets that
// already touch a. A net listed twice in u's incidences counts twice.
i64 calculate_gain(const Hypergraph& hg, NodeId u, BlockId a, bool max_net);

// Ascending blocks below k holding an assigned pin of e, written into `out`.
void connectivity_set(const Hypergraph& hg, NetId e, u32 k, std::vector<BlockId>& out);
std::vector<BlockId> connectivity_set(const Hypergraph& hg, NetId e, u32 k);

}  // namespace zarvel::gain
