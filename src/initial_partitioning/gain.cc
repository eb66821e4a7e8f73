// Gains and connectivity sets from the hypergraph's pin counts; see gain.h.
#include "initial_partitioning/gain.h"

#include <algorithm>

namespace zarvel::gain {

i64 calculate_gain(const Hypergraph& hg, NodeId u, BlockId a, bool max_net) {
  const auto nets = hg.incident_nets(u);
  i64 gain = 0;
  if (max_net) {
    for (NetId e : nets) {
      if (hg.pin_count_in_part(e, a) > 0) gain += hg.edge_weight(e);
    }
    return gain;
  }
  const BlockId from = hg.part_id(u);
  if (from == kUnassigned) {
    for (NetId e : nets) {
      if (connectivity(hg, e) == 1 && hg.pin_count_in_part(e, a) == 0) gain -= hg.edge_weight(e);
    }
    return gain;
  }
  if (from == a) return 0;
  for (NetId e : nets) {
    const u32 conn = connectivity(hg, e);
    if (conn == 1 && hg.pin_count_in_part(e, from) >= 2) {
      gain -= hg.edge_weight(e);
    } else if (conn == 2 && hg.pin_count_in_part(e, from) == 1 && hg.pin_count_in_part(e, a) > 0) {
      gain += hg.edge_weight(e);
    }
  }
  return gain;
}

void connectivity_set(const Hypergraph& hg, NetId e, u32 k, std::vector<BlockId>& out) {
  out.clear();
  // The pin counts answer without a look at the pins unless the net has a pin in an untracked
  // block, which the scan below reports.
  if (k == hg.k() && hg.connectivity_is_tracked(e)) {
    for (u32 b = 0; b < k; ++b) {
      if (hg.pin_count_in_part(e, static_cast<BlockId>(b)) > 0)
        out.push_back(static_cast<BlockId>(b));
    }
    return;
  }
  for (NodeId v : hg.pins(e)) {
    const BlockId b = hg.part_id(v);
    if (b == kUnassigned) continue;
    ZARVEL_CHECK(static_cast<u32>(b) < k, "connectivity_set: block {} of pin {} is not below {}", b,
                 v, k);
    if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
  }
  std::sort(out.begin(), out.end());
}

std::vector<BlockId> connectivity_set(const Hypergraph& hg, NetId e, u32 k) {
  std::vector<BlockId> out;
  connectivity_set(hg, e, k, out);
  return out;
}

}  // namespace zarvel::gain
