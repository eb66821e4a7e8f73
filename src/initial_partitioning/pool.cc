// Initial-partitioning context, entry dispatch and the pool; see pool.h.
#include "initial_partitioning/pool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "initial_partitioning/bfs.h"
#include "initial_partitioning/bin_packing.h"
#include "initial_partitioning/greedy_hhg.h"
#include "initial_partitioning/lp_ip.h"
#include "initial_partitioning/random_ip.h"
#include "metrics.h"
#include "timing.h"
#include "util/diag.h"
#include "util/parse.h"
#include "util/run_state.h"

namespace zarvel {

namespace {

bool is_max_pin(InitialPartitionerAlgorithm a) {
  using A = InitialPartitionerAlgorithm;
  return a == A::greedy_sequential_maxpin || a == A::greedy_global_maxpin ||
         a == A::greedy_round_maxpin;
}

// A node whose nets all have one pin cannot change the cut, only the block weights.
bool is_free(const Hypergraph& hg, NodeId u) {
  for (NetId e : hg.incident_nets(u)) {
    if (hg.edge_size(e) >= 2) return false;
  }
  return true;
}

// Spreads the free nodes over the blocks, heaviest first (ties by id), each into the block with
// the most room left below its bound (ties: the lower block).
void place_free_nodes(Hypergraph& hg, std::vector<NodeId>& free, const Context& ctx) {
  std::stable_sort(free.begin(), free.end(),
                   [&](NodeId a, NodeId b) { return hg.node_weight(a) > hg.node_weight(b); });
  const auto& max_weights = ctx.partition.max_part_weights;
  const auto k = static_cast<u32>(max_weights.size());
  std::vector<Weight> weights(k, 0);
  // Fixed ones go to their blocks first, so that the others fill around them.
  for (NodeId u : free) {
    if (hg.is_fixed(u)) hg.set_node_part(u, hg.fixed_block(u));
  }
  for (u32 b = 0; b < k && b < hg.part_weights().size(); ++b) weights[b] = hg.part_weights()[b];
  for (NodeId u : free) {
    if (hg.is_fixed(u)) continue;
    u32 best = 0;
    for (u32 b = 1; b < k; ++b) {
      if (max_weights[b] - weights[b] > max_weights[best] - weights[best]) best = b;
    }
    weights[best] += hg.node_weight(u);
    hg.set_node_part(u, static_cast<BlockId>(best));
  }
}

// `nodes` (numbered in the given order, kept in `sub_id`) and the enabled nets of two or more pins
// as a hypergraph of their own, all in one community; every pin of those nets must be among
// `nodes`, so the copy's cut is the cut of the same blocks in `hg`.
Hypergraph compact_copy(const Hypergraph& hg, std::span<const NodeId> nodes, u32 k,
                        std::vector<NodeId>& sub_id) {
  sub_id.assign(hg.initial_num_nodes(), kInvalidId);
  std::vector<Weight> node_weights;
  node_weights.reserve(nodes.size());
  for (NodeId u : nodes) {
    sub_id[u] = static_cast<NodeId>(node_weights.size());
    node_weights.push_back(hg.node_weight(u));
  }
  std::vector<std::vector<NodeId>> pins;
  std::vector<Weight> edge_weights;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e) || hg.edge_size(e) < 2) continue;
    auto& net = pins.emplace_back();
    net.reserve(hg.edge_size(e));
    for (NodeId p : hg.pins(e)) net.push_back(sub_id[p]);
    edge_weights.push_back(hg.edge_weight(e));
  }
  const auto num_nets = static_cast<u32>(pins.size());
  Hypergraph sub = Hypergraph::from_arrays(static_cast<u32>(nodes.size()), num_nets,
                                           std::move(pins), edge_weights, node_weights, k);
  for (NodeId i = 0; i < nodes.size(); ++i) sub.set_community(i, 0);
  return sub;
}

