#include "partitioner/multilevel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "coarsening/diffusion_rating.h"
#include "coarsening/embedding.h"
#include "initial_partitioning/pool.h"
#include "metrics.h"
#include "preprocessing/louvain.h"
#include "refinement/flow/refiner.h"
#include "refinement/two_way_fm.h"
#include "timing.h"
#include "util/diag.h"

namespace zarvel {

namespace {

// Bisection context of recursive mode: the weights of the two halves of a k-way split.
Context bisection_context(const Context& ctx, Weight total) {
  Context c = ctx.clone();
  if (const auto& target = ctx.partition.bisection_target) {
    c.partition.k = 2;
    c.initial_partitioning.block_multiplicities = {target->blocks[0], target->blocks[1]};
    c.partition.perfect_part_weights.assign(target->perfect.begin(), target->perfect.end());
    c.partition.max_part_weights.assign(target->max.begin(), target->max.end());
    c.coarsening.contraction_limit = 2 * ctx.coarsening.t;
    c.coarsening.node_weight_fraction =
        ctx.coarsening.s / static_cast<double>(c.coarsening.contraction_limit);
    c.coarsening.max_allowed_node_weight = static_cast<Weight>(
        std::ceil(static_cast<double>(total) * c.coarsening.node_weight_fraction));
    c.partition.block_range_low = 0;
    c.partition.block_range_high = target->blocks[0] + target->blocks[1] - 1;
    return c;
  }
  const i64 k = ctx.partition.k;
  const i64 k0 = k / 2;
  const i64 k1 = k - k0;
  const double w = static_cast<double>(total);
  c.partition.k = 2;
  c.initial_partitioning.block_multiplicities = {static_cast<u32>(k0), static_cast<u32>(k1)};
  double eps = 0.0;
  if (total > 0) {
    eps =
        std::ceil(w / static_cast<double>(k)) / std::ceil(w * 0.5) * (1.0 + ctx.partition.epsilon) -
        1.0;
    eps = std::clamp(eps, 0.0, 0.99);
  }
  c.partition.epsilon = eps;
  c.partition.perfect_part_weights = {
      static_cast<Weight>(std::ceil(w * static_cast<double>(k0) / static_cast<double>(k))),
      static_cast<Weight>(std::ceil(w * static_cast<double>(k1) / static_cast<double>(k)))};
  c.partition.max_part_weights.clear();
  for (Weight p : c.partition.perfect_part_weights) {
    c.partition.max_part_weights.push_back(
        static_cast<Weight>(std::floor((1.0 + eps) * static_cast<double>(p))));
  }
  c.coarsening.contraction_limit = 2 * ctx.coarsening.t;
  c.coarsening.node_weight_fraction =
      ctx.coarsening.s / static_cast<double>(c.coarsening.contraction_limit);
  c.coarsening.max_allowed_node_weight =
      static_cast<Weight>(std::ceil(w * c.coarsening.node_weight_fraction));
  c.partition.block_range_low = 0;
  c.partition.block_range_high = static_cast<u32>(k - 1);
  return c;
}

}  // namespace

Result<std::unique_ptr<Refiner>> create_refiner(const Context& ctx) {
  const RefinementAlgorithm algo = ctx.refinement.algorithm;
  switch (algo) {
    case RefinementAlgorithm::twoway_fm:
      return std::make_unique<TwoWayFmRefiner>(TwoWayFmRefiner::with_salt(ctx, 0));
    case RefinementAlgorithm::do_nothing:
      return std::make_unique<NullRefiner>();
    case RefinementAlgorithm::kway_fm:
    case RefinementAlgorithm::kway_fm_km1:
      return error(fmt::format(
          "refinement algorithm `{}` is not implemented: only 2-way FM is available; use "
          "`twoway_fm` or a hyperflow-cutter variant (for example `twoway_fm_hyperflow_cutter`)",
          to_string(algo)));
    case RefinementAlgorithm::UNDEFINED:
      return error(fmt::format(
          "refinement algorithm `{}` is not implemented: it is not implemented in this system",
          to_string(algo)));
    case RefinementAlgorithm::twoway_fm_hyperflow_cutter:
    case RefinementAlgorithm::kway_fm_hyperflow_cutter:
    case RefinementAlgorithm::kway_fm_hyperflow_cutter_km1:
      return std::make_unique<FmFlowRefiner>(ctx, false);
    case RefinementAlgorithm::twoway_hyperflow_cutter:
      return std::make_unique<FlowOnlyRefiner>(ctx, false);
    case RefinementAlgorithm::kway_hyperflow_cutter:
      return std::make_unique<FlowOnlyRefiner>(ctx, true);
  }
  return error("unknown refinement algorithm");
}

namespace {

// Undoes contractions, refining after each, until the hypergraph has `until_nodes` nodes or
// none is left to undo; the refiner must be initialized.
void uncoarsen_until(DiffusionRatingCoarsener& coarsener, Refiner& refiner, const Context& ctx,
                     Metrics& metrics, u32 until_nodes) {
  const u64 start = timing::now_ns();
  Hypergraph& hg = coarsener.hypergraph();
  const auto& max_weights = ctx.partition.max_part_weights;
  const i32 runs = ctx.refinement.runs;
  const u64 abandon_at = ctx.partition.abandon_at_ns;
  u32 until_clock = 0;
  while (hg.current_num_nodes() < until_nodes) {
    const auto pair = coarsener.uncontract_next();
    if (!pair) break;
    if (abandon_at != 0 && ++until_clock == 64) {
      until_clock = 0;
      if (timing::passed(abandon_at)) {
        // The result will be discarded, or must come now: bring the nodes back without refining,
        // which keeps the block weights of the coarser level and so its balance.
        while (coarsener.uncontract_next()) {
        }
        break;
      }
    }
    const auto [rep, partner] = *pair;
    refiner.after_uncontract(hg, coarsener.last_uncontracted());
    const Weight allowance = coarsener.current_level_weight();
    const std::array<Weight, 2> limits{saturating_add(max_weights.at(0), allowance),
                                       saturating_add(max_weights.at(1), allowance)};
    const std::array<NodeId, 2> nodes{rep, partner};
    bool improved = refiner.refine(hg, nodes, limits, metrics);
    if (runs >= 2 && improved) {
      for (i32 call = 1; call < runs && improved; ++call) {
        improved = refiner.refine(hg, nodes, limits, metrics);
      }
    }
  }
  coarsener.add_uncoarsen_ms(static_cast<double>(timing::now_ns() - start) / 1e6);
}

// Whether the free hierarchy may still change the result, judged by the restricted run alone:
// "c-second-hierarchy-gate" g runs it only when the restricted run's coarsest objective is below
// g times its final one (0: always).
bool free_hierarchy_worth(const Context& ctx, Weight coarsest, Weight final_objective) {
  const f64 gate = ctx.coarsening.second_hierarchy_gate;
  return gate <= 0.0 || static_cast<f64>(coarsest) < gate * static_cast<f64>(final_objective);
}

// Every node's block, so that a finished hierarchy can be let go and its result kept.
std::vector<BlockId> blocks_of(const Hypergraph& hg) {
  std::vector<BlockId> blocks(hg.initial_num_nodes());
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) blocks[u] = hg.part_id(u);
  return blocks;
}

void assign_blocks(Hypergraph& hg, const std::vector<BlockId>& blocks) {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, blocks[u]);
}

