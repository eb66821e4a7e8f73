// Partition quality recomputed from scratch (never from cached pin counts), so it always agrees
// with the nodes' current blocks: cut, connectivity minus one, block weights and imbalance.
#pragma once

#include <span>
#include <vector>

#include "ds/hypergraph.h"

namespace zarvel {

struct Metrics {
  Weight cut = 0;
  Weight km1 = 0;
  double imbalance = 0.0;

  static Metrics create(const Hypergraph& hg, std::span<const Weight> perfect_weights, u32 k);
};

namespace metrics {

// Distinct block values among the pins; unassigned (-1) counts as a value of its own.
u32 connectivity(const Hypergraph& hg, NetId e);
Weight hyperedge_cut(const Hypergraph& hg);
Weight km1(const Hypergraph& hg);
std::vector<Weight> part_weights(const Hypergraph& hg, u32 k);
double imbalance(const Hypergraph& hg, std::span<const Weight> perfect_weights, u32 k);

// Quality of a partition given as one block per node record, for k-way results that the
// hypergraph's own block bookkeeping does not hold. Every block id must be below the number of
// perfect weights.
Metrics of_blocks(const Hypergraph& hg, std::span<const u32> blocks,
                  std::span<const Weight> perfect_weights);

}  // namespace metrics

}  // namespace zarvel
