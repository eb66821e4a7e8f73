/*
 * Records the ids of the nets it removes so that restoring can replay them; another removal clears
 * that record, so restore must come first.
 */
#include "preprocessing/large_he_remover.h"

namespace zarvel {

u32 LargeHyperedgeRemover::remove_large_hyperedges(Hypergraph& hg, u32 limit) {
  removed_.clear();
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (hg.edge_enabled(e) && hg.edge_size(e) > limit) {
      hg.remove_edge(e);
      removed_.push_back(e);
    }
  }
  return static_cast<u32>(removed_.size());
}

void LargeHyperedgeRemover::restore_large_hyperedges(Hypergraph& hg) const {
  for (NetId e : removed_) hg.restore_edge(e);
}

}  // namespace zarvel
