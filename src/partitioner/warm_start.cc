/*
 * Loads a starting partition from a file into the hypergraph, checks it, improves it by V-cycles
 * and falls back to it when the outcome is worse. The block vector returned by loading is the
 * reference that the balance check and the regression guard take as their input. Loading needs
 * only k, while the later steps read block weights from the context, so those must be derived in
 * between. A V-cycle works on a clone and copies just the final blocks back.
 */
#include "partitioner/warm_start.h"

#include <fmt/format.h>

#include <cstdio>

#include "coarsening/diffusion_rating.h"
#include "coarsening/embedding.h"
#include "initial_partitioning/pool.h"
#include "io/hypergraph_io.h"
#include "metrics.h"
#include "partitioner/multilevel.h"
#include "timing.h"
#include "util/diag.h"
#include "util/format.h"

namespace zarvel {

namespace {

// Overwrites the block of every node id, disabled ones included, so `blocks` needs an entry for
// each initial node.
void assign_blocks(Hypergraph& hg, const std::vector<u32>& blocks) {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    hg.set_node_part(u, static_cast<BlockId>(blocks[u]));
  }
}

// Initial partitioning on the coarsest level of a V-cycle, kept only when it is feasible and cuts
// less than the partition the level already carries (put back otherwise).
Result<void> rebisect_unless_worse(Hypergraph& coarse, const Context& ctx) {
  const auto& max = ctx.partition.max_part_weights;
  const u32 k = static_cast<u32>(max.size());
  // Judges whatever partition `coarse` carries at the moment of the call, hence its use both
  // before the reset and after the new attempt.
  const auto feasible = [&] {
    const auto weights = metrics::part_weights(coarse, k);
    for (u32 b = 0; b < k; ++b) {
      if (weights[b] > max[b]) return false;
    }
    return true;
  };
  const u32 n = coarse.initial_num_nodes();
  std::vector<BlockId> before(n);
  std::vector<i32> communities(n);
  for (NodeId u = 0; u < n; ++u) {
    before[u] = coarse.part_id(u);
    communities[u] = coarse.community(u);
  }
  const bool was_feasible = feasible();
  const Weight was_cut = metrics::hyperedge_cut(coarse);
  const IpHooks hooks{create_refiner, partition_multilevel};
  coarse.reset_partitioning();
  auto done = initial_partitioning::partition(coarse, ctx, hooks);
  // The saved communities go back on success and failure alike, before the outcome is looked at,
  // so the level leaves here with the communities it came with.
  for (NodeId u = 0; u < n; ++u) coarse.set_community(u, communities[u]);
  if (!done) {
    for (NodeId u = 0; u < n; ++u) coarse.set_node_part(u, before[u]);
    return done;
  }
  const Weight cut = metrics::hyperedge_cut(coarse);
  // An infeasible carried partition loses to a feasible new one whatever the cuts: a feasible 120
  // replaces an infeasible 90. If both are feasible, 90 against 90 keeps the carried one.
  const bool better = feasible() && (!was_feasible || cut < was_cut);
  if (diff_debug_enabled()) {
    diag("[rebisect] coarsest {} nodes: cut {} -> {}{}\n", coarse.current_num_nodes(), was_cut, cut,
         better ? "" : " (kept)");
  }
  if (!better) {
    for (NodeId u = 0; u < n; ++u) coarse.set_node_part(u, before[u]);
  }
  return {};
}

}  // namespace

Result<std::vector<u32>> load_warmstart_partition(Hypergraph& hg, Context& ctx) {
  const std::string& path = ctx.partition.input_partition_file;
  auto read = read_partition(path);
  if (!read) {
    return error(
        fmt::format("could not read the input partition `{}`: {}", path, read.error().message));
  }
  std::vector<u32>& input = *read;
  const u32 n = hg.initial_num_nodes();
  if (input.size() != n) {
    return error(fmt::format("input partition `{}` has {} entries but the hypergraph has {} nodes",
                             path, input.size(), n));
  }
  const u32 k = static_cast<u32>(ctx.partition.k);
  std::vector<u8> used(k, 0);
  for (NodeId u = 0; u < n; ++u) {
    if (input[u] >= k) {
      return error(
          fmt::format("input partition assigns node {} to block {}, but k = {}", u, input[u], k));
    }
    used[input[u]] = 1;
    // Refining keeps every fixed node where it is, so a wrong block could never be repaired.
    if (hg.is_fixed(u) && static_cast<BlockId>(input[u]) != hg.fixed_block(u)) {
      return error(
          fmt::format("input partition assigns node {} to block {}, but it is fixed to block {}", u,
                      input[u], hg.fixed_block(u)));
    }
  }
  for (u32 b = 0; b < k; ++b) {
    if (!used[b]) {
      return error(fmt::format("input partition block {} is empty (every block must be used)", b));
    }
  }
  // The context and the hypergraph change only from here on, after the last check, so a rejected
  // file leaves both as they were.
  ctx.preprocessing.use_sparsifier = false;
  ctx.partition.refine_input_partition = true;
  assign_blocks(hg, input);

  // The input report uses truncated perfect weights, unlike the final report.
  const std::vector<Weight> perfect(k, hg.total_weight() / static_cast<Weight>(k));
  const Weight cut = metrics::hyperedge_cut(hg);
  const double imbalance = metrics::imbalance(hg, perfect, k);
  emit_report(fmt::format("Quality of input partition: cut {}, imbalance {}\n", cut,
                          fmt_fixed(imbalance, 6)));
  return input;
}