// Coarsening cannot merge nodes that share no net, so isolated nodes and nodes with single-pin
// nets only can make up most of the coarsest hypergraph, and every run of every algorithm would
// sweep them. The algorithm bisects the other nodes (in a copy holding them and the nets with two
// or more pins) under the full bounds, and the free nodes fill up the blocks afterwards.
Result<void> run_without_free_nodes(InitialPartitionerAlgorithm algorithm, Hypergraph& hg,
                                    const Context& ctx, const IpHooks& hooks) {
  std::vector<NodeId> free;
  std::vector<NodeId> bound;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    // A fixed node stays with the bisected ones even when it cannot change the cut: its weight
    // is already spent in its block, and the bisection must leave room for it.
    (is_free(hg, u) && !hg.is_fixed(u) ? free : bound).push_back(u);
  }
  if (free.empty()) {
    // The coarsest level of an in-place hierarchy keeps every finer node as a disabled record,
    // and each run would sweep them all, often a hundred times more than the enabled ones.
    if (hg.current_num_nodes() == hg.initial_num_nodes()) {
      return initial_partitioning::run_algorithm(algorithm, hg, ctx, hooks);
    }
    std::vector<NodeId> sub_id;
    Hypergraph sub = hg.compacted(sub_id);
    if (auto r = initial_partitioning::run_algorithm(algorithm, sub, ctx, hooks); !r) return r;
    hg.reset_partitioning();
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      if (hg.node_enabled(u)) hg.set_node_part(u, sub.part_id(sub_id[u]));
    }
    if (hooks.candidates) {
      // The pool gave them in the copy's node ids.
      for (auto& blocks : hooks.candidates->partitions) {
        std::vector<BlockId> full(hg.initial_num_nodes(), kUnassigned);
        for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
          if (hg.node_enabled(u)) full[u] = blocks[sub_id[u]];
        }
        blocks = std::move(full);
      }
    }
    return {};
  }

  hg.reset_partitioning();
  // One bound node is only possible with a net listing it twice; it cannot be cut either.
  if (bound.size() >= 2) {
    std::vector<NodeId> sub_id;
    Hypergraph sub = compact_copy(hg, bound, hg.k(), sub_id);
    if (hg.has_fixed_nodes()) {
      std::vector<BlockId> fixed(bound.size());
      for (NodeId i = 0; i < bound.size(); ++i) fixed[i] = hg.fixed_block(bound[i]);
      sub.set_fixed_blocks(fixed);
    }
    if (!hooks.candidates) {
      if (auto r = initial_partitioning::run_algorithm(algorithm, sub, ctx, hooks); !r) return r;
      for (NodeId i = 0; i < bound.size(); ++i) hg.set_node_part(bound[i], sub.part_id(i));
    } else {
      // The pool fills in the copy's node ids; each result gets the free nodes the same way.
      IpCandidates found{hooks.candidates->wanted, {}};
      IpHooks inner = hooks;
      inner.candidates = &found;
      if (auto r = initial_partitioning::run_algorithm(algorithm, sub, ctx, inner); !r) return r;
      auto& out = hooks.candidates->partitions;
      out.clear();
      for (const auto& blocks : found.partitions) {
        hg.reset_partitioning();
        for (NodeId i = 0; i < bound.size(); ++i) hg.set_node_part(bound[i], blocks[i]);
        place_free_nodes(hg, free, ctx);
        auto& full = out.emplace_back(hg.initial_num_nodes(), kUnassigned);
        for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
          if (hg.node_enabled(u)) full[u] = hg.part_id(u);
        }
      }
      if (!out.empty()) {
        hg.reset_partitioning();
        for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
          if (hg.node_enabled(u)) hg.set_node_part(u, out.front()[u]);
        }
      }
      return {};
    }
  } else {
    free.insert(free.end(), bound.begin(), bound.end());
  }
  place_free_nodes(hg, free, ctx);
  if (hooks.candidates) {
    auto& out = hooks.candidates->partitions;
    out.assign(1, std::vector<BlockId>(hg.initial_num_nodes(), kUnassigned));
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      if (hg.node_enabled(u)) out.front()[u] = hg.part_id(u);
    }
  }
  return {};
}

}  // namespace

