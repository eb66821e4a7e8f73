// Initial-partitioning context, entry dispatch and the pool; see pool.h.
#include "initial_partitioning/pool.h"

#include <cmath>
#include <limits>

#include "initial_partitioning/bfs.h"
#include "initial_partitioning/bin_packing.h"
#include "initial_partitioning/greedy_hhg.h"
#include "initial_partitioning/lp_ip.h"
#include "initial_partitioning/random_ip.h"
#include "metrics.h"
#include "util/parse.h"

namespace zarvel {

namespace {

bool is_max_pin(InitialPartitionerAlgorithm a) {
  using A = InitialPartitionerAlgorithm;
  return a == A::greedy_sequential_maxpin || a == A::greedy_global_maxpin ||
         a == A::greedy_round_maxpin;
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
  return run_algorithm(ip_ctx->initial_partitioning.algorithm, hg, *ip_ctx, hooks);
}

}  // namespace initial_partitioning

namespace pool {

bool entry_enabled(u32 mask, std::size_t position) {
  return !is_max_pin(kEntries[position]) && ((mask >> (12 - position)) & 1u) != 0;
}

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  const u32 k = ctx.initial_partitioning.k;
  if (k <= 1) return error(fmt::format("initial partitioning block count is invalid (k={})", k));
  const u32 mask = ctx.initial_partitioning.pool_mask;

  std::vector<BlockId> best(hg.initial_num_nodes(), kUnassigned);
  Weight best_quality = std::numeric_limits<Weight>::max();
  double best_imbalance = std::numeric_limits<double>::max();
  bool executed = false;
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    if (!entry_enabled(mask, i)) continue;
    executed = true;
    if (auto r = initial_partitioning::run_algorithm(kEntries[i], hg, ctx, hooks); !r) return r;
    const Weight quality = ip_quality(hg, ctx.partition.objective);
    const double imbalance = metrics::imbalance(hg, ctx.partition.perfect_part_weights,
                                                static_cast<u32>(ctx.partition.k));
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
  hg.reset_partitioning();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u)) hg.set_node_part(u, best[u]);
  }
  return {};
}

}  // namespace pool

}  // namespace zarvel
