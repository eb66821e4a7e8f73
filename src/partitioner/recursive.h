// k blocks by recursive bisection: split the blocks into ceil(k/2) and floor(k/2), bisect the
// hypergraph with target weights in that proportion, and go on with each side's sub-hypergraph.
// Every split spends only its share of the slack, so that each final block stays within
// (1 + epsilon) times ceil(W/k).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

// Partitions `hg` into ctx.partition.k > 2 blocks and returns the block of every node record.
// Completes `ctx` with the k-way block weights; `hg` is left holding the first split.
[[nodiscard]] Result<std::vector<u32>> partition_recursive(Hypergraph& hg, Context& ctx);

// The two sides of a split of `blocks` final blocks (blocks >= 2) weighing `total` in all, each
// final block allowed `final_max`. `epsilon` receives the slack of this split: the room that is
// left, (blocks * final_max / total), spread evenly over the ceil(log2 blocks) splits still to
// come. A side gets at least the weight `fixed` to it, up to what its blocks may hold together
// (the caller has checked that each block can hold its own fixed nodes).
BisectionTarget split_target(Weight total, u32 blocks, Weight final_max, f64& epsilon,
                             std::array<Weight, 2> fixed = {});

// Initial-partitioning runs per pool algorithm for a split of `blocks` of the `k` final blocks:
// `runs` times the square root of that share, rounded up, at least one. The coarsest level of
// every split has the same size whatever the share, so full runs everywhere make the pool cost
// grow with the number of splits (k - 1) while the rest of the work grows with the depth
// (log2 k). A split that decides fewer blocks also decides less of the cut, but not in
// proportion: runs in proportion to the share (a quarter at a quarter) lost 0.5-1.4% of cut and
// km1 at 4 and 8 blocks (epsilon 0.03, seeds 0-1), the square root (half at a quarter) at most
// 0.3% with the cut objective and 0.8% with km1, while the pool's cost at 8 blocks drops by a
// third.
u32 split_ip_runs(u32 runs, u32 blocks, u32 k);

// One side of a bisected hypergraph as a hypergraph of its own, nodes renumbered in id order.
// A net with pins on both sides is dropped when `keep_cut_parts` is false (a cut net cannot be
// cut again) and otherwise reduced to its pins on this side (each further block it reaches costs
// once more in km1). Nets left with fewer than two pins are dropped: nothing can cut them.
struct SideHypergraph {
  Hypergraph hg;
  std::vector<NodeId> original;  // local node id -> id in the input hypergraph
};
SideHypergraph extract_side(const Hypergraph& hg, std::span<const NodeId> original, BlockId side,
                            bool keep_cut_parts);

}  // namespace zarvel