Weight objective_of(const Hypergraph& hg, const Context& ctx, Metrics& metrics) {
  if (ctx.partition.objective != Objective::km1) return metrics.cut;
  if (ctx.partition.mode == Mode::recursive) metrics.km1 = metrics::km1(hg);
  return metrics.km1;
}

}  // namespace

bool uncoarsen_with_refiner(DiffusionRatingCoarsener& coarsener, Refiner& refiner,
                            const Context& ctx, Metrics& metrics) {
  const Weight on_entry = ctx.partition.objective == Objective::km1 ? metrics.km1 : metrics.cut;
  refiner.initialize(coarsener.hypergraph());
  uncoarsen_until(coarsener, refiner, ctx, metrics, std::numeric_limits<u32>::max());
  const bool better = objective_of(coarsener.hypergraph(), ctx, metrics) < on_entry;
  coarsener.print_final_timers();
  return better;
}

namespace {

// The cycle on `hg`, coarsening either a copy of it or, when `in_place`, the hypergraph itself:
// contraction and uncontraction bring back every node, net, pin and weight, so only the order of
// pins and incidences can differ afterwards, and nothing downstream depends on that order.
Result<void> run_multilevel(Hypergraph& hg, const Context& ctx, bool in_place) {
  Context call;
  switch (ctx.partition.mode) {
    case Mode::recursive:
      call = bisection_context(ctx, hg.total_weight());
      if (ctx.preprocessing.detect_communities && hg.initial_num_nodes() > 0) {
        if (auto found = detect_communities(hg, ctx); !found) return error(found.error());
      }
      break;
    case Mode::direct:
      call = ctx.clone();
      break;
    default:
      return error("partitioning mode is undefined (`-m/--mode`)");
  }

  timing::DepthGuard depth_guard;
  const bool top = depth_guard.depth() <= 1;

  const CoarseningAlgorithm c_type = call.coarsening.algorithm;
  if (c_type != CoarseningAlgorithm::ml_style && c_type != CoarseningAlgorithm::diffusion_rating) {
    return error(fmt::format(
        "coarsening algorithm `{}` is not implemented: it is not implemented in this system",
        to_string(c_type)));
  }
  const bool second = top && call.coarsening.second_hierarchy;
  // Initial partitioning overwrites the communities of the hypergraph it bisects; an in-place
  // run keeps the caller's (none at all, -1 everywhere, needs no copy).
  std::vector<i32> communities;
  if (in_place) {
    for (NodeId u = 0; u < hg.initial_num_nodes() && communities.empty(); ++u) {
      if (hg.community(u) != -1) communities.resize(hg.initial_num_nodes());
    }
    for (NodeId u = 0; u < communities.size(); ++u) communities[u] = hg.community(u);
  }
  const auto restore_communities = [&] {
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      hg.set_community(u, communities.empty() ? -1 : communities[u]);
    }
  };
  // The second hierarchy ignores the communities: where they cut through the natural split,
  // the restricted hierarchy cannot recover it, while the free one can.
  Context free_call;
  std::optional<DiffusionRatingCoarsener> alternative;
  if (second) {
    free_call = call.clone();
    free_call.coarsening.community_policy = 1;
    // It only has to win where the communities mislead, so it may spend less on its pool and
    // its local search than the first.
    if (const u32 runs = call.coarsening.second_hierarchy_ip_runs; runs > 0) {
      free_call.initial_partitioning.runs = runs;
    }
    if (const u32 moves = call.coarsening.second_hierarchy_fm_stop_i; moves > 0) {
      free_call.refinement.fm_stop_i = moves;
    }
    if (const u32 moves = call.coarsening.second_hierarchy_fm_stop_fine_i; moves > 0) {
      free_call.refinement.fm_stop_fine_i = moves;
    }
  }
  // Compared at the very end, the two hierarchies never need each other's state: they run one
  // after the other, so the peak holds one hierarchy, not both. Both coarsen the hypergraph with
  // its pins in their original order (a round trip through the hierarchy permutes them, and the
  // order decides ties in the ratings): an in-place run saves the order and puts it back. The
  // free one goes first, while the saved order is needed anyway; with a gate or abandonment,
  // the restricted one goes first, so that what its run shows can decide whether the free one
  // is worth its cost or how far it may trail, and the saved order is held through the
  // restricted run as well (ibm10 45.5 -> 47.8 MB).
  const f64 compare_at = std::clamp(call.coarsening.second_hierarchy_compare, 0.0, 1.0);
  const bool one_after_other = second && compare_at >= 1.0;
  const f64 abandon_margin = call.coarsening.second_hierarchy_abandon;
  const f64 branch_share = std::min(call.coarsening.second_hierarchy_branch, 1.0);
  // Combined, the two hierarchies share everything above the branch level: the restricted run
  // climbs to there, the free one coarsens on from its level and climbs back, and only their
  // recombination climbs on, so the fine levels are refined once.
  const bool combine =
      one_after_other && branch_share > 0.0 && call.coarsening.second_hierarchy_combine;
  const bool gated =
      !combine && one_after_other &&
      (call.coarsening.second_hierarchy_gate > 0.0 || abandon_margin > 0.0 || branch_share > 0.0);
  // The free hierarchy may branch off the restricted one: the restricted run's first
  // contractions, down to `branch_nodes`, are replayed before it coarsens without communities.
  // The finer levels hold small clusters that rarely straddle a community border, so the free
  // one keeps its reach where the communities mislead and saves most of its rating work.
  std::vector<std::pair<NodeId, NodeId>> shared_contractions;
  const u32 start_nodes = hg.current_num_nodes();
  const u32 branch_nodes =
      (gated || combine) && branch_share > 0.0
          ? static_cast<u32>(std::ceil(branch_share * static_cast<f64>(start_nodes)))
          : 0;
  if (second && !one_after_other) alternative.emplace(hg.clone(), free_call);
  // In place and unpartitioned, the free hierarchy coarsens the caller's hypergraph as well. A
  // partitioned input (blocks that coarsening respects) gives the free one a copy instead, taken
  // before the restricted run changes its blocks.
  const bool free_in_place =
      one_after_other && !combine && in_place &&
      std::ranges::all_of(std::views::iota(NodeId{0}, hg.initial_num_nodes()),
                          [&](NodeId u) { return hg.part_id(u) == kUnassigned; });
  std::optional<Hypergraph::ListOrder> input_order;
  if (free_in_place) input_order = hg.list_order();
  std::optional<Hypergraph> free_input;
  if (gated && in_place && !free_in_place) free_input = hg.clone();
  // An abandoned step ends with its nodes back and its blocks unspecified; a run that must
  // deliver goes on, skipping only refinement.
  const bool deliver = call.partition.deliver_when_abandoned;

