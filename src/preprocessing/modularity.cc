#include "preprocessing/modularity.h"

#include <algorithm>

namespace zarvel {

Modularity::Modularity(const Graph& graph) : graph_(&graph) {
  const u64 n = graph.num_nodes();
  in.resize(n);
  tot.resize(n);
  for (u32 u = 0; u < n; ++u) {
    in[u] = graph.self_loop_weight(u);
    tot[u] = graph.weighted_degree(u);
  }
}

f64 Modularity::quality() const {
  const f64 m = std::max(graph_->total_weight(), 1.0);
  f64 q = 0;
  for (u64 c = 0; c < graph_->num_nodes(); ++c) {
    // Communities that lost every member keep rounding residue in `tot`; the floor ignores it.
    if (tot[c] > 1e-5) q += in[c] - tot[c] * tot[c] / m;
  }
  return q / m;
}

}  // namespace zarvel