namespace initial_partitioning {

Result<Context> create_context(const Hypergraph& hg, const Context& outer) {
  Context ctx = outer.clone();
  if (!ctx.preprocessing.detect_communities_in_ip) ctx.preprocessing.detect_communities = false;
  ctx.partition.vcycles = 0;
  ctx.initial_partitioning.k = static_cast<u32>(ctx.partition.k);
  ctx.setup_initial_partitioning_part_weights();

  // The embedding switch belongs to the whole run, not to the coarsening of initial partitioning.
  const i32 embed = ctx.coarsening.embedding_in_other_coarseners;
  ctx.coarsening = ctx.initial_partitioning.coarsening;
  ctx.coarsening.embedding_in_other_coarseners = embed;

  ctx.refinement = ctx.initial_partitioning.refinement;
  ctx.refinement.pierce_sweeps = 0;
  ctx.refinement.pierce_mode = 1;
  ctx.refinement.flow_size_gate = 0;
  ctx.snapshot_path = ctx.initial_partitioning.snapshot_path;

  switch (ctx.initial_partitioning.technique) {
    case InitialPartitioningTechnique::multi: {
      CoarseningParameters& c = ctx.coarsening;
      c.algorithm = ctx.initial_partitioning.coarsening.algorithm;
      c.contraction_limit = c.t * static_cast<u32>(ctx.partition.k);
      c.node_weight_fraction = c.s / static_cast<f64>(c.contraction_limit);
      c.max_allowed_node_weight =
          saturating_i64(std::ceil(c.node_weight_fraction * static_cast<f64>(hg.total_weight())));
      break;
    }
    case InitialPartitioningTechnique::flat:
      ctx.coarsening.algorithm = CoarseningAlgorithm::do_nothing;
      break;
    case InitialPartitioningTechnique::UNDEFINED:
      return error("initial partitioning technique (`i-technique`) is undefined");
  }
  if (ctx.initial_partitioning.mode == Mode::UNDEFINED) {
    return error("initial partitioning mode (`i-mode`) is undefined");
  }
  ctx.partition.mode = ctx.initial_partitioning.mode;
  ctx.initial_partitioning.mode = Mode::direct;
  ctx.initial_partitioning.technique = InitialPartitioningTechnique::flat;
  return ctx;
}

Result<void> run_algorithm(InitialPartitionerAlgorithm algorithm, Hypergraph& hg,
                           const Context& ctx, const IpHooks& hooks) {
  using A = InitialPartitionerAlgorithm;
  using greedy_hhg::Variant;
  switch (algorithm) {
    case A::greedy_sequential:
      return greedy_hhg::run(hg, ctx, Variant::sequential, false, hooks);
    case A::greedy_global:
      return greedy_hhg::run(hg, ctx, Variant::global, false, hooks);
    case A::greedy_round:
      return greedy_hhg::run(hg, ctx, Variant::round, false, hooks);
    case A::greedy_sequential_maxnet:
      return greedy_hhg::run(hg, ctx, Variant::sequential, true, hooks);
    case A::greedy_global_maxnet:
      return greedy_hhg::run(hg, ctx, Variant::global, true, hooks);
    case A::greedy_round_maxnet:
      return greedy_hhg::run(hg, ctx, Variant::round, true, hooks);
    case A::greedy_sequential_maxpin:
    case A::greedy_global_maxpin:
    case A::greedy_round_maxpin:
      return error(fmt::format(
          "initial partitioning algorithm `{}` uses the max-pin gain policy, which is not ported "
          "(the pool skips these three entries unconditionally)",
          to_string(algorithm)));
    case A::bfs:
      return bfs::run(hg, ctx, hooks);
    case A::random:
      return random_ip::run(hg, ctx, hooks);
    case A::lp:
      return lp_ip::run(hg, ctx, hooks);
    case A::bin_packing:
      return bin_packing::run(hg, ctx, hooks);
    case A::pool:
      return pool::run(hg, ctx, hooks);
    case A::UNDEFINED:
      break;
  }
  return error("initial partitioning algorithm (`i-algo`) is undefined");
}

Result<void> partition(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_community(u, 0);
  auto ip_ctx = create_context(hg, ctx);
  if (!ip_ctx) return error(std::move(ip_ctx.error()));
  if (ctx.initial_partitioning.technique != InitialPartitioningTechnique::flat ||
      ctx.initial_partitioning.mode != Mode::direct) {
    if (!hooks.partition_multilevel) {
      return error(fmt::format(
          "nested multilevel initial partitioning (i-technique `{}`, i-mode `{}`) is not "
          "available yet; use i-technique flat with i-mode direct",
          to_string(ctx.initial_partitioning.technique), to_string(ctx.initial_partitioning.mode)));
    }
    // The nested cycle would reject its coarsening algorithm by name, which reads as if the
    // user had picked it: with i-technique flat it is the placeholder do_nothing.
    const CoarseningAlgorithm nested = ip_ctx->coarsening.algorithm;
    if (nested != CoarseningAlgorithm::ml_style &&
        nested != CoarseningAlgorithm::diffusion_rating) {
      if (ctx.initial_partitioning.technique == InitialPartitioningTechnique::flat) {
        return error(
            "i-mode recursive needs i-technique multi: a recursive initial bisection runs a "
            "nested multilevel cycle, and i-technique flat gives it nothing to coarsen with");
      }
      return error(fmt::format(
          "i-technique multi coarsens with i-c-type `{}`, which is not implemented (ml_style and "
          "diffusion_rating are); choose one of them or i-technique flat",
          to_string(nested)));
    }
    return hooks.partition_multilevel(hg, *ip_ctx);
  }
  return run_without_free_nodes(ip_ctx->initial_partitioning.algorithm, hg, *ip_ctx, hooks);
}

}  // namespace initial_partitioning