Result<void> check_warmstart_balance(const Hypergraph& hg, const Context& ctx,
                                     const std::vector<u32>& input) {
  const auto& max = ctx.partition.max_part_weights;
  std::vector<Weight> weights(max.size(), 0);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    // Disabled nodes add no weight, and the index test keeps block ids beyond the limit vector
    // from writing past `weights`.
    if (hg.node_enabled(u) && input[u] < weights.size()) weights[input[u]] += hg.node_weight(u);
  }
  for (std::size_t b = 0; b < weights.size(); ++b) {
    if (weights[b] > max[b]) {
      return error(fmt::format("input partition block {} has weight {}, above the balance bound {}",
                               b, weights[b], max[b]));
    }
  }
  return {};
}

Result<void> run_vcycle(Hypergraph& hg, const Context& ctx, bool rebisect_coarsest) {
  const CoarseningAlgorithm c_type = ctx.coarsening.algorithm;
  if (c_type != CoarseningAlgorithm::ml_style && c_type != CoarseningAlgorithm::diffusion_rating) {
    return error(fmt::format(
        "coarsening algorithm `{}` is not implemented: it is not implemented in this system",
        to_string(c_type)));
  }
  // The coarsener gets a clone, so `hg` itself is first written in the last loop, and an error
  // return before that leaves its blocks unchanged.
  DiffusionRatingCoarsener coarsener(hg.clone(), ctx);
  auto coarsened = timing::timed(timing::Counter::COARSEN, [&] {
    return coarsener.coarsen(ctx.coarsening.contraction_limit);
  });
  if (!coarsened) return error(coarsened.error());
  if (rebisect_coarsest) {
    if (auto kept = rebisect_unless_worse(coarsener.hypergraph(), ctx); !kept) return kept;
  }
  // Created only after the optional rebisection, which may have changed the blocks the metrics are
  // taken from.
  Metrics metrics = Metrics::create(coarsener.hypergraph(), ctx.partition.perfect_part_weights,
                                    static_cast<u32>(ctx.partition.k));
  auto refiner = create_refiner(ctx);
  if (!refiner) return error(refiner.error());
  timing::timed(timing::Counter::UNCOARSEN,
                [&] { uncoarsen_with_refiner(coarsener, **refiner, ctx, metrics); });
  const Hypergraph& fine = coarsener.hypergraph();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, fine.part_id(u));
  return {};
}

void enforce_warmstart_no_regression(Hypergraph& hg, const Context& ctx,
                                     const std::vector<u32>& input) {
  std::vector<u32> vcycle(hg.initial_num_nodes());
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) vcycle[u] = static_cast<u32>(hg.part_id(u));
  const Weight vcycle_cut = metrics::hyperedge_cut(hg);
  const auto& max = ctx.partition.max_part_weights;
  const auto weights = metrics::part_weights(hg, static_cast<u32>(max.size()));
  bool feasible = true;
  for (std::size_t b = 0; b < max.size(); ++b) feasible = feasible && weights[b] <= max[b];

  // The input has to be applied to `hg` to have its cut measured, which is why the V-cycle's
  // blocks, cut and weights were all taken beforehand.
  assign_blocks(hg, input);
  const Weight input_cut = metrics::hyperedge_cut(hg);
  // Ties go to the V-cycle: 100 against 100 keeps it, while an infeasible result with cut 80
  // against an input of 100 is still dropped.
  if (input_cut < vcycle_cut || !feasible) {
    diag(
        "warm-start V-cycle regression: final cut {} (feasible={}) vs input cut {}; "
        "reverting to the input partition\n",
        vcycle_cut, feasible, input_cut);
    // Nothing to put back: `hg` already carries the input blocks from the measurement above.
    return;
  }
  assign_blocks(hg, vcycle);
}

}  // namespace zarvel
