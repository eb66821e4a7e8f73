// Grows a flow problem around the cut between two blocks: a breadth-first region on each side of
// the cut, bounded by weight, with everything outside the region contracted into a source (rest of
// block 0) and a sink (rest of block 1). Cut nets that reach outside on both sides cannot be
// removed by any cut of the region and are only counted.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "refinement/flow/flow_hypergraph.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

struct FlowSnapshot {
  FlowHypergraph flow_hg;
  // Hypergraph node of each flow node; the source holds n, the sink n + 1 (n initial nodes).
  std::vector<u32> flow_to_node;
  // Flow node of each region node, -1 elsewhere.
  std::vector<i32> node_to_flow;
  // Signed layer from the cut: negative in block 0, positive in block 1, 0 without
  // distance-based piercing.
  std::vector<i32> distances;
  // Weight of the cut nets that reach outside the region on both sides.
  i64 base_cut = 0;
  // Weight of all cut nets the extraction processed.
  i64 extraction_cut = 0;
  u32 source = 0;
  u32 sink = 0;
  // A region took a whole block; the caller stops.
  bool degenerate = false;
};

// Region weight bounds (block 0 side, block 1 side).
std::pair<f64, f64> flow_hypergraph_part_sizes(const Context& context, const Hypergraph& hg,
                                               u32 block0, u32 block1);

FlowSnapshot extract_flow_snapshot(const Hypergraph& hg, const Context& context,
                                   std::span<const NetId> cut_nets, u32 block0, u32 block1,
                                   SplitMix64& rng);

}  // namespace zarvel