namespace pool {

namespace {

// Runs pool entries from each heavy-node placement (the nodes fixed there for the run) on a
// compact copy of the enabled nodes, and takes a result over `best` by the pool's rule. The
// runs are "i-heavy-node-runs" times the pool's own, spread evenly over the placements; the
// entries take turns, each run on its own seed.
Result<void> run_heavy_placements(const Hypergraph& hg, const Context& ctx, const IpHooks& hooks,
                                  std::vector<BlockId>& best, Weight& best_quality,
                                  double& best_imbalance) {
  std::vector<std::size_t> entries;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (entry_enabled(ctx.initial_partitioning.pool_mask, i)) entries.push_back(i);
  }
  const f64 pool_runs = static_cast<f64>(entries.size()) * ctx.initial_partitioning.runs;
  const u64 budget =
      static_cast<u64>(std::min(ctx.initial_partitioning.heavy_node_runs * pool_runs, 1.0e9));
  const HeavyPlacements placements = heavy_placements(hg, ctx.initial_partitioning.max_part_weights,
                                                      ctx.partition.perfect_part_weights, budget);
  if (placements.assignments.empty()) return {};

  // The copy holds the nets that can be cut, so its cut is the cut of the same blocks in `hg`.
  std::vector<NodeId> ids;
  std::vector<BlockId> fixed;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    ids.push_back(u);
    fixed.push_back(hg.fixed_block(u));
  }
  std::vector<NodeId> sub_id;
  Hypergraph sub = compact_copy(hg, ids, 2, sub_id);

