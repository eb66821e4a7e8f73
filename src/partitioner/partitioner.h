// The single entry of the partitioner: validate, derive limits, set very large nets aside, run
// the multilevel cycle (or refine a given partition), improve it by V-cycles or run the search
// mode instead, put the nets back and report the final quality.
#pragma once

#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

struct PartitionResult {
  std::vector<u32> partition;  // block of node i at index i, for every node record
  Weight cut = 0;
  Weight km1 = 0;
  double imbalance = 0.0;
};

// Completes `ctx` in place. On success a bisection leaves the final partition in `hg`; with more
// than two blocks `hg` keeps the first split and the result holds the blocks.
[[nodiscard]] Result<PartitionResult> partition(Hypergraph& hg, Context& ctx);

// One bisection of a validated context, from the warm start to the restored large nets, without
// the result: `partition` for two blocks and every split of recursive bisection.
[[nodiscard]] Result<void> bisect(Hypergraph& hg, Context& ctx);

}  // namespace zarvel
