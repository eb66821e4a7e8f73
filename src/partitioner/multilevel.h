// One multilevel bisection: coarsen the hypergraph (or a copy of it) by diffusion-rated pair
// contraction, bisect the coarsest level with initial partitioning, then undo the contractions one
// by one with a refiner improving the cut after each. Initial partitioning re-enters this cycle for
// its nested runs; the global nesting depth tells the two uses apart for the stage timers. On
// request the top-level cycle also coarsens without communities and keeps the better hierarchy.
#pragma once

#include <memory>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "metrics.h"
#include "refinement/refiner.h"
#include "util/types.h"

namespace zarvel {

class DiffusionRatingCoarsener;

// The refiner selected by "r-type".
[[nodiscard]] Result<std::unique_ptr<Refiner>> create_refiner(const Context& ctx);

// Bisects `hg`; on success every node carries its block. On error `hg` is unchanged.
[[nodiscard]] Result<void> partition_multilevel(Hypergraph& hg, const Context& ctx);

// The same bisection without the copy: the cycle coarsens and uncoarsens `hg` itself, which
// saves a whole hypergraph at the peak. Afterwards `hg` has the same nodes, nets, pins and
// weights, but the order of pins and incidences may differ. On error every node and net is back,
// while the blocks are unspecified.
[[nodiscard]] Result<void> partition_multilevel_in_place(Hypergraph& hg, const Context& ctx);

// Undoes every recorded contraction, refining after each; true when the final objective is
// smaller than the one `metrics` held on entry.
bool uncoarsen_with_refiner(DiffusionRatingCoarsener& coarsener, Refiner& refiner,
                            const Context& ctx, Metrics& metrics);

}  // namespace zarvel
