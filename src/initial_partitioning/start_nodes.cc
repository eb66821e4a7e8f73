// Far-apart start nodes by repeated breadth-first search; see start_nodes.h.
#include "initial_partitioning/start_nodes.h"

namespace zarvel::start_nodes {

std::vector<std::vector<NodeId>> calculate_start_nodes(IpBase& base, u32 k) {
  const Hypergraph& hg = base.hg;
  const u32 cmaxnet = base.ctx.partition.cmaxnet;
  std::vector<std::vector<NodeId>> lists(k);
  if (k == 0) return lists;

  std::vector<NodeId> enabled = hg.nodes();
  const std::size_t num_enabled = enabled.size();
  // A block grows from free nodes: a fixed start node could not be placed. The fixed nodes still
  // carry the breadth-first search below.
  bool only_free = false;
  if (hg.has_fixed_nodes()) {
    std::vector<NodeId> free;
    for (NodeId u : enabled) {
      if (!hg.is_fixed(u)) free.push_back(u);
    }
    only_free = !free.empty();
    if (only_free) enabled = std::move(free);
  }
  // Without nodes there is nothing to draw; the growers then see empty lists and stop at once,
  // which gives the empty partition.
  if (enabled.empty()) return lists;
  lists[0].push_back(enabled[base.generator.random_index(enabled.size())]);

  StampedSet& node_marker = base.start_node_marks;
  StampedSet& net_marker = base.start_net_marks;
  node_marker.reset(hg.initial_num_nodes());
  net_marker.reset(hg.initial_num_edges());
  std::vector<NodeId> queue;
  std::vector<NodeId> unreached;
  queue.reserve(enabled.size());
  for (u32 filled = 1; filled < k; ++filled) {
    node_marker.clear();
    net_marker.clear();
    queue.clear();
    for (u32 b = 0; b < filled; ++b) {
      for (NodeId s : lists[b]) {
        if (node_marker.contains(s)) continue;
        node_marker.insert(s);
        queue.push_back(s);
      }
    }
    // `queue` doubles as the FIFO: everything before `head` has been popped. Once every node is
    // queued, the rest of the search would only pop them, so the last one queued is the last one
    // reached; on a coarsest level of large nets that happens after a few nets, long before the
    // search has walked every pin.
    // Checked after every net, not every node: a coarse node has hundreds of nets, and the node
    // that completes the queue is usually found in the first few.
    std::size_t head = 0;
    while (head < queue.size() && queue.size() < num_enabled) {
      for (NetId e : hg.nets_of(queue[head++])) {
        if (!net_marker.insert_new(e)) continue;
        const u32 size = hg.net_size(e);
        if (size == 0 || size > cmaxnet) continue;
        for (NodeId p : hg.net_pins(e)) {
          if (!node_marker.insert_new(p)) continue;
          queue.push_back(p);
        }
        if (queue.size() == num_enabled) break;
      }
    }
    NodeId start = queue.back();
    std::size_t reached = queue.size();
    if (only_free) {
      // The farthest free node takes the place of the farthest node.
      reached = 0;
      for (NodeId v : queue) {
        if (hg.is_fixed(v)) continue;
        ++reached;
        start = v;
      }
    }
    if (reached != enabled.size()) {
      unreached.clear();
      for (NodeId u : enabled) {
        if (node_marker.contains(u)) continue;
        node_marker.insert(u);
        unreached.push_back(u);
      }
      start = unreached[base.generator.random_index(unreached.size())];
    }
    lists[filled].push_back(start);
  }
  return lists;
}

}  // namespace zarvel::start_nodes
