/*
 * Leaves hypergraph and metrics untouched and reports no improvement, so a refinement step costs
 * nothing.
 */
#include "refinement/refiner.h"

namespace zarvel {

void NullRefiner::initialize(Hypergraph&) {}

void NullRefiner::after_uncontract(Hypergraph&, const Memento&) {}

bool NullRefiner::refine(Hypergraph&, std::span<const NodeId>, std::span<const Weight>, Metrics&) {
  return false;
}

}  // namespace zarvel