  IpHooks hooks{create_refiner, partition_multilevel};
  IpCandidates candidates{top ? std::max<u32>(1, call.initial_partitioning.candidates) : 1, {}};
  if (candidates.wanted > 1) hooks.candidates = &candidates;
  // The objective right after initial partitioning, of the hierarchy that started last.
  Weight coarsest_objective = 0;
  // Coarsens and bisects the coarsest level of one hierarchy.
  const auto start = [&](DiffusionRatingCoarsener& c, const Context& cc) -> Result<void> {
    candidates.partitions.clear();
    if (top && diff_debug_enabled()) {
      diag("[hierarchies] coarsening starts t={:.1f}ms\n",
           static_cast<f64>(timing::now_ns()) / 1e6);
    }
    auto coarsened = timing::timed(top ? timing::Counter::COARSEN : timing::Counter::IP_COARSEN,
                                   [&] { return c.coarsen(cc.coarsening.contraction_limit); });
    if (!coarsened) return coarsened;
    c.release_coarsening_state();
    if (!deliver && timing::passed(cc.partition.abandon_at_ns)) return {};
    auto initial = timing::timed(top ? timing::Counter::IP_POOL : timing::Counter::IP_INIT, [&] {
      return initial_partitioning::partition(c.hypergraph(), cc, hooks);
    });
    if (initial && top) {
      coarsest_objective = cc.partition.objective == Objective::km1
                               ? metrics::km1(c.hypergraph())
                               : metrics::hyperedge_cut(c.hypergraph());
    }
    if (initial && top && diff_debug_enabled()) {
      // Fixed nodes that coarsening could not merge crowd the coarsest level; the count shows
      // how many of its nodes were left to choose.
      const Hypergraph& coarsest = c.hypergraph();
      u32 fixed = 0;
      for (NodeId u : coarsest.nodes()) fixed += coarsest.is_fixed(u) ? 1 : 0;
      diag("[coarsest] nodes={} fixed={} cut={} t={:.1f}ms\n", coarsest.current_num_nodes(), fixed,
           metrics::hyperedge_cut(coarsest), static_cast<f64>(timing::now_ns()) / 1e6);
    }
    return initial;
  };
  // One hierarchy on its way back up: its refiner and running metrics.
  struct Ascent {
    DiffusionRatingCoarsener* coarsener;
    const Context* ctx;
    std::unique_ptr<Refiner> refiner;
    Metrics metrics;
  };
  const auto ascent = [&](DiffusionRatingCoarsener& c, const Context& cc) -> Result<Ascent> {
    auto refiner = create_refiner(cc);
    if (!refiner) return error(refiner.error());
    Ascent a{&c, &cc, std::move(*refiner),
             Metrics::create(c.hypergraph(), cc.partition.perfect_part_weights,
                             static_cast<u32>(cc.partition.perfect_part_weights.size()))};
    a.refiner->initialize(c.hypergraph());
    return a;
  };
  const auto climb = [&](Ascent& a, u32 until_nodes) {
    timing::timed(top ? timing::Counter::UNCOARSEN : timing::Counter::IP_UNCOARSEN, [&] {
      uncoarsen_until(*a.coarsener, *a.refiner, *a.ctx, a.metrics, until_nodes);
    });
  };

