// Gains and connectivity sets from the hypergraph's pin counts; see gain.h.
#include "initial_partitioning/gain.h"

#include <algorithm>

namespace zarvel::gain {

namespace {

// The gain rules over u's nets. Counted: u and the target lie in blocks below k (or u in none),
// so a net without a pin in an untracked block answers from its kept counts alone; greedy growing
// rates every node it queues with this, and label propagation its moves.
template <bool kCounted>
i64 gain_over_nets(const Hypergraph& hg, std::span<const NetId> nets, BlockId from, BlockId a,
                   bool max_net) {
  const auto conn_of = [&](NetId e) -> u32 {
    if constexpr (kCounted) {
      if (const u32 conn = hg.counted_connectivity(e); conn != Hypergraph::kStale) return conn;
    }
    return connectivity(hg, e);
  };
  const auto pins_in = [&](NetId e, BlockId b) -> u32 {
    if constexpr (kCounted) {
      if (hg.counted_connectivity(e) != Hypergraph::kStale) return hg.tracked_pin_count(e, b);
    }
    return hg.pin_count_in_part(e, b);
  };
  i64 gain = 0;
  if (max_net) {
    for (NetId e : nets) {
      if (pins_in(e, a) > 0) gain += hg.net_weight(e);
    }
    return gain;
  }
  if (from == kUnassigned) {
    for (NetId e : nets) {
      if (conn_of(e) == 1 && pins_in(e, a) == 0) gain -= hg.net_weight(e);
    }
    return gain;
  }
  if (from == a) return 0;
  for (NetId e : nets) {
    const u32 conn = conn_of(e);
    if (conn == 1 && pins_in(e, from) >= 2) {
      gain -= hg.net_weight(e);
    } else if (conn == 2 && pins_in(e, from) == 1 && pins_in(e, a) > 0) {
      gain += hg.net_weight(e);
    }
  }
  return gain;
}

}  // namespace

i64 calculate_gain(const Hypergraph& hg, NodeId u, BlockId a, bool max_net) {
  const auto nets = hg.incident_nets(u);
  const BlockId from = hg.part_id(u);
  const auto k = hg.k();
  if (static_cast<u32>(a) < k && (from == kUnassigned || static_cast<u32>(from) < k)) {
    return gain_over_nets<true>(hg, nets, from, a, max_net);
  }
  return gain_over_nets<false>(hg, nets, from, a, max_net);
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
