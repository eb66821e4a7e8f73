// Reachable and settled sets of the flow cutter, kept as stamps so that no search clears an array.
// Every search hands out larger stamps; a node (or a net's in- or out-node) is reachable from a
// side while its stamp lies in that side's range, and belongs to the side for good when it carries
// the side's settled mark. Swapping the roles of source and sink exchanges the scalars and the two
// net stamp vectors, so every search is written for the source side only.
#pragma once

#include <utility>
#include <vector>

#include "refinement/flow/flow_hypergraph.h"
#include "util/types.h"

namespace zarvel {

// Stamps of the half-open range [lo, hi) mark the reachable set of one side.
struct StampRange {
  u32 lo = 0;
  u32 hi = 0;
  bool contains(u32 s) const { return lo <= s && s < hi; }
};

inline constexpr u32 kStampMax = 0xFFFFFFFFu;

// Stamps of the in-nodes and out-nodes of the nets of the expanded flow network.
struct NetSets {
  std::vector<u32> in_stamp;
  std::vector<u32> out_stamp;
  StampRange source_reach{1, 1};
  StampRange target_reach{2, 2};
  u32 running = 3;
  u32 source_settled = 1;
  u32 target_settled = 2;

  static NetSets create(u32 num_nets) {
    NetSets s;
    s.in_stamp.assign(num_nets, 0);
    s.out_stamp.assign(num_nets, 0);
    return s;
  }
  bool in_reached(u32 e) const {
    return in_stamp[e] == source_settled || in_stamp[e] >= source_reach.lo;
  }
  bool out_reached(u32 e) const {
    return out_stamp[e] == source_settled || out_stamp[e] >= source_reach.lo;
  }
};

struct PiercingNode {
  u32 node = 0;
};

struct ReachableSets {
  std::vector<u32> node_stamp;
  u32 source_settled = 1;
  u32 target_settled = 2;
  StampRange source_reach{1, 1};
  StampRange target_reach{2, 2};
  u32 running = 3;
  i64 source_reachable_weight = 0;
  i64 source_settled_weight = 0;
  i64 target_reachable_weight = 0;
  i64 target_settled_weight = 0;
  NetSets nets;
  std::vector<PiercingNode> source_piercing;
  std::vector<PiercingNode> target_piercing;
  u8 view = 0;

  void reset(u32 num_nodes, u32 num_nets);

  bool is_source_settled(u32 u) const { return node_stamp[u] == source_settled; }
  bool is_target_settled(u32 u) const { return node_stamp[u] == target_settled; }
  bool is_source_reachable(u32 u) const {
    const u32 s = node_stamp[u];
    return s == source_settled || (s != target_settled && source_reach.contains(s));
  }
  bool is_target_reachable(u32 u) const {
    const u32 s = node_stamp[u];
    return s == target_settled || (s != source_settled && target_reach.contains(s));
  }

  // Opens a new source-side search: later stamps count as reachable; stamps are rebased (keeping
  // the sink side's reachable set) when they would run out.
  void clear_for_search();

  // Exchanges every source datum with its target counterpart; the flows change orientation.
  void flip(FlowHypergraph& fh);
};

}  // namespace zarvel
