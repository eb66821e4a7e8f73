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

// Completes `ctx` in place; on success `hg` holds the final partition.
[[nodiscard]] Result<PartitionResult> partition(Hypergraph& hg, Context& ctx);

}  // namespace zarvel
