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
  // `track_changes` off makes every pass look at every node's edges, as the reference for the
  // bookkeeping that lets late passes skip the nodes whose surroundings did not change.
  // `step_limit` lowers the point where the step counter is rebased, for tests of the rebase.
  Louvain(Graph graph, u64 seed_state, bool track_changes = true, u32 step_limit = 0xFFFFFFFFu);

  // Runs every level and projects the result to the level-0 graph; returns the modularity of the
  // last level.
  f64 run(const Context& ctx);

  // Distinct community ids over the level-0 graph's nodes.
  u64 num_communities() const;

  const Graph& graph() const { return hierarchy_.front(); }

  // Node visits that the change tracking answered without reading the node's edges.
  u64 skipped_visits() const { return skipped_visits_; }
  u64 rebases() const { return rebases_; }

 private:
  // Local moving on one level until a pass moves nothing or the pass limit is reached; returns
  // the number of passes run.
  u32 local_moving(Graph& g, Modularity& mod, u32 max_passes);
  // Starts marking, by position in the visit order, the nodes next to a community that changes.
  void start_tracking(const Graph& g);
  // The first marked position at or after p, or kInvalidId.
  u32 next_marked(u32 p) const;
  // Renumbers the steps so that the step counter starts low again without changing the outcome.
  void rebase_steps(u32 base);
  // Every node next to one of c's members is marked.
  void mark_neighbours_of(const Graph& g, i32 c);
  // Every node next to y is marked.
  void mark_row(const Graph& g, u32 y);
  // Community c changed at the current step.
  void mark_changed(const Graph& g, i32 c);
  // Marks left for the next pass by the communities that changed in this one.
  void finish_tracked_pass(const Graph& g);
  void move_member(u32 u, i32 from, i32 to);

  std::vector<Graph> hierarchy_;        // level 0 first
  std::vector<std::vector<i32>> maps_;  // entry L: node of level L -> node of level L + 1
  SplitMix64 rng_;

  // Buffers of local moving, sized for the level-0 graph and reused on coarser levels.
  std::vector<u32> order_;
  // Steps count node visits of one level. 32 bits hold a few passes of the largest graph; the
  // counter is rebased before it would wrap.
  std::vector<u32> last_changed_;  // per community: step of its last change
  std::vector<u32> last_visit_;    // per node: step of its last visit

  // Change tracking of late passes, where few nodes move but every node's edges would be read to
  // find that out. While `tracking_`, a node whose surroundings changed since its last visit has
  // its position in `order_` marked, and a pass visits only the marked positions.
  bool track_changes_ = true;
  bool tracking_ = false;
  u32 step_limit_ = 0xFFFFFFFFu;
  u64 rebases_ = 0;
  u64 skipped_visits_ = 0;
  u64 tracking_work_ = 0;          // edge entries read for marks in the current pass
  std::vector<u64> marked_;        // bit per position of `order_`
  std::vector<u32> position_;      // per node: its position in `order_`
  std::vector<u32> first_member_;  // per community: a member, or kInvalidId
  std::vector<u32> next_member_;   // per node: members of its community as a list
  std::vector<u32> prev_member_;
  std::vector<u32> changed_in_pass_;  // per community: the tracked pass of its last change
  std::vector<i32> changed_;          // communities changed in the current tracked pass
  u32 tracked_pass_ = 1;
};

struct CommunityDetection {
  u64 num_communities = 0;
  f64 modularity = 0;
};

// Writes each enabled node's community; errors (detection off, unsupported algorithm, graph
// construction) are user errors.
[[nodiscard]] Result<CommunityDetection> detect_communities(Hypergraph& hg, const Context& ctx);

}  // namespace zarvel
