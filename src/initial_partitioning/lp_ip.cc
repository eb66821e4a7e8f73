// Label propagation from small seed clusters; see lp_ip.h.
#include "initial_partitioning/lp_ip.h"

#include <limits>

#include "initial_partitioning/gain.h"
#include "initial_partitioning/start_nodes.h"

namespace zarvel::lp_ip {

namespace {

BlockId lightest_block(const Hypergraph& hg, u32 k) {
  BlockId best = 0;
  for (u32 c = 1; c < k; ++c) {
    if (hg.part_weights()[c] < hg.part_weights()[static_cast<u32>(best)]) {
      best = static_cast<BlockId>(c);
    }
  }
  return best;
}

// The adjacent block with the strictly best plain gain that can take v without exceeding its
// bound; v's own block (or -1 for an unassigned v) when there is none.
BlockId target_block(IpBase& base, LpScratch& s, NodeId v, u32 k) {
  const Hypergraph& hg = base.hg;
  std::fill(s.score.begin(), s.score.end(), 0);
  std::fill(s.adjacent.begin(), s.adjacent.end(), 0);
  const BlockId from = hg.part_id(v);
  // The pin counts of a tracked net are its connectivity set; the copy made of them costs more
  // than the rating itself on a coarsest level of large nets, where every node has many.
  const bool counted = k == hg.k();
  i64 penalty = 0;
  const bool from_counted = from == kUnassigned || static_cast<u32>(from) < k;
  // Assigned: the blocks gain w when v is the last pin of its block in a net of two blocks.
  // Unassigned: a net in one block draws v there and costs w anywhere else.
  const auto rate_from_counts = [&](u32 conn, Weight w, auto pins_in)
      __attribute__((always_inline)) {
    const bool joins = from != kUnassigned ? conn == 2 && pins_in(from) == 1 : conn == 1;
    for (u32 c = 0; c < k; ++c) {
      if (pins_in(static_cast<BlockId>(c)) == 0) continue;
      s.adjacent[c] = 1;
      if (joins) s.score[c] += w;
    }
    if (from == kUnassigned && conn == 1) penalty += w;
  };
  for (NetId e : hg.incident_nets(v)) {
    const Weight w = hg.net_weight(e);
    if (counted && from_counted && hg.counted_connectivity(e) != Hypergraph::kStale) {
      // The same rules on the kept counts alone, without checked reads: label propagation rates
      // every node of every sweep, over all of its nets.
      const u32 conn = hg.counted_connectivity(e);
      if (from == kUnassigned || conn >= 2) {
        rate_from_counts(conn, w, [&](BlockId b) { return hg.tracked_pin_count(e, b); });
      } else if (conn == 1 && hg.tracked_pin_count(e, from) >= 2) {
        penalty += w;
      }
      continue;
    }
    const u32 conn = gain::connectivity(hg, e);
    if (counted && (from == kUnassigned || conn >= 2) && hg.connectivity_is_tracked(e)) {
      rate_from_counts(conn, w, [&](BlockId b) { return hg.pin_count_in_part(e, b); });
      continue;
    }
    if (from != kUnassigned) {
      if (conn >= 2) {
        gain::connectivity_set(hg, e, k, s.blocks);
        for (BlockId c : s.blocks) s.adjacent[static_cast<u32>(c)] = 1;
        if (conn == 2 && hg.pin_count_in_part(e, from) == 1) {
          for (BlockId c : s.blocks) {
            if (hg.pin_count_in_part(e, c) > 0) s.score[static_cast<u32>(c)] += w;
          }
        }
      } else if (conn == 1 && hg.pin_count_in_part(e, from) >= 2) {
        penalty += w;
      }
    } else {
      gain::connectivity_set(hg, e, k, s.blocks);
      if (conn == 1) {
        const auto c = static_cast<u32>(s.blocks[0]);
        s.adjacent[c] = 1;
        s.score[c] += w;
        penalty += w;
      } else {
        for (BlockId c : s.blocks) s.adjacent[static_cast<u32>(c)] = 1;
      }
    }
  }

  BlockId best = from;
  i64 best_gain = from != kUnassigned ? 0 : std::numeric_limits<i64>::min();
  const Weight vw = hg.node_weight(v);
  for (u32 c = 0; c < k; ++c) {
    if (!s.adjacent[c] || static_cast<BlockId>(c) == from) continue;
    const i64 g = s.score[c] - penalty;
    const Weight max = c < base.max_block_weights.size() ? base.max_block_weights[c] : 0;
    if (g > best_gain && hg.part_weights()[c] + vw <= max) {
      best = static_cast<BlockId>(c);
      best_gain = g;
    }
  }
  return best;
}

}  // namespace

LpScratch::LpScratch(u32 k, u32 num_nodes) : visited(num_nodes), score(k, 0), adjacent(k, 0) {}

Result<void> initial_partition(IpBase& base, LpScratch& s) {
  Hypergraph& hg = base.hg;
  const Context& ctx = base.ctx;
  const u32 k = ctx.initial_partitioning.k;
  const u32 cmaxnet = ctx.partition.cmaxnet;
  const i32 max_sweeps = ctx.initial_partitioning.lp_max_sweeps;
  const i32 seed_cap = ctx.initial_partitioning.lp_seed_cap;
  const i64 seed_size = std::max<i64>(
      1, std::min<i64>(seed_cap, static_cast<i64>(hg.initial_num_nodes()) / static_cast<i64>(k)));

  const BlockId saved_unassigned = base.unassigned_part;
  base.unassigned_part = kUnassigned;
  base.reset_partitioning();
  s.candidates.clear();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u) && hg.node_degree(u) > 0 && !hg.is_fixed(u)) s.candidates.push_back(u);
  }

  // Seed clusters: breadth-first around each block's fixed nodes, which sit in it from the start,
  // and then its start nodes; a seed grown from the start node alone could take the neighbours
  // of the other block's fixed nodes.
  const auto starts = start_nodes::calculate_start_nodes(base, k);
  for (u32 b = 0; b < k; ++b) {
    s.visited.clear();
    s.queue.clear();
    if (hg.has_fixed_nodes()) {
      for (NodeId v = 0; v < hg.initial_num_nodes(); ++v) {
        if (!hg.node_enabled(v) || hg.fixed_block(v) != static_cast<BlockId>(b)) continue;
        s.visited.insert(v);
        s.queue.push_back(v);
      }
    }
    for (NodeId v : starts[b]) {
      if (s.visited.contains(v)) continue;
      s.visited.insert(v);
      s.queue.push_back(v);
    }
    const i64 target = static_cast<i64>(starts[b].size()) * seed_size;
    i64 count = 0;
    std::size_t head = 0;
    while (count < target) {
      if (head == s.queue.size()) {
        const auto next = base.get_unassigned_node();
        if (!next) break;
        s.queue.push_back(*next);
      }
      const NodeId p = s.queue[head++];
      if (hg.fixed_block(p) != static_cast<BlockId>(b)) {
        if (hg.part_id(p) != kUnassigned) continue;
        hg.set_node_part(p, static_cast<BlockId>(b));
        ++count;
      }
      for (NetId e : hg.incident_nets(p)) {
        const u32 size = hg.edge_size(e);
        if (size == 0 || size > cmaxnet) continue;
        for (NodeId pin : hg.pins(e)) {
          if (s.visited.contains(pin) || hg.part_id(pin) != kUnassigned) continue;
          s.visited.insert(pin);
          s.queue.push_back(pin);
        }
      }
    }
  }

  for (i32 sweep = 0; sweep < max_sweeps; ++sweep) {
    bool moved = false;
    const std::size_t n = s.candidates.size();
    for (std::size_t m = n; m > 0;) {
      // Draws from [0, n], not [0, n - 1]: the visiting order depends on this exact rule.
      const auto r = static_cast<std::size_t>(base.generator.random_int(0, static_cast<i64>(n)));
      const std::size_t j = r % m;
      std::swap(s.candidates[j], s.candidates[m - 1]);
      --m;
      const NodeId v = s.candidates[m];
      const BlockId target = target_block(base, s, v, k);
      if (target != hg.part_id(v) && base.assign_hypernode_to_partition(v, target)) moved = true;
    }
    if (!moved) {
      if (!base.get_unassigned_node()) break;
      for (i32 i = 0; i < seed_cap; ++i) {
        const auto next = base.get_unassigned_node();
        if (!next) break;
        hg.set_node_part(*next, lightest_block(hg, k));
      }
    }
  }
  while (const auto next = base.get_unassigned_node()) {
    hg.set_node_part(*next, lightest_block(hg, k));
  }

  base.unassigned_part = saved_unassigned;
  return base.perform_fm_refinement();
}

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  IpBase base(hg, ctx, ip_salt::kLp, hooks);
  LpScratch scratch(ctx.initial_partitioning.k, hg.initial_num_nodes());
  return base.multiple_runs([&] { return initial_partition(base, scratch); });
}

}  // namespace zarvel::lp_ip