  // Copies of a hierarchy that carry the other pool candidates; the loser's copy is dropped.
  std::vector<std::unique_ptr<DiffusionRatingCoarsener>> forks;
  const auto keep_only = [&](const DiffusionRatingCoarsener* kept) {
    std::erase_if(forks, [&](const auto& f) { return f.get() != kept; });
  };
  // Uncoarsens every pool candidate of hierarchy `c` until the level holds "i-candidates-climb"
  // times the coarsest node count, each on its own copy, and goes on with the smallest cut
  // there (ties: the pool's order). The pool's choice climbs on `c` itself.
  const auto select = [&](DiffusionRatingCoarsener& c, const Context& cc) -> Result<Ascent> {
    std::vector<std::vector<BlockId>> others;
    for (std::size_t i = 1; i < candidates.partitions.size(); ++i) {
      others.push_back(std::move(candidates.partitions[i]));
    }
    candidates.partitions.clear();
    std::optional<DiffusionRatingCoarsener> pristine;
    if (!others.empty()) pristine.emplace(c.fork());
    auto first = ascent(c, cc);
    if (!first || others.empty()) return first;
    const Hypergraph& coarsest = c.hypergraph();
    const u32 from = coarsest.current_num_nodes();
    const u32 until = static_cast<u32>(
        std::clamp(std::ceil(cc.initial_partitioning.candidates_climb * static_cast<f64>(from)),
                   static_cast<f64>(from), static_cast<f64>(coarsest.initial_num_nodes())));
    const bool debug = diff_debug_enabled();
    // With diagnostics on, the climb stops at every doubling to show how the order evolves.
    const auto climb_to = [&](Ascent& a, std::size_t index) {
      for (u32 step = debug ? std::min(until, 2 * from) : until;;
           step = std::min(until, 2 * step)) {
        climb(a, step);
        if (debug) {
          diag("[candidate] {} nodes={} cut={}\n", index,
               a.coarsener->hypergraph().current_num_nodes(),
               objective_of(a.coarsener->hypergraph(), cc, a.metrics));
        }
        if (step >= until) break;
      }
      return objective_of(a.coarsener->hypergraph(), cc, a.metrics);
    };
    Ascent best = std::move(*first);
    Weight best_cut = climb_to(best, 0);
    std::unique_ptr<DiffusionRatingCoarsener> best_copy;
    for (std::size_t i = 0; i < others.size(); ++i) {
      auto copy = std::make_unique<DiffusionRatingCoarsener>(
          i + 1 == others.size() ? std::move(*pristine) : pristine->fork());
      Hypergraph& h = copy->hypergraph();
      h.reset_partitioning();
      for (NodeId u = 0; u < h.initial_num_nodes(); ++u) {
        if (h.node_enabled(u)) h.set_node_part(u, others[i][u]);
      }
      auto next = ascent(*copy, cc);
      if (!next) return next;
      const Weight cut = climb_to(*next, i + 1);
      if (cut < best_cut) {
        best_cut = cut;
        best = std::move(*next);
        best_copy = std::move(copy);
      }
    }
    if (best_copy) forks.push_back(std::move(best_copy));
    return best;
  };
  // The restricted run's objective at every stop it climbed through, as (nodes, objective), for
  // the free run to be measured against at the same node counts.
  std::vector<std::pair<u32, Weight>> restricted_at_stops;
  const bool checkpoints = gated && abandon_margin > 0.0;
  // Uncoarsens to the top and returns the final objective, or nullopt when the free run falls
  // too far behind the restricted one at a stop: every halving of n and the level where the free
  // hierarchy branched off. With diagnostics on, the climb stops there too, to show how the cut
  // of each hierarchy evolves.
  const auto climb_to_top = [&](Ascent& a, std::string_view name,
                                bool free_run) -> std::optional<Weight> {
    const Hypergraph& h = a.coarsener->hypergraph();
    if (diff_debug_enabled() || checkpoints) {
      std::vector<u32> stops;
      for (u32 at = h.initial_num_nodes() / 2; at > h.current_num_nodes(); at /= 2) {
        stops.push_back(at);
      }
      if (branch_nodes > h.current_num_nodes()) stops.push_back(branch_nodes);
      std::ranges::sort(stops);
      const auto [first_dup, last] = std::ranges::unique(stops);
      stops.erase(first_dup, last);
      for (const u32 at : stops) {
        climb(a, at);
        const Weight objective = objective_of(h, *a.ctx, a.metrics);
        if (diff_debug_enabled()) {
          diag("[hierarchies] {} at {} nodes: cut {} t={:.1f}ms\n", name, at, objective,
               static_cast<f64>(timing::now_ns()) / 1e6);
        }
        if (!checkpoints) continue;
        if (!free_run) {
          restricted_at_stops.emplace_back(at, objective);
          continue;
        }
        const auto own = std::ranges::find(restricted_at_stops, at, &std::pair<u32, Weight>::first);
        if (own == restricted_at_stops.end()) continue;
        // The free run trails early and catches up late (the communities' head start fades
        // as the levels refine), so the margin it is allowed grows with the halvings left.
        const f64 halvings =
            std::log2(static_cast<f64>(h.initial_num_nodes()) / static_cast<f64>(at));
        const f64 allowed = static_cast<f64>(own->second) * (1.0 + abandon_margin * halvings);
        if (static_cast<f64>(objective) > allowed) {
          if (diff_debug_enabled()) diag("[hierarchies] free abandoned at {} nodes\n", at);
          return std::nullopt;
        }
      }
    }
    climb(a, std::numeric_limits<u32>::max());
    const Weight final_objective = objective_of(h, *a.ctx, a.metrics);
    if (diff_debug_enabled()) {
      diag("[hierarchies] {} at the top: cut {} t={:.1f}ms\n", name, final_objective,
           static_cast<f64>(timing::now_ns()) / 1e6);
    }
    return final_objective;
  };

