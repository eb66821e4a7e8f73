// Modularity bookkeeping for one level of the Louvain method: per community the weight of the
// edge entries inside it (`in`) and the summed weighted degree of its members (`tot`), from which
// the quality of the clustering follows without a pass over the edges.
#pragma once

#include <vector>

#include "preprocessing/graph.h"

namespace zarvel {

class Modularity {
 public:
  // Valid for a graph whose clustering is the identity; community ids stay below its node count.
  explicit Modularity(const Graph& graph);

  // Q = sum over communities with tot > 1e-5 of (in - tot^2 / m), divided by m, with
  // m = max(total weight, 1).
  f64 quality() const;

  std::vector<f64> in;
  std::vector<f64> tot;

 private:
  const Graph* graph_;
};

}  // namespace zarvel
