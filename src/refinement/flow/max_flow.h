// Dinic's maximum flow on the flow hypergraph. Each net stands for an in-node and an out-node of
// the expanded flow network; the searches reason about them through the net stamps of the
// reachable sets. A breadth-first search builds the layered network from the source piercing nodes
// and a depth-first search with per-node and per-net cursors augments a blocking flow.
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

  // Layered network from the source piercing nodes; true when a target-settled node was met, and
  // then it ends with the layer that met one.
  bool build_layered_network(const FlowHypergraph& fh, ReachableSets& rs);
  // Blocking flow in the last layered network of this view; returns the flow added.
  i64 augment_flow_in_layered_network(FlowHypergraph& fh, ReachableSets& rs);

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

  std::vector<u32> queue_;
  // The layered search's queue: every flow node enters it at most once per search.
  std::vector<u32> layer_queue_;
  std::vector<StackEntry> stack_;
  // Relative incidence / pin position where the depth-first search continues; all ones = unset.
  std::vector<u32> node_cursor_;
  std::vector<u32> in_cursor_;
  std::vector<u32> out_cursor_;
  // Stamp of the last layer of a search that stopped on reaching the target side: its nodes were
  // never expanded.
  u32 frontier_ = kStampMax;
  u8 view_ = 0;
};

}  // namespace zarvel