  // The free hierarchy run alone: only its blocks and its objective stay.
  struct Finished {
    std::vector<BlockId> blocks;
    Weight objective = 0;
  };
  // Runs the free hierarchy, before the restricted one or on what it handed back; nullopt when
  // abandoned. In place, the caller's hypergraph goes back to the order it had before: the
  // input's, or the one the restricted run left it in.
  const auto run_free = [&](bool first) -> Result<std::optional<Finished>> {
    std::optional<Hypergraph::ListOrder> order_after;
    if (free_in_place && first) {
      order_after = std::move(input_order);
    } else if (free_in_place) {
      order_after = hg.list_order();
      hg.restore_list_order(std::move(*input_order));
      hg.reset_partitioning();
    }
    input_order.reset();
    DiffusionRatingCoarsener free_coarsener(
        free_in_place ? std::move(hg) : (free_input ? std::move(*free_input) : hg.clone()),
        free_call);
    free_input.reset();
    free_coarsener.replay(shared_contractions);
    std::vector<std::pair<NodeId, NodeId>>().swap(shared_contractions);
    const auto give_back = [&] {
      if (!free_in_place) return;
      while (free_coarsener.uncontract_next()) {
      }
      hg = std::move(free_coarsener.hypergraph());
      hg.restore_list_order(std::move(*order_after));
      hg.reset_partitioning();
      restore_communities();
    };
    const auto give_back_and_fail = [&](std::string message) -> Result<std::optional<Finished>> {
      give_back();
      return error(std::move(message));
    };
    if (auto s = start(free_coarsener, free_call); !s) return give_back_and_fail(s.error());
    if (!deliver && timing::passed(call.partition.abandon_at_ns)) {
      give_back();
      return std::optional<Finished>{};
    }
    auto free_ascent = select(free_coarsener, free_call);
    if (!free_ascent) return give_back_and_fail(free_ascent.error());
    Finished done;
    const std::optional<Weight> objective = climb_to_top(*free_ascent, "free", true);
    if (!objective) {
      forks.clear();
      give_back();
      return std::optional<Finished>{};
    }
    done.objective = *objective;
    const Hypergraph& fine = free_ascent->coarsener->hypergraph();
    done.blocks = blocks_of(fine);
    free_ascent->coarsener->print_final_timers();
    forks.clear();
    give_back();
    return std::optional<Finished>{std::move(done)};
  };

