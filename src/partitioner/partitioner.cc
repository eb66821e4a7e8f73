#include "partitioner/partitioner.h"

#include <fmt/format.h>

#include <algorithm>

#include "coarsening/embedding.h"
#include "metrics.h"
#include "partitioner/multilevel.h"
#include "partitioner/quality.h"
#include "partitioner/recursive.h"
#include "partitioner/validation.h"
#include "partitioner/warm_start.h"
#include "preprocessing/large_he_remover.h"
#include "preprocessing/louvain.h"
#include "preprocessing/min_hash_sparsifier.h"
#include "timing.h"
#include "util/diag.h"

namespace zarvel {

namespace {

// Truncation with saturation into the signed 32-bit threshold.
i32 large_net_threshold(const Context& ctx, u32 num_nodes) {
  const double by_factor = ctx.partition.max_net_removal_factor * static_cast<double>(num_nodes);
  const double t =
      std::max(by_factor, static_cast<double>(ctx.partition.smallest_max_net_threshold));
  if (!(t < 2147483647.0)) return 2147483647;
  if (t <= -2147483648.0) return -2147483647 - 1;
  return static_cast<i32>(t);
}

// Replaces the hybrid community edge-weight policy by a concrete one from the input's density.
void resolve_hybrid_edge_weight(const Hypergraph& hg, Context& ctx) {
  auto& pre = ctx.preprocessing;
  if (!pre.detect_communities || pre.louvain_edge_weight != LouvainEdgeWeight::hybrid) return;
  const double density =
      static_cast<double>(hg.initial_num_edges()) / static_cast<double>(hg.initial_num_nodes());
  if (density < 0.75) {
    pre.louvain_edge_weight = LouvainEdgeWeight::degree;
    return;
  }
  bool has_large = false;
  for (NetId e = 0; e < hg.initial_num_edges() && !has_large; ++e) {
    has_large = hg.edge_enabled(e) && hg.edge_size(e) > pre.large_he_threshold;
  }
  pre.louvain_edge_weight =
      density < 2.0 && has_large ? LouvainEdgeWeight::non_uniform : LouvainEdgeWeight::uniform;
}

// Nodes fixed to one block that alone outweigh its bound leave no feasible partition.
Result<void> check_fixed_weights(const Hypergraph& hg, const Context& ctx) {
  if (!hg.has_fixed_nodes()) return {};
  const auto& max = ctx.partition.max_part_weights;
  std::vector<Weight> fixed(max.size(), 0);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    const BlockId b = hg.fixed_block(u);
    if (b != kUnassigned && static_cast<u32>(b) < fixed.size()) {
      fixed[static_cast<u32>(b)] = saturating_add(fixed[static_cast<u32>(b)], hg.node_weight(u));
    }
  }
  for (std::size_t b = 0; b < max.size(); ++b) {
    if (fixed[b] > max[b]) {
      return error(fmt::format(
          "the nodes fixed to block {} weigh {}, above the balance bound {} of the block", b,
          fixed[b], max[b]));
    }
  }
  return {};
}

}  // namespace

