// Gains and connectivity sets from the hypergraph's pin counts; see gain.h.
#include "initial_partitioning/gain.h"

#include <algorithm>

namespace zarvel::gain {

namespace {

// The same gain from the kept counts alone, for a node and target in counted blocks (or the
// node unassigned); nets with a pin in an untracked block take the general rule.
i64 counted_gain(const Hypergraph& hg, std::span<const NetId> nets, BlockId from, BlockId a,
                 bool max_net) {
  i64 gain = 0;
  if (max_net) {
    for (NetId e : nets) {
      const u32 in_a = hg.counted_connectivity(e) != Hypergraph::kStale
                           ? hg.tracked_pin_count(e, a)
                           : hg.pin_count_in_part(e, a);
      if (in_a > 0) gain += hg.net_weight(e);
    }
    return gain;
  }
  if (from == kUnassigned) {
    for (NetId e : nets) {
      const u32 conn = hg.counted_connectivity(e);
      if (conn == Hypergraph::kStale) {
        if (connectivity(hg, e) == 1 && hg.pin_count_in_part(e, a) == 0) gain -= hg.net_weight(e);
      } else if (conn == 1 && hg.tracked_pin_count(e, a) == 0) {
        gain -= hg.net_weight(e);
      }
    }
    return gain;
  }
  if (from == a) return 0;
  for (NetId e : nets) {
    const u32 conn = hg.counted_connectivity(e);
    if (conn == Hypergraph::kStale) {
      const u32 stale_conn = connectivity(hg, e);
      if (stale_conn == 1 && hg.pin_count_in_part(e, from) >= 2) {
        gain -= hg.net_weight(e);
      } else if (stale_conn == 2 && hg.pin_count_in_part(e, from) == 1 &&
                 hg.pin_count_in_part(e, a) > 0) {
        gain += hg.net_weight(e);
      }
      continue;
    }
    if (conn == 1) {
      if (hg.tracked_pin_count(e, from) >= 2) gain -= hg.net_weight(e);
    } else if (conn == 2 && hg.tracked_pin_count(e, from) == 1 && hg.tracked_pin_count(e, a) > 0) {
      gain += hg.net_weight(e);
    }
  }
  return gain;
}

}  // namespace

i64 calculate_gain(const Hypergraph& hg, NodeId u, BlockId a, bool max_net) {
  const auto nets = hg.incident_nets(u);
  const BlockId from = hg.part_id(u);
  // Greedy growing rates every node it queues with this, and label propagation its moves.
  const auto k = hg.k();
  if (static_cast<u32>(a) < k && (from == kUnassigned || static_cast<u32>(from) < k)) {
    return counted_gain(hg, nets, from, a, max_net);
  }
  i64 gain = 0;
  if (max_net) {
    for (NetId e : nets) {
      if (hg.pin_count_in_part(e, a) > 0) gain += hg.edge_weight(e);
    }
    return gain;
  }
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
