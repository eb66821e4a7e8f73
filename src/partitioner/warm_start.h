// Warm start: refine a partition read from a file by V-cycles (coarsening that keeps blocks,
// then uncoarsening with refinement) and never hand back anything worse than the input.
#pragma once

#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

// Reads and checks the input partition named by "part-file", applies it to `hg`, switches the
// sparsifier off and V-cycle refinement on, and prints the input quality line.
[[nodiscard]] Result<std::vector<u32>> load_warmstart_partition(Hypergraph& hg, Context& ctx);

// The input partition must respect the maximum block weights (derived limits required).
[[nodiscard]] Result<void> check_warmstart_balance(const Hypergraph& hg, const Context& ctx,
                                                   const std::vector<u32>& input);

// One V-cycle on the partition `hg` carries: coarsening never contracts across blocks, so the
// coarsest level is already partitioned and only uncoarsening with refinement follows.
// With `rebisect_coarsest`, initial partitioning also bisects the coarsest level afresh and its
// result replaces the carried partition there when it cuts less.
[[nodiscard]] Result<void> run_vcycle(Hypergraph& hg, const Context& ctx,
                                      bool rebisect_coarsest = false);

// Keeps the V-cycle result unless it is infeasible or cuts more than the input; then warns and
// puts the input partition back.
void enforce_warmstart_no_regression(Hypergraph& hg, const Context& ctx,
                                     const std::vector<u32>& input);

}  // namespace zarvel