  const u64 count = placements.assignments.size();
  const u64 per_placement = std::max<u64>(1, budget / count);
  Context call = ctx.clone();
  call.initial_partitioning.runs = 1;
  const Weight pool_quality = best_quality;
  u64 run = 0;
  bool taken = false;
  std::vector<BlockId> with = fixed;
  for (u64 a : placements.assignments) {
    // An abandoned step is thrown away; the pool already holds a partition.
    if (timing::passed(ctx.partition.abandon_at_ns)) break;
    for (std::size_t i = 0; i < placements.nodes.size(); ++i) {
      with[sub_id[placements.nodes[i]]] = static_cast<BlockId>((a >> i) & 1u);
    }
    sub.set_fixed_blocks(with);
    for (u64 t = 0; t < per_placement; ++t, ++run) {
      call.partition.seed = ctx.partition.seed + 1 + static_cast<i64>(run);
      const auto algorithm = kEntries[entries[run % entries.size()]];
      if (auto r = initial_partitioning::run_algorithm(algorithm, sub, call, hooks); !r) return r;
      const Weight quality = ip_quality(sub, ctx.partition.objective);
      const double imbalance = metrics::imbalance(sub, ctx.partition.perfect_part_weights, 2);
      if (accept_result(quality, imbalance, best_quality, best_imbalance, ctx.partition.epsilon)) {
        best_quality = quality;
        best_imbalance = imbalance;
        taken = true;
        for (NodeId i = 0; i < ids.size(); ++i) best[ids[i]] = sub.part_id(i);
      }
    }
  }
  if (current_run().switches.debug) {
    diag("[heavy] nodes={} placements={} runs={} cut={} (pool {}){}\n", placements.nodes.size(),
         count, run, best_quality, pool_quality, taken ? " taken" : "");
  }
  return {};
}

}  // namespace

HeavyPlacements heavy_placements(const Hypergraph& hg, std::span<const Weight> max_weights,
                                 std::span<const Weight> perfect_weights, u64 budget) {
  HeavyPlacements out;
  if (max_weights.size() != 2 || perfect_weights.size() != 2) return out;
  const Weight slack =
      std::min(max_weights[0] - perfect_weights[0], max_weights[1] - perfect_weights[1]);
  std::array<Weight, 2> fixed_weight{0, 0};
  bool any_fixed = false;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    if (hg.is_fixed(u)) {
      any_fixed = true;
      const auto b = static_cast<u32>(hg.fixed_block(u));
      if (b < 2) fixed_weight[b] += hg.node_weight(u);
    } else if (hg.node_weight(u) > slack) {
      out.nodes.push_back(u);
    }
  }
  std::stable_sort(out.nodes.begin(), out.nodes.end(),
                   [&](NodeId a, NodeId b) { return hg.node_weight(a) > hg.node_weight(b); });
  // The heaviest stays in block 0 only when the mirror image is the same problem.
  const u32 mirrored = !any_fixed && max_weights[0] == max_weights[1] ? 1 : 0;
  u32 count = 0;
  // At most 2^20 placements, whatever the budget.
  while (count < out.nodes.size() && count < 20 + mirrored &&
         (u64{1} << (count + 1 - std::min(count + 1, mirrored))) <= budget) {
    ++count;
  }
  out.nodes.resize(count);
  const u32 free_bits = count - std::min(count, mirrored);
  if (free_bits == 0) {
    out.nodes.clear();
    return out;
  }
  for (u64 bits = 0; bits < (u64{1} << free_bits); ++bits) {
    const u64 a = bits << mirrored;
    std::array<Weight, 2> weights = fixed_weight;
    for (u32 i = 0; i < count; ++i) weights[(a >> i) & 1u] += hg.node_weight(out.nodes[i]);
    if (weights[0] <= max_weights[0] && weights[1] <= max_weights[1]) {
      out.assignments.push_back(a);
    }
  }
  if (out.assignments.size() < 2) {
    out.nodes.clear();
    out.assignments.clear();
  }
  return out;
}