  // Climbs the restricted run `own` to the branch level and replaces its blocks there by the
  // recombination of its partition with that of a free hierarchy coarsened on from that level.
  // Recombined, a V-cycle contracts only nodes that share their block in both, so either
  // partition is valid on its coarsest level: it starts from the better one and refines it on
  // the way back, and so never ends above it.
  Context climb_call;
  const auto combine_at_branch = [&](Ascent& own) -> Result<void> {
    climb(own, branch_nodes);
    Hypergraph& level = own.coarsener->hypergraph();
    if (!deliver && timing::passed(call.partition.abandon_at_ns)) return {};
    const Weight own_objective = objective_of(level, call, own.metrics);
    const std::size_t own_forks = forks.size();
    Hypergraph free_level = level.clone();
    free_level.reset_partitioning();
    DiffusionRatingCoarsener free_coarsener(std::move(free_level), free_call);
    if (auto s = start(free_coarsener, free_call); !s) return s;
    auto free_ascent = select(free_coarsener, free_call);
    if (!free_ascent) return error(free_ascent.error());
    climb(*free_ascent, std::numeric_limits<u32>::max());
    const Weight free_objective =
        objective_of(free_ascent->coarsener->hypergraph(), free_call, free_ascent->metrics);
    // Recombination runs on the free run's copy of the level: its blocks become the community
    // labels (coarsening keeps communities apart, and blocks anyway), the restricted blocks the
    // blocks.
    Hypergraph both = std::move(free_ascent->coarsener->hypergraph());
    free_ascent->refiner.reset();
    forks.resize(own_forks);
    for (const NodeId u : both.nodes()) both.set_community(u, both.part_id(u));
    both.reset_partitioning();
    for (const NodeId u : both.nodes()) both.set_node_part(u, level.part_id(u));
    const bool free_better = free_objective < own_objective;
    Context combine_call = call.clone();
    combine_call.coarsening.community_policy = 0;
    combine_call.coarsening.community_cross_factor = 0.0;
    combine_call.coarsening.community_lift = 0.0;
    DiffusionRatingCoarsener recombiner(std::move(both), combine_call);
    auto coarsened = timing::timed(timing::Counter::COARSEN, [&] {
      return recombiner.coarsen(combine_call.coarsening.contraction_limit);
    });
    if (!coarsened) return coarsened;
    recombiner.release_coarsening_state();
    Hypergraph& coarse = recombiner.hypergraph();
    if (free_better) {
      for (const NodeId u : coarse.nodes()) coarse.set_node_part(u, coarse.community(u));
    }
    auto combined = ascent(recombiner, combine_call);
    if (!combined) return error(combined.error());
    climb(*combined, std::numeric_limits<u32>::max());
    const Weight combined_objective = objective_of(coarse, combine_call, combined->metrics);
    if (diff_debug_enabled()) {
      diag("[hierarchies] combined at {} nodes: restricted {} free {} -> {} t={:.1f}ms\n",
           level.current_num_nodes(), own_objective, free_objective, combined_objective,
           static_cast<f64>(timing::now_ns()) / 1e6);
    }
    if (combined_objective < own_objective) {
      for (const NodeId u : level.nodes()) level.set_node_part(u, coarse.part_id(u));
      // The blocks changed under the refiner: it starts afresh on this level. Its flows run at
      // the halvings of n, as the first one's would have above this level; counted from here,
      // they would come after 1, 2, 4, ... uncontractions, each on a level of this size, where
      // the recombination's last flow has just run.
      climb_call = call.clone();
      climb_call.refinement.flow_execution_policy = FlowExecutionMode::multilevel;
      auto refiner = create_refiner(climb_call);
      if (!refiner) return error(refiner.error());
      own.refiner = std::move(*refiner);
      own.refiner->initialize(level);
      own.metrics = Metrics::create(level, call.partition.perfect_part_weights,
                                    static_cast<u32>(call.partition.perfect_part_weights.size()));
    }
    return {};
  };

