// Nodes that nodes fixed to the other block hold where they are.
#pragma once

#include <algorithm>

#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

// `v` is free, some net of `v` has a pin in `other`, and every such net holds a node fixed to
// `other`. Those nets leave the cut only if every pin outside `other` crosses, so v is cut only
// through the fixed nodes, and local refinement started at v seldom gains.
inline bool held_by_fixed_nodes(const Hypergraph& hg, NodeId v, BlockId other) {
  if (hg.is_fixed(v)) return false;
  bool cut = false;
  for (NetId e : hg.incident_nets(v)) {
    if (hg.pin_count_in_part(e, other) == 0) continue;
    const bool pinned = std::ranges::any_of(
        hg.pins(e), [&](NodeId p) { return hg.is_fixed(p) && hg.fixed_block(p) == other; });
    if (!pinned) return false;
    cut = true;
  }
  return cut;
}

}  // namespace zarvel