bool entry_enabled(u32 mask, std::size_t position) {
  return !is_max_pin(kEntries[position]) && ((mask >> (12 - position)) & 1u) != 0;
}

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  const u32 k = ctx.initial_partitioning.k;
  if (k <= 1) return error(fmt::format("initial partitioning block count is invalid (k={})", k));
  const u32 mask = ctx.initial_partitioning.pool_mask;
  IpShared shared;
  IpHooks with = hooks;
  if (with.shared == nullptr) with.shared = &shared;

  std::vector<BlockId> best(hg.initial_num_nodes(), kUnassigned);
  Weight best_quality = std::numeric_limits<Weight>::max();
  double best_imbalance = std::numeric_limits<double>::max();
  bool executed = false;
  // Every entry's feasible result, when a caller wants more than the best.
  struct Found {
    Weight quality;
    double imbalance;
    std::vector<BlockId> blocks;
  };
  std::vector<Found> results;
  const bool collect = hooks.candidates != nullptr && hooks.candidates->wanted > 1;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (!entry_enabled(mask, i)) continue;
    // An abandoned step is thrown away, so any partition will do once one exists.
    if (best_quality != std::numeric_limits<Weight>::max() &&
        timing::passed(ctx.partition.abandon_at_ns)) {
      break;
    }
    executed = true;
    if (auto r = initial_partitioning::run_algorithm(kEntries[i], hg, ctx, with); !r) return r;
    const Weight quality = ip_quality(hg, ctx.partition.objective);
    const double imbalance = metrics::imbalance(hg, ctx.partition.perfect_part_weights,
                                                static_cast<u32>(ctx.partition.k));
    if (collect && imbalance <= ctx.partition.epsilon) {
      auto& blocks = results.emplace_back(quality, imbalance, std::vector<BlockId>{}).blocks;
      blocks.assign(hg.initial_num_nodes(), kUnassigned);
      for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
        if (hg.node_enabled(u)) blocks[u] = hg.part_id(u);
      }
    }
    if (accept_result(quality, imbalance, best_quality, best_imbalance, ctx.partition.epsilon)) {
      best_quality = quality;
      best_imbalance = imbalance;
      for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
        if (hg.node_enabled(u)) best[u] = hg.part_id(u);
      }
    }
  }
  if (!executed) {
    return error(
        fmt::format("no pool initial partitioner is enabled (pool_type = 0b{:013b}). The reference "
                    "implementation would silently keep a zero-initialised partition instead",
                    mask));
  }
  if (ctx.initial_partitioning.heavy_node_runs > 0.0 && k == 2) {
    auto r = run_heavy_placements(hg, ctx, with, best, best_quality, best_imbalance);
    if (!r) return r;
  }
  if (hooks.candidates) {
    auto& out = hooks.candidates->partitions;
    out.assign(1, best);
    std::stable_sort(results.begin(), results.end(), [](const Found& a, const Found& b) {
      return a.quality < b.quality || (a.quality == b.quality && a.imbalance < b.imbalance);
    });
    // With equal blocks and no fixed node, a bisection and its mirror image are the same start.
    const auto& max_weights = ctx.partition.max_part_weights;
    const bool mirrored = k == 2 && !hg.has_fixed_nodes() && max_weights.size() == 2 &&
                          max_weights[0] == max_weights[1];
    const auto same = [&](const std::vector<BlockId>& a, const std::vector<BlockId>& b) {
      if (a == b) return true;
      if (!mirrored) return false;
      for (NodeId u = 0; u < a.size(); ++u) {
        if (a[u] != kUnassigned && a[u] == b[u]) return false;
      }
      return true;
    };
    for (Found& r : results) {
      if (out.size() >= hooks.candidates->wanted) break;
      if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return same(o, r.blocks); })) {
        out.push_back(std::move(r.blocks));
      }
    }
  }
  hg.reset_partitioning();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u)) hg.set_node_part(u, best[u]);
  }
  return {};
}

}  // namespace pool

}  // namespace zarvel
