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

// Connectivity of e. The greedy and label-propagation loops ask for it on every net they visit,
// and in a bisection whose counts are tracked it is two count reads, without the hypergraph's
// checked out-of-line answer.
inline u32 connectivity(const Hypergraph& hg, NetId e) {
  if (hg.k() == 2 && hg.connectivity_is_tracked(e)) {
    return (hg.tracked_pin_count(e, 0) > 0 ? 1u : 0u) + (hg.tracked_pin_count(e, 1) > 0 ? 1u : 0u);
  }
  return hg.connectivity(e);
}

// Ascending blocks below k holding an assigned pin of e, written into `out`.
void connectivity_set(const Hypergraph& hg, NetId e, u32 k, std::vector<BlockId>& out);
std::vector<BlockId> connectivity_set(const Hypergraph& hg, NetId e, u32 k);

}  // namespace zarvel::gain
