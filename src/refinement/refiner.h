// The one interface through which uncoarsening and initial partitioning drive a local or
// flow-based improvement step. Refiners work in place on the hypergraph, where the bisection is the
// block of each node, and keep the caller's metrics in step with the partition they leave behind.
#pragma once

#include <span>

#include "ds/hypergraph.h"
#include "metrics.h"
#include "util/types.h"

namespace zarvel {

class Refiner {
 public:
  virtual ~Refiner() = default;

  // Sizes all per-node and per-net state for `initial_num_nodes` / `initial_num_edges`, so that
  // later uncontractions never grow it, and reads the current block weights.
  virtual void initialize(Hypergraph& hg) = 0;

  // The contraction recorded in `m` was just undone: only the data of its two nodes and of the
  // nets the memento lists may be stale.
  virtual void after_uncontract(Hypergraph& hg, const Memento& m) = 0;

  // Improves the bisection starting from `nodes`. `max_block_weights` steers which moves are
  // considered. On return the hypergraph holds the best partition found and `metrics` its quality;
  // true when the cut improved, or when a partition over the imbalance bound became more balanced.
  virtual bool refine(Hypergraph& hg, std::span<const NodeId> nodes,
                      std::span<const Weight> max_block_weights, Metrics& metrics) = 0;
};

// Refinement switched off.
class NullRefiner final : public Refiner {
 public:
  void initialize(Hypergraph& hg) override;
  void after_uncontract(Hypergraph& hg, const Memento& m) override;
  bool refine(Hypergraph& hg, std::span<const NodeId> nodes,
              std::span<const Weight> max_block_weights, Metrics& metrics) override;
};

}  // namespace zarvel
