// Maximum flow on the flow hypergraph. Each net stands for an in-node and an out-node of the
// expanded flow network. Augmenting paths follow distance-to-sink labels that are raised where a
// search gets stuck; Dinic's layered network (a breadth-first search from the source piercing
// nodes, whose stamps are the reachable set, and a depth-first blocking flow with per-node and
// per-net cursors) confirms the maximum and serves the sink side's reuse after piercing.
#pragma once

#include <utility>
#include <vector>

#include "refinement/flow/flow_hypergraph.h"
#include "refinement/flow/reachable.h"
#include "util/types.h"

namespace zarvel {

class Dinic {
 public:
  static Dinic create(u32 num_nodes, u32 num_nets);

  // Layered network from the source piercing nodes; true when a target-settled node was met.
  bool build_layered_network(const FlowHypergraph& fh, ReachableSets& rs);
  // Blocking flow in the last layered network of this view; returns the flow added.
  i64 augment_flow_in_layered_network(FlowHypergraph& fh, ReachableSets& rs);
  // Augments from the source piercing nodes until no augmenting path is left or the added flow
  // exceeds `limit`, guided by distance-to-sink labels that are raised locally where a search gets
  // stuck instead of rebuilding layers. Returns the flow added. Leaves no reachable set: a layered
  // search afterwards confirms the maximum and marks it.
  i64 augment_with_distance_labels(FlowHypergraph& fh, ReachableSets& rs, i64 limit);
  // After piercing a target-reachable node: augments in the sink side's last layered network.
  i64 recycle_datastructures_from_grow_reachable_phase(FlowHypergraph& fh, ReachableSets& rs,
                                                       bool augmenting_flag);

  // Breadth-first queue of assimilation.
  std::vector<u32>& queue() { return queue_; }

 private:
  struct StackEntry {
    u32 node;
    u32 entry_pin;
  };
  void orient(const ReachableSets& rs) {
    if (view_ != rs.view) {
      std::swap(in_cursor_, out_cursor_);
      view_ = rs.view;
    }
  }

  void label_by_distance_to_sink(const FlowHypergraph& fh, const ReachableSets& rs,
                                 bool same_sinks);
  u32 relabel(const FlowHypergraph& fh, u32 x) const;

  std::vector<u32> queue_;
  // The layered search's queue: every flow node enters it at most once per search.
  std::vector<u32> layer_queue_;
  std::vector<StackEntry> stack_;
  // Relative incidence / pin position where the depth-first search continues; all ones = unset.
  std::vector<u32> node_cursor_;
  std::vector<u32> in_cursor_;
  std::vector<u32> out_cursor_;
  u8 view_ = 0;

  // Distance labels of the expanded network: flow node u is vertex u, net e's in-node n + e and
  // its out-node n + m + e; num_vertices_ stands for "cannot reach the sink side".
  u32 num_nodes_ = 0;
  u32 num_nets_ = 0;
  u32 num_vertices_ = 0;
  std::vector<u32> label_;
  // Current arc: a node's arcs are its incidences' in-nodes (even) and out-nodes (odd); a net
  // node's are its pins, then the other node of the same net.
  std::vector<u32> arc_;
  std::vector<u32> label_count_;
  // The labelled vertices: exactly those whose label and arc a call has to restore.
  std::vector<u32> labelled_;
  std::size_t num_sinks_ = 0;
  std::vector<u32> path_;
};

}  // namespace zarvel
