// Sets very large nets aside before partitioning and puts them back afterwards. Such nets make
// every contraction and move next to them expensive while saying little about structure; the
// final cut still counts them because they are restored before it is computed.
#pragma once

#include <vector>

#include "ds/hypergraph.h"

namespace zarvel {

class LargeHyperedgeRemover {
 public:
  // Removes every enabled net with more than `limit` pins, in ascending id order.
  u32 remove_large_hyperedges(Hypergraph& hg, u32 limit);
  // Restores the removed nets in removal order; their pin counts follow the current partition.
  void restore_large_hyperedges(Hypergraph& hg) const;

  const std::vector<NetId>& removed() const { return removed_; }

 private:
  std::vector<NetId> removed_;
};

}  // namespace zarvel