  std::optional<Finished> free_first;
  if (one_after_other && !gated && !combine) {
    auto done = run_free(true);
    if (!done) return error(done.error());
    if (!*done) return {};
    free_first = std::move(**done);
  }

  std::optional<DiffusionRatingCoarsener> own_hierarchy;
  own_hierarchy.emplace(in_place ? std::move(hg) : hg.clone(), call);
  DiffusionRatingCoarsener& coarsener = *own_hierarchy;
  // An in-place run hands the hypergraph back whole on every path; after an error only its
  // blocks are unspecified.
  const auto hand_back = [&] {
    hg = std::move(coarsener.hypergraph());
    restore_communities();
  };
  const auto unwind = [&] {
    if (in_place) {
      while (coarsener.uncontract_next()) {
      }
      hand_back();
    }
  };
  const auto fail = [&](std::string message) -> Result<void> {
    unwind();
    return error(std::move(message));
  };
  const auto abandoned = [&] {
    if (deliver || !timing::passed(call.partition.abandon_at_ns)) return false;
    unwind();
    return true;
  };

  if (auto s = start(coarsener, call); !s) return fail(s.error());
  if (abandoned()) return {};
  if (branch_nodes > 0 && !combine) {
    const ContractionHistory& history = coarsener.history();
    const std::size_t shared = std::min<std::size_t>(history.size(), start_nodes - branch_nodes);
    shared_contractions.reserve(shared);
    for (std::size_t i = 0; i < shared; ++i) {
      shared_contractions.emplace_back(history[i].representative, history[i].partner);
    }
  }
  auto own = select(coarsener, call);
  if (!own) return fail(own.error());
  Ascent winner = std::move(*own);
  if (alternative) {
    if (auto s = start(*alternative, free_call); !s) return fail(s.error());
    if (abandoned()) return {};
    auto other = select(*alternative, free_call);
    if (!other) return fail(other.error());
    // Both climb to the same size, where the better one goes on alone. The cut right after
    // initial partitioning says little about the final one, and the order of the two can still
    // turn over late in the climb: the later the comparison, the surer and the dearer.
    const u32 meet = static_cast<u32>(
        std::ceil(compare_at * static_cast<f64>(coarsener.hypergraph().initial_num_nodes())));
    // With diagnostics on, both stop at every halving of n on the way, to show how the order
    // of the two evolves.
    std::vector<u32> stops{meet};
    if (diff_debug_enabled()) {
      const u32 from = std::max(winner.coarsener->hypergraph().current_num_nodes(),
                                other->coarsener->hypergraph().current_num_nodes());
      for (u32 at = meet / 2; at > from; at /= 2) stops.push_back(at);
      std::ranges::reverse(stops);
    }
    Weight own_cut = 0;
    Weight other_cut = 0;
    for (const u32 at : stops) {
      climb(winner, at);
      climb(*other, at);
      own_cut = objective_of(winner.coarsener->hypergraph(), call, winner.metrics);
      other_cut = objective_of(other->coarsener->hypergraph(), free_call, other->metrics);
      if (diff_debug_enabled()) {
        diag("[hierarchies] at {} nodes: cut {} / {}\n", at, own_cut, other_cut);
      }
    }
    if (other_cut < own_cut) winner = std::move(*other);
  }
  if (combine) {
    if (auto done = combine_at_branch(winner); !done) return fail(done.error());
  }
  if (free_first && free_first->objective < *climb_to_top(winner, "own", false)) {
    forks.clear();
    unwind();
    assign_blocks(hg, free_first->blocks);
    return {};
  }
  if (gated) {
    Finished own;
    own.objective = *climb_to_top(winner, "own", false);
    const bool worth = free_hierarchy_worth(call, coarsest_objective, own.objective);
    if (diff_debug_enabled()) {
      diag("[hierarchies] restricted coarsest cut {} final {}: free hierarchy {}\n",
           coarsest_objective, own.objective, worth ? "runs" : "skipped");
    }
    if (worth) {
      own.blocks = blocks_of(winner.coarsener->hypergraph());
      // Only the restricted run's blocks stay while the free one runs.
      winner.refiner.reset();
      forks.clear();
      unwind();
      own_hierarchy.reset();
      auto free_result = run_free(false);
      if (!free_result) return error(free_result.error());
      const bool free_better = *free_result && (*free_result)->objective < own.objective;
      const std::vector<BlockId>& kept = free_better ? (*free_result)->blocks : own.blocks;
      assign_blocks(hg, kept);
      return {};
    }
  }
  keep_only(winner.coarsener);
  if (alternative && winner.coarsener != &*alternative) alternative.reset();
  if (winner.coarsener == &coarsener) {
    climb(winner, std::numeric_limits<u32>::max());
    coarsener.print_final_timers();
    if (in_place) {
      hand_back();
      return {};
    }
  } else {
    // The main hierarchy lost: bring its nodes back first, so that only one hierarchy is at
    // full size at a time.
    unwind();
    climb(winner, std::numeric_limits<u32>::max());
    winner.coarsener->print_final_timers();
  }
  const Hypergraph& fine = winner.coarsener->hypergraph();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, fine.part_id(u));
  return {};
}

}  // namespace

Result<void> partition_multilevel(Hypergraph& hg, const Context& ctx) {
  return run_multilevel(hg, ctx, false);
}

Result<void> partition_multilevel_in_place(Hypergraph& hg, const Context& ctx) {
  return run_multilevel(hg, ctx, true);
}

}  // namespace zarvel
