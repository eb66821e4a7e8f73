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

// The reachable set of one side as its search found it: every node, net in-node and net out-node
// it reached, each after the one it was reached from and with the pin it was reached through.
// Between two maximum flows of the other side, flow only ever cuts this side off from what it
// reached (any path the other side augments along was residual in reverse before), so the next
// set is a subset of this one and the tree tells which parts still hang on their old paths.
struct ReachTree {
  // A node hangs on the in- or out-node of its pin's net, whichever the pin's flow at the update
  // makes it a residual successor of: an edge that leads to it now keeps it as well as the edge
  // it was found through, and one from a net node listed later only leaves it to the second
  // search, so the search needs not read the flow of each pin it reaches.
  enum Kind : u8 { kNode = 0, kNetIn = 2, kNetOut = 3 };
  // Eight bytes, the kind in the low bits of the pin word: an update walks the whole list.
  struct Entry {
    u32 id;
    u32 code;
    static Entry make(u32 id, u32 pin, Kind kind) { return {id, pin << 2 | kind}; }
    u32 pin() const { return code >> 2; }
    Kind kind() const { return static_cast<Kind>(code & 3u); }
  };
  std::vector<Entry> order;
  bool valid = false;
};

class Dinic {
 public:
  static Dinic create(u32 num_nodes, u32 num_nets);

  // Layered network from the source piercing nodes; true when a target-settled node was met, and
  // then it ends with the layer that met one.
  bool build_layered_network(const FlowHypergraph& fh, ReachableSets& rs);
  // The same search, recording the set in `tree`; the tree is valid when the search was
  // complete (met no target-settled node).
  void search_reachable(const FlowHypergraph& fh, ReachableSets& rs, ReachTree& tree);
  // The source side's reachable set after the flows changed since `tree` was valid, with the
  // same sets and weight a new search would give: the parts whose old path broke are searched
  // again from what still reaches them, and only they and the nets around them are read.
  void update_reachable(const FlowHypergraph& fh, ReachableSets& rs, ReachTree& tree);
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

  template <bool kRecord>
  bool search(const FlowHypergraph& fh, ReachableSets& rs, ReachTree* tree);

  std::vector<u32> queue_;
  // Marks of the update's current set, by update: nodes (and the roots), net in- and out-nodes.
  std::vector<u32> node_alive_;
  std::vector<u32> in_alive_;
  std::vector<u32> out_alive_;
  std::vector<ReachTree::Entry> broken_;
  u32 epoch_ = 0;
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
