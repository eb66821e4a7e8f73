// Breadth-first growing of the blocks in turn; see bfs.h.
#include "initial_partitioning/bfs.h"

#include "initial_partitioning/start_nodes.h"
#include "util/parse.h"

namespace zarvel::bfs {

// The factors are widened before multiplying because the two sets have one slot per block and id:
// 64 blocks over 100 million nodes need 6.4 billion slots, beyond 32 bits.
BfsScratch::BfsScratch(u32 k, u32 num_nodes_, u32 num_edges_)
    : num_nodes(num_nodes_),
      num_edges(num_edges_),
      queues(k),
      heads(k, 0),
      queued(static_cast<std::size_t>(k) * num_nodes_),
      expanded(static_cast<std::size_t>(k) * num_edges_),
      active(k, 1) {}

namespace {

// Appends to the queue of block b the free pins, still in the unassigned part p, of the nets of u
// not yet expanded for b.
void expand(const Hypergraph& hg, BfsScratch& s, u32 b, NodeId u, BlockId p, u32 cmaxnet) {
  start_nodes::expand_nets(hg, s.expanded, s.num_edges, b, u, cmaxnet, [&](NodeId pin) {
    const std::size_t qslot = static_cast<std::size_t>(b) * s.num_nodes + pin;
    // A pin may wait in the queues of several blocks at once, since the mark is per block.
    // Whichever block pops it first can take it, which is why the part is tested again on popping.
    if (hg.part_id(pin) != p || hg.is_fixed(pin) || s.queued.contains(qslot)) return;
    s.queued.insert(qslot);
    s.queues[b].push_back(pin);
  });
}

}  // namespace

Result<void> initial_partition(IpBase& base, BfsScratch& s) {
  Hypergraph& hg = base.hg;
  const Context& ctx = base.ctx;
  const u32 k = ctx.initial_partitioning.k;
  const u32 cmaxnet = ctx.partition.cmaxnet;
  base.reset_partitioning();
  for (u32 b = 0; b < k; ++b) {
    s.queues[b].clear();
    s.heads[b] = 0;
    s.active[b] = 1;
  }

  const BlockId p = base.unassigned_part;
  Weight assigned = 0;
  if (p != kUnassigned) {
    s.active[static_cast<u32>(p)] = 0;
    // Block p gives nodes away and never grows, so the weight it should keep counts as assigned
    // from the start. With epsilon 0.25, a perfect weight of 100 and a total of 200, this is 75,
    // and growth ends once the others have absorbed 125.
    assigned = saturating_i64(
        (1.0 - ctx.partition.epsilon) *
        static_cast<double>(ctx.initial_partitioning.perfect_part_weights.at(static_cast<u32>(p))));
  }

  s.queued.clear();
  s.expanded.clear();
  // A block grows from its fixed nodes first, which sit in it from the start: their free
  // neighbours are queued before its start node.
  if (hg.has_fixed_nodes()) {
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      if (!hg.node_enabled(u) || !hg.is_fixed(u)) continue;
      const auto b = static_cast<u32>(hg.fixed_block(u));
      if (b < k && s.active[b]) expand(hg, s, b, u, p, cmaxnet);
    }
  }
  const auto starts = start_nodes::calculate_start_nodes(base, k);
  for (u32 b = 0; b < k; ++b) {
    for (NodeId v : starts[b]) {
      const std::size_t slot = static_cast<std::size_t>(b) * s.num_nodes + v;
      // A start node may already be queued as a neighbour of a fixed node.
      if (s.queued.contains(slot)) continue;
      s.queues[b].push_back(v);
      s.queued.insert(slot);
    }
  }

  bool any_active = true;
  while (any_active) {
    // Tested once per round, so the last round can overshoot by up to one node per growing block.
    if (assigned >= hg.total_weight()) break;
    any_active = false;
    for (u32 b = 0; b < k; ++b) {
      if (!s.active[b]) continue;
      any_active = true;
      auto& queue = s.queues[b];
      std::optional<NodeId> next;
      while (s.heads[b] < queue.size()) {
        const NodeId v = queue[s.heads[b]++];
        if (hg.part_id(v) == p && !hg.is_fixed(v)) {
          next = v;
          break;
        }
      }
      // An empty queue does not end the growth: the block goes on from a free node elsewhere,
      // which also reaches parts of the hypergraph not connected to its start nodes.
      if (!next) next = base.get_unassigned_node();
      if (!next) {
        s.active[b] = 0;
        continue;
      }
      const NodeId u = *next;
      s.queued.insert(static_cast<std::size_t>(b) * s.num_nodes + u);
      if (base.assign_hypernode_to_partition(u, static_cast<BlockId>(b))) {
        assigned += hg.node_weight(u);
        // A refused node stays unassigned, and the block goes on while its queue has entries. With
        // the queue used up it must stop, because get_unassigned_node could offer the same refused
        // node round after round.
        expand(hg, s, b, u, p, cmaxnet);
      } else if (s.heads[b] == queue.size()) {
        s.active[b] = 0;
      }
    }
  }
  return base.perform_fm_refinement();
}

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  IpBase base(hg, ctx, ip_salt::kBfs, hooks);
  BfsScratch scratch(ctx.initial_partitioning.k, hg.initial_num_nodes(), hg.initial_num_edges());
  return base.multiple_runs([&] { return initial_partition(base, scratch); });
}

}  // namespace zarvel::bfs
