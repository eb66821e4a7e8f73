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
BlockId target_block(IpBase& base, LpScratch& s, NodeId v, u32 k);

// target_block of a bisection whose two blocks the hypergraph counts: the rules on two counts per
// net, without the per-block loops, as every sweep rates every node over all of its nets. A stale
// net (a pin in an untracked block) hands the node to the general rating.
BlockId target_block_bisection(IpBase& base, LpScratch& s, NodeId v) {
  const Hypergraph& hg = base.hg;
  const BlockId from = hg.part_id(v);
  const Weight vw = hg.node_weight(v);
  const auto fits = [&](u32 c) {
    const Weight max = c < base.max_block_weights.size() ? base.max_block_weights[c] : 0;
    return hg.part_weights()[c] + vw <= max;
  };
  if (from == kUnassigned) {
    // A net in one block draws v there and costs w anywhere else.
    i64 score[2] = {0, 0};
    bool adjacent[2] = {false, false};
    for (NetId e : hg.nets_of(v)) {
      if (hg.counted_connectivity(e) == Hypergraph::kStale) return target_block(base, s, v, 2);
      const bool in0 = hg.tracked_pin_count(e, 0) > 0;
      const bool in1 = hg.tracked_pin_count(e, 1) > 0;
      adjacent[0] |= in0;
      adjacent[1] |= in1;
      // The penalty of such a net is common to both blocks: it only adds to the other's score.
      if (in0 != in1) score[in0 ? 0 : 1] += hg.net_weight(e);
    }
    BlockId best = kUnassigned;
    i64 best_gain = std::numeric_limits<i64>::min();
    i64 penalty = 0;
    for (u32 c = 0; c < 2; ++c) penalty += score[c];
    for (u32 c = 0; c < 2; ++c) {
      if (!adjacent[c]) continue;
      const i64 g = score[c] - penalty;
      if (g > best_gain && fits(c)) {
        best = static_cast<BlockId>(c);
        best_gain = g;
      }
    }
    return best;
  }
  const auto f = static_cast<u32>(from);
  if (f >= 2) return target_block(base, s, v, 2);
  const auto o = static_cast<BlockId>(1 - f);
  // v gains w where it is the last pin of its block in a cut net and loses w where it would cut
  // a net all in its block.
  i64 gain = 0;
  bool adjacent = false;
  for (NetId e : hg.nets_of(v)) {
    if (hg.counted_connectivity(e) == Hypergraph::kStale) return target_block(base, s, v, 2);
    const u32 in_from = hg.tracked_pin_count(e, from);
    const u32 in_other = hg.tracked_pin_count(e, o);
    const Weight w = hg.net_weight(e);
    adjacent |= in_other > 0;
    if (in_other > 0) {
      if (in_from == 1) gain += w;
    } else if (in_from >= 2) {
      gain -= w;
    }
  }
  return adjacent && gain > 0 && fits(static_cast<u32>(o)) ? o : from;
}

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

  const bool bisection = k == 2 && hg.k() == 2;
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
      const BlockId target =
          bisection ? target_block_bisection(base, s, v) : target_block(base, s, v, k);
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
