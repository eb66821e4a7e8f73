// Community detection by the multilevel Louvain method: nodes move greedily to the neighbouring
// community with the best modularity gain until no move helps, the communities are contracted
// into the nodes of a coarser graph, and this repeats while the modularity still rises by more
// than "p-min-eps-improvement". The final communities are projected down to the level-0 graph and
// written into the hypergraph's `community` fields, which then restrict pair rating.
#pragma once

#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "preprocessing/graph.h"
#include "preprocessing/modularity.h"
#include "util/rng.h"

namespace zarvel {

class Louvain {
 public:
  Louvain(Graph graph, u64 seed_state);

  // Runs every level and projects the result to the level-0 graph; returns the modularity of the
  // last level.
  f64 run(const Context& ctx);

  // Distinct community ids over the level-0 graph's nodes.
  u64 num_communities() const;

  const Graph& graph() const { return hierarchy_.front(); }

 private:
  // Local moving on one level until a pass moves nothing or the pass limit is reached; returns
  // the number of passes run.
  u32 local_moving(Graph& g, Modularity& mod, u32 max_passes);

  std::vector<Graph> hierarchy_;        // level 0 first
  std::vector<std::vector<i32>> maps_;  // entry L: node of level L -> node of level L + 1
  SplitMix64 rng_;

  // Buffers of local moving, sized for the level-0 graph and reused on coarser levels.
  std::vector<u32> order_;
  std::vector<u64> last_changed_;  // per community: step of its last change
  std::vector<u64> last_visit_;    // per node: step of its last visit
};

struct CommunityDetection {
  u64 num_communities = 0;
  f64 modularity = 0;
};

// Writes each enabled node's community; errors (detection off, unsupported algorithm, graph
// construction) are user errors.
[[nodiscard]] Result<CommunityDetection> detect_communities(Hypergraph& hg, const Context& ctx);

}  // namespace zarvel
