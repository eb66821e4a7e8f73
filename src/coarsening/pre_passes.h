// Bulk contraction before the pairwise loop of the diffusion coarsener. Net collapse merges all
// pins of small nets that the embedding puts close together; cluster passes let every node join
// its most strongly and most closely connected neighbouring cluster under a weight cap. Both go
// through the coarsener's `perform_contraction`, so uncoarsening undoes them like any other pair.
#pragma once

#include "util/types.h"

namespace zarvel {

class DiffusionRatingCoarsener;

// One examined net: the largest squared embedding distance between two of its pins.
struct NetSpread {
  f64 spread;
  NetId net;
  i32 size;
};

// theta <= 0: the first call, with the configured thresholds; theta > 0: the late threshold
// after a re-embedding.
void collapse_coherent_nets(DiffusionRatingCoarsener& coarsener, f64 theta);

// Up to `passes` passes, stopping as soon as the coarsener counts at most `limit` nodes.
void cluster_passes(DiffusionRatingCoarsener& coarsener, i32 passes, u32 limit);

}  // namespace zarvel
