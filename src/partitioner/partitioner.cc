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

// Nodes partitioned apart from the hypergraph that fill the blocks afterwards: their weight, and
// the part of it fixed to each block.
struct Outside {
  Weight weight = 0;
  std::vector<Weight> fixed;
};

Result<void> bisect_whole(Hypergraph& hg, Context& ctx, const Outside& outside) {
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
  // The bounds are those of the whole input less what is fixed outside, while the coarsening
  // limits follow the weight that is coarsened.
  if (outside.weight > 0) {
    ctx.setup_part_weights(saturating_add(hg.total_weight(), outside.weight));
    auto& perfect = ctx.partition.perfect_part_weights;
    for (std::size_t b = 0; b < perfect.size(); ++b) {
      ctx.partition.max_part_weights[b] -= outside.fixed[b];
      perfect[b] = std::max<Weight>(1, perfect[b] - outside.fixed[b]);
    }
  }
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

// Nodes without a net of two or more pins. No block they are put in changes the cut, yet left in
// the hypergraph they cost contractions, embedding rows and initial-partitioning work each; an
// input of isolated nodes only would be all cost.
std::vector<NodeId> loose_nodes(const Hypergraph& hg) {
  std::vector<NodeId> loose;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    const auto nets = hg.incident_nets(u);
    if (std::ranges::all_of(nets, [&](NetId e) { return hg.edge_size(e) == 1; })) {
      loose.push_back(u);
    }
  }
  return loose;
}

// The hypergraph without the loose nodes and their single-pin nets, in the same order.
Hypergraph without_loose(const Hypergraph& hg, std::span<const NodeId> loose) {
  std::vector<NodeId> new_id(hg.initial_num_nodes(), 0);
  for (NodeId u : loose) new_id[u] = kInvalidId;
  std::vector<Weight> node_weights;
  std::vector<BlockId> fixed;
  u32 n = 0;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (new_id[u] == kInvalidId) continue;
    new_id[u] = n++;
    node_weights.push_back(hg.node_weight(u));
    fixed.push_back(hg.fixed_block(u));
  }
  std::vector<std::vector<NodeId>> pins;
  std::vector<Weight> edge_weights;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (hg.edge_size(e) < 2) continue;
    auto& list = pins.emplace_back();
    list.reserve(hg.edge_size(e));
    for (NodeId v : hg.pins(e)) list.push_back(new_id[v]);
    edge_weights.push_back(hg.edge_weight(e));
  }
  const auto m = static_cast<u32>(pins.size());
  Hypergraph core = Hypergraph::from_arrays(n, m, std::move(pins), edge_weights, node_weights,
                                            static_cast<u32>(hg.k()));
  if (hg.has_fixed_nodes()) core.set_fixed_blocks(fixed);
  return core;
}

// Puts the loose nodes into the blocks of a partitioned rest: fixed ones into their blocks, the
// others heaviest first into the block with the most room; false when one does not fit.
bool pack_loose(Hypergraph& hg, std::vector<NodeId>& loose, const std::vector<Weight>& max) {
  for (NodeId u : loose) {
    if (hg.is_fixed(u)) hg.set_node_part(u, hg.fixed_block(u));
  }
  std::erase_if(loose, [&](NodeId u) { return hg.is_fixed(u); });
  if (loose.empty()) return true;
  const bool uniform = std::ranges::all_of(
      loose, [&](NodeId u) { return hg.node_weight(u) == hg.node_weight(loose.front()); });
  if (!uniform) {
    std::ranges::stable_sort(loose, std::greater<>{}, [&](NodeId u) { return hg.node_weight(u); });
  }
  std::vector<Weight> room(max.size());
  for (std::size_t b = 0; b < max.size(); ++b) room[b] = max[b] - hg.part_weights().at(b);
  for (NodeId u : loose) {
    const auto b = static_cast<BlockId>(std::ranges::max_element(room) - room.begin());
    room[static_cast<u32>(b)] -= hg.node_weight(u);
    hg.set_node_part(u, b);
  }
  return std::ranges::all_of(room, [](Weight r) { return r >= 0; });
}

// A bisection of the input whose loose nodes are set aside and packed around the partitioned
// rest; the whole input as before when they do not fit.
Result<void> bisect_around_loose(Hypergraph& hg, Context& ctx, std::vector<NodeId> loose) {
  // What depends on the whole input is settled on it.
  resolve_hybrid_edge_weight(hg, ctx);
  setup_context_limits(ctx, hg.total_weight());
  if (auto fixed = check_fixed_weights(hg, ctx); !fixed) return error(fixed.error());
  Outside outside{0, std::vector<Weight>(ctx.partition.max_part_weights.size(), 0)};
  for (NodeId u : loose) {
    outside.weight += hg.node_weight(u);
    if (hg.is_fixed(u)) outside.fixed.at(static_cast<u32>(hg.fixed_block(u))) += hg.node_weight(u);
  }
  Hypergraph core = without_loose(hg, loose);
  Context core_ctx = ctx.clone();
  if (core.initial_num_nodes() > 0) {
    if (auto done = bisect_whole(core, core_ctx, outside); !done) return error(done.error());
  }
  u32 next = 0;
  for (NodeId u = 0, i = 0; u < hg.initial_num_nodes(); ++u) {
    if (i < loose.size() && loose[i] == u) {
      ++i;
      continue;
    }
    hg.set_node_part(u, core.part_id(next++));
  }
  core = Hypergraph();
  if (!pack_loose(hg, loose, ctx.partition.max_part_weights)) {
    // Heavy loose nodes that no longer fit beside the rest: partition everything together.
    hg.reset_partitioning();
    return bisect_whole(hg, ctx, {});
  }
  // The caller reads the bounds of the whole input.
  ctx = std::move(core_ctx);
  setup_context_limits(ctx, hg.total_weight());
  return {};
}

}  // namespace

Result<void> bisect(Hypergraph& hg, Context& ctx) { return bisect_whole(hg, ctx, {}); }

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
    std::vector<NodeId> loose;
    if (ctx.partition.input_partition_file.empty()) loose = loose_nodes(hg);
    auto done = loose.empty() ? bisect(hg, ctx) : bisect_around_loose(hg, ctx, std::move(loose));
    if (!done) return error(done.error());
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
