#include "refinement/refiner.h"

namespace zarvel {

void NullRefiner::initialize(Hypergraph&) {}

void NullRefiner::after_uncontract(Hypergraph&, NodeId, NodeId) {}

bool NullRefiner::refine(Hypergraph&, std::span<const NodeId>, std::span<const Weight>, Metrics&) {
  return false;
}

}  // namespace zarvel