Result<void> bisect(Hypergraph& hg, Context& ctx) {
  std::vector<u32> input_partition;
  const bool warm_start = !ctx.partition.input_partition_file.empty();
  if (warm_start) {
    auto loaded = load_warmstart_partition(hg, ctx);
    if (!loaded) return error(loaded.error());
    input_partition = std::move(*loaded);
  }

  // The search compares and recombines partitions of the input itself, never of a sparsified copy.
  const bool search_mode = ctx.partition_evolutionary;
  // The sparsifier merges nodes without regard to fixed blocks.
  const bool sparsify = !search_mode && !hg.has_fixed_nodes() && ctx.preprocessing.use_sparsifier &&
                        should_activate(hg, ctx.preprocessing);
  resolve_hybrid_edge_weight(hg, ctx);
  setup_context_limits(ctx, hg.total_weight());
  ctx.partition.large_net_threshold = large_net_threshold(ctx, hg.initial_num_nodes());
  if (auto fixed = check_fixed_weights(hg, ctx); !fixed) return error(fixed.error());

  if (warm_start) {
    if (auto b = check_warmstart_balance(hg, ctx, input_partition); !b) return error(b.error());
  }

  const u32 large_net_limit = static_cast<u32>(std::max(ctx.partition.large_net_threshold, 0));
  const u32 vcycles = ctx.partition.vcycles == kUnsetU32 ? 0 : ctx.partition.vcycles;
  const bool compares = vcycles > 0 || search_mode;
  const SetAsideNets aside = compares ? SetAsideNets(hg, large_net_limit) : SetAsideNets();
  LargeHyperedgeRemover remover;
  remover.remove_large_hyperedges(hg, large_net_limit);

  // In recursive mode the multilevel cycle detects communities itself.
  const bool detect = ctx.partition.mode != Mode::recursive && ctx.preprocessing.detect_communities;
  const auto detect_on = [&](Hypergraph& target) -> Result<void> {
    if (!detect) return {};
    auto found =
        timing::timed(timing::Counter::PREPROCESS, [&] { return detect_communities(target, ctx); });
    if (!found) return error(found.error());
    if (diff_debug_enabled()) {
      diag("[communities] count={} modularity={:.4f}\n", found->num_communities, found->modularity);
    }
    return {};
  };
  if (sparsify) {
    MinHashSparsifier sparsifier;
    Hypergraph sparse = timing::timed(
        timing::Counter::SPARSIFY, [&] { return sparsifier.build_sparsified_hypergraph(hg, ctx); });
    if (auto d = detect_on(sparse); !d) return error(d.error());
    if (auto done = partition_multilevel_in_place(sparse, ctx); !done) return error(done.error());
    timing::timed(timing::Counter::SPARSIFY, [&] {
      hg.reset_partitioning();
      sparsifier.apply_partition(sparse, hg);
    });
  } else {
    if (auto d = detect_on(hg); !d) return error(d.error());
    // The input is not needed untouched: partitioning it in place saves a whole copy.
    Result<void> done;
    if (search_mode) {
      done = search(hg, ctx, aside, timing::run_start_ns());
    } else if (!warm_start) {
      done = partition_multilevel_in_place(hg, ctx);
    }
    if (!done) return error(done.error());
  }
  if (!search_mode) {
    if (auto improved = improve_by_vcycles(hg, ctx, aside, vcycles); !improved)
      return error(improved.error());
  }

  remover.restore_large_hyperedges(hg);
  if (warm_start) enforce_warmstart_no_regression(hg, ctx, input_partition);
  for (NodeId u = 0; u < hg.initial_num_nodes() && hg.has_fixed_nodes(); ++u) {
    ZARVEL_CHECK(!hg.is_fixed(u) || hg.part_id(u) == hg.fixed_block(u),
                 "partition: node {} fixed to block {} ended in block {}", u, hg.fixed_block(u),
                 hg.part_id(u));
  }
  return {};
}

Result<PartitionResult> partition(Hypergraph& hg, Context& ctx) {
  if (auto v = validate(ctx); !v) return error(v.error());
  const auto k = static_cast<u32>(ctx.partition.k);
  if (k > 2 && k > hg.initial_num_nodes())
    return error(fmt::format(
        "k={} blocks are more than the {} hypernodes of the hypergraph; k may be at most the "
        "number of hypernodes",
        k, hg.initial_num_nodes()));

  PartitionResult result;
  const auto& perfect = ctx.partition.perfect_part_weights;
  if (k > 2) {
    ctx.setup_part_weights(hg.total_weight());
    if (auto fixed = check_fixed_weights(hg, ctx); !fixed) return error(fixed.error());
    auto blocks = partition_recursive(hg, ctx);
    if (!blocks) return error(blocks.error());
    result.partition = std::move(*blocks);
    const Metrics m = metrics::of_blocks(hg, result.partition, perfect);
    result.cut = m.cut;
    result.km1 = m.km1;
    result.imbalance = m.imbalance;
  } else {
    if (auto done = bisect(hg, ctx); !done) return error(done.error());
    result.partition.resize(hg.initial_num_nodes());
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      result.partition[u] = static_cast<u32>(hg.part_id(u));
    }
    result.cut = metrics::hyperedge_cut(hg);
    result.km1 = metrics::km1(hg);
    result.imbalance = metrics::imbalance(hg, perfect, static_cast<u32>(perfect.size()));
  }
  timing::print_stage_summary();
  return result;
}

}  // namespace zarvel
