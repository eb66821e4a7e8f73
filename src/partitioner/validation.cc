// Validation runs once per run, so clarity wins over speed: one function per group of checks,
// called in the order in which their messages must take precedence.
#include "partitioner/validation.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "util/format.h"
#include "util/parse.h"

namespace zarvel {

namespace {

// k is shown as the user wrote it: a value above the i32 range has wrapped into a negative k.
Result<void> check_mode_and_k(const PartitioningParameters& p) {
  const u32 k = static_cast<u32>(p.k);
  if (p.mode == Mode::UNDEFINED) return error("partitioning mode is undefined (`-m/--mode`)");
  if (p.mode == Mode::direct && k != 2)
    return error(fmt::format(
        "direct mode computes a single bisection (k=2); for k={} blocks add `-m recursive` "
        "(recursive bisection)",
        k));
  if (k < 2)
    return error(fmt::format("the number of blocks must be at least 2 (requested k={})", k));
  return {};
}

Result<void> check_objective(Objective objective) {
  if (objective == Objective::UNDEFINED) return error("objective is undefined (`-o/--objective`)");
  return {};
}

// The search compares whole bisections under one clock; it does not split a k-way run's time.
Result<void> check_search_k(const Context& ctx) {
  if (ctx.partition_evolutionary && ctx.partition.k != 2)
    return error(fmt::format(
        "the search mode (`partition-evolutionary`) computes a bisection only (requested k={})",
        static_cast<u32>(ctx.partition.k)));
  return {};
}

Result<void> check_vcycles(const PartitioningParameters& p) {
  const u32 v = p.vcycles;
  const bool has_input = !p.input_partition_file.empty();
  if (!has_input) {
    if (p.refine_input_partition)
      return error("--vcycle-refinement-for-input-partition requires --part-file");
    return {};
  }
  if (p.mode == Mode::recursive)
    return error("V-cycle refinement of input partitions is only possible in direct k-way mode");
  if (v == 0 || v == kUnsetU32)
    return error("V-cycle refinement of input partitions needs --vcycles >= 1");
  return {};
}

// The search must end by itself: without a time limit or a step budget it would run forever.
Result<void> check_search(const Context& ctx) {
  if (!ctx.partition_evolutionary) return {};
  const PartitioningParameters& p = ctx.partition;
  if (!p.input_partition_file.empty())
    return error("the search mode (`partition-evolutionary`) does not refine an input partition");
  if (p.time_limit <= 0 && p.search_budget == 0)
    return error(
        "the search mode (`partition-evolutionary`) needs a bound: --time-limit SECONDS or "
        "--search-budget STEPS");
  if (p.search_population < 2 || p.search_population > 64)
    return error(fmt::format("search-population must be in 2..=64 (got {})", p.search_population));
  return {};
}

// Net collapse, embedding rechecks, cluster passes and piercing all read the diffusion
// embedding, which only exists for diffusion_rating or when diff-ml-embed builds it elsewhere.
Result<void> check_diffusion_guidance(const Context& ctx) {
  const CoarseningParameters& c = ctx.coarsening;
  if (c.algorithm == CoarseningAlgorithm::diffusion_rating || c.embedding_in_other_coarseners != 0)
    return {};
  const std::pair<const char*, i32> needs_embedding[] = {
      {"diff-netcollapse", c.net_collapse},
      {"diff-embed-recheck", c.embedding_recheck},
      {"diff-cluster-passes", c.cluster_passes},
  };
  for (const auto& [key, value] : needs_embedding) {
    if (value != 0)
      return error(fmt::format(
          "`{}` requires the diffusion embedding; it is disabled by `diff-ml-embed 0` with c-type "
          "`{}`",
          key, to_string(c.algorithm)));
  }
  if (ctx.refinement.pierce_sweeps != 0)
    return error(fmt::format(
        "`diff-pierce` requires the diffusion guidance machinery; it is disabled by `diff-ml-embed "
        "0` with c-type `{}`",
        to_string(c.algorithm)));
  return {};
}

bool finite_non_negative(f64 x) { return std::isfinite(x) && x >= 0.0; }

Result<void> check_diffusion_knobs(const CoarseningParameters& c) {
  if (c.rating_form < 0 || c.rating_form > 2)
    return error(fmt::format(
        "diff-rating-form {} is undefined (0 = divisor, 1 = exponential, 2 = sigmoid of the raw "
        "distance)",
        c.rating_form));
  if (!finite_non_negative(c.rating_beta))
    return error(fmt::format("diff-rating-beta must be finite and non-negative (got {})",
                             fmt_real(c.rating_beta)));
  if (!finite_non_negative(c.rating_veto))
    return error(fmt::format("diff-rating-veto must be finite and non-negative (got {})",
                             fmt_real(c.rating_veto)));
  const std::pair<const char*, i32> boolean_knobs[] = {
      {"diff-ml-embed", c.embedding_in_other_coarseners},
      {"diff-resview-noinvlam", c.drop_inverse_lambda_scaling},
  };
  for (const auto& [key, value] : boolean_knobs) {
    if (static_cast<u32>(value) > 1)
      return error(fmt::format("{} is a boolean knob (0/1), got {}", key, value));
  }
  const i32 pool = c.resistance_pool;
  const f64 cap = c.resistance_lambda_cap;
  if (pool == 0) {
    if (!(cap == 0.0)) return error("diff-resview-lambda-cap requires diff-resview-pool > 0");
    return {};
  }
  if (pool < 4 || pool > 32)
    return error(fmt::format("diff-resview-pool must be 0 (off) or in 4..=32 (got {})", pool));
  if (!(std::isfinite(cap) && cap > 0.0 && cap < 1.0))
    return error(
        fmt::format("diff-resview-pool requires diff-resview-lambda-cap finite in (0, 1) (got {})",
                    fmt_real(cap)));
  if (c.drop_inverse_lambda_scaling != 1)
    return error(
        "diff-resview-pool requires diff-resview-noinvlam 1 (the subspace recipe has no "
        "inverse-eigenvalue coordinate weighting)");
  return {};
}

constexpr i64 kMaxI32 = std::numeric_limits<i32>::max();
constexpr i64 kMaxU32 = std::numeric_limits<u32>::max();

// An integer setting (i32 or u32, read as i64) and the closed range in which it means something.
// Ranges come from what the consumer does with the value: a count of runs, passes or hash rounds
// below 1 does nothing or leaves nodes unassigned; a net-size limit below 2 removes or ignores
// every net (the smallest net that can be cut has two pins); the 0/1 and 0/1/2 knobs treat every
// other value like one of theirs, so a typo would silently pick a mode.
struct IntegerRange {
  const char* key;
  i64 (*read)(const Context&);
  i64 min;
  i64 max;
  // Shown instead of "in min..=max" where the stored value differs from what the user writes.
  const char* shown = nullptr;
  // u32 settings whose unset marker lies outside [min, max]; the required-value check or the
  // consumer deals with the marker.
  bool unset_passes = false;
};

// A real setting: finite and at least 0, finite and above 0, or any number but NaN.
enum class RealRule : u8 { non_negative, positive, not_nan };

struct RealRange {
  const char* key;
  f64 (*read)(const Context&);
  RealRule rule;
};

// Both group copies of a setting ("r-..." and "i-r-...", "c-..." and "i-c-...") are checked.
// Left out on purpose, because every value has a meaning or nothing reads them: seed (negative
// values fall back to 1 with a warning), vcycles (checked with the warm start), time-limit,
// time-limit-factor, time-limit-check-frequency, p-lp-passes, p-sparsifier-max-hyperedge-size
// (stored only), p-sparsifier-min-median-he-size (any size is a threshold), diff-maxnet (<= 0
// means no cap), diff-flow-size-gate (0 = off), r-flow-beta and i-r-flow-beta (the step of the
// constant flow schedule; 0 counts as 1), r-fm-stop-fine-i and i-r-fm-stop-fine-i (0 = off, any
// other count is a limit). The diffusion knobs with rules of their own
// (rating form, beta, veto, ml-embed, noinvlam, the resistance pool) are checked above.
const IntegerRange kIntegerRanges[] = {
    {"cmaxnet", [](const Context& c) -> i64 { return c.partition.cmaxnet; }, 2, kMaxU32},
    {"p-smallest-maxnet-threshold",
     [](const Context& c) -> i64 { return c.partition.smallest_max_net_threshold; }, 2, kMaxU32},
    {"i-runs", [](const Context& c) -> i64 { return c.initial_partitioning.runs; }, 1, kMaxU32},
    {"i-candidates", [](const Context& c) -> i64 { return c.initial_partitioning.candidates; }, 1,
     64},
    // The contraction limit is t * k in 32 bits, and k is 2.
    {"c-t", [](const Context& c) -> i64 { return c.coarsening.t; }, 1, kMaxI32, nullptr, true},
    {"i-c-t", [](const Context& c) -> i64 { return c.initial_partitioning.coarsening.t; }, 1,
     kMaxI32, nullptr, true},
    {"r-runs", [](const Context& c) -> i64 { return c.refinement.runs; }, 1, kMaxI32,
     "-1 (unlimited) or in 1..=2147483647"},
    {"i-r-runs", [](const Context& c) -> i64 { return c.initial_partitioning.refinement.runs; }, 1,
     kMaxI32, "-1 (unlimited) or in 1..=2147483647"},
    // 0 stops every FM pass before its first move.
    {"r-fm-stop-i", [](const Context& c) -> i64 { return c.refinement.fm_stop_i; }, 1, kMaxU32},
    {"i-r-fm-stop-i",
     [](const Context& c) -> i64 { return c.initial_partitioning.refinement.fm_stop_i; }, 1,
     kMaxU32},
    // 0 leaves the region's depth to its weight bound.
    {"r-hfc-region-layers", [](const Context& c) -> i64 { return c.refinement.region_layers; }, 0,
     kMaxI32},
    {"i-r-hfc-region-layers",
     [](const Context& c) -> i64 { return c.initial_partitioning.refinement.region_layers; }, 0,
     kMaxI32},
    {"diff-pierce", [](const Context& c) -> i64 { return c.refinement.pierce_sweeps; }, 0, kMaxI32},
    {"diff-pierce-mode", [](const Context& c) -> i64 { return c.refinement.pierce_mode; }, 1, 2},
    {"p-max-louvain-pass-iterations",
     [](const Context& c) -> i64 { return c.preprocessing.max_louvain_pass_iterations; }, 1,
     kMaxU32},
    {"p-large-he-threshold",
     [](const Context& c) -> i64 { return c.preprocessing.large_he_threshold; }, 2, kMaxU32},
    // A cluster starts at one node; a cap of 1 merges nothing.
    {"p-sparsifier-max-cluster-size",
     [](const Context& c) -> i64 { return c.preprocessing.sparsifier_max_cluster_size; }, 2,
     kMaxU32},
    {"p-sparsifier-min-cluster-size",
     [](const Context& c) -> i64 { return c.preprocessing.sparsifier_min_cluster_size; }, 1,
     kMaxU32},
    {"p-sparsifier-num-hash-func",
     [](const Context& c) -> i64 { return c.preprocessing.sparsifier_num_hash_func; }, 1, kMaxU32},
    {"p-sparsifier-combined-num-hash-func",
     [](const Context& c) -> i64 { return c.preprocessing.sparsifier_combined_num_hash_func; }, 1,
     kMaxU32},
    {"diff-view", [](const Context& c) -> i64 { return c.coarsening.views; }, 0, 1},
    {"diff-sweeps", [](const Context& c) -> i64 { return c.coarsening.sweeps; }, 0, kMaxI32},
    // Sweeps count from 1; an interval of 0 never takes a snapshot.
    {"diff-initial", [](const Context& c) -> i64 { return c.coarsening.first_snapshot_sweep; }, 1,
     kMaxI32},
    {"diff-interval", [](const Context& c) -> i64 { return c.coarsening.snapshot_interval; }, 1,
     kMaxI32},
    {"diff-jitter", [](const Context& c) -> i64 { return c.coarsening.net_weight_jitter; }, 0, 1},
    // The Lanczos basis holds diff-resview-m vectors of the size of the hypergraph and its
    // eigenproblem is cubic in it; below 4 the view takes 4 anyway.
    {"diff-resview-m", [](const Context& c) -> i64 { return c.coarsening.lanczos_basis_size; }, 4,
     256},
    {"diff-resview", [](const Context& c) -> i64 { return c.coarsening.resistance_columns; }, 0,
     253},
    {"diff-resview-sample",
     [](const Context& c) -> i64 { return c.coarsening.resistance_sampling; }, 0, 1},
    {"diff-cycle-seedjitter",
     [](const Context& c) -> i64 { return c.coarsening.cycle_seed_jitter; }, 0, 1},
    {"diff-comp-schedule",
     [](const Context& c) -> i64 { return c.coarsening.composition_schedule; }, 0, 1},
    {"diff-weight-ops", [](const Context& c) -> i64 { return c.coarsening.weight_aware_operators; },
     0, 1},
    {"diff-embed-recheck", [](const Context& c) -> i64 { return c.coarsening.embedding_recheck; },
     0, kMaxI32},
    {"diff-netcollapse", [](const Context& c) -> i64 { return c.coarsening.net_collapse; }, 0, 1},
    {"diff-netcollapse-eps-aware",
     [](const Context& c) -> i64 { return c.coarsening.net_collapse_epsilon_awareness; }, 0, 2},
    {"diff-netcollapse-maxsize",
     [](const Context& c) -> i64 { return c.coarsening.net_collapse_max_size; }, 2, kMaxI32},
    {"diff-cluster-passes", [](const Context& c) -> i64 { return c.coarsening.cluster_passes; }, 0,
     kMaxI32},
    {"diff-cluster-order", [](const Context& c) -> i64 { return c.coarsening.cluster_order; }, 0,
     1},
    {"diff-rerate-lazy", [](const Context& c) -> i64 { return c.coarsening.lazy_rerating; }, 0, 1},
    {"diff-uncoarsen-batch", [](const Context& c) -> i64 { return c.coarsening.uncoarsen_batch; },
     0, kMaxI32},
};

// Huge finite values are fine where they mean "no limit": the derived weights saturate.
const RealRange kRealRanges[] = {
    {"epsilon", [](const Context& c) { return c.partition.epsilon; }, RealRule::non_negative},
    {"p-maxnet-removal-factor", [](const Context& c) { return c.partition.max_net_removal_factor; },
     RealRule::non_negative},
    {"p-min-eps-improvement", [](const Context& c) { return c.preprocessing.min_eps_improvement; },
     RealRule::non_negative},
    {"i-heavy-node-runs", [](const Context& c) { return c.initial_partitioning.heavy_node_runs; },
     RealRule::non_negative},
    {"i-candidates-climb", [](const Context& c) { return c.initial_partitioning.candidates_climb; },
     RealRule::positive},
    {"c-s", [](const Context& c) { return c.coarsening.s; }, RealRule::positive},
    {"i-c-s", [](const Context& c) { return c.initial_partitioning.coarsening.s; },
     RealRule::positive},
    {"r-hfc-scaling", [](const Context& c) { return c.refinement.hfc_scaling; },
     RealRule::positive},
    {"i-r-hfc-scaling",
     [](const Context& c) { return c.initial_partitioning.refinement.hfc_scaling; },
     RealRule::positive},
    // A negative alpha is stored as "no limit" when it is read, so only NaN is left to refuse.
    {"r-fm-stop-alpha", [](const Context& c) { return c.refinement.fm_stop_alpha; },
     RealRule::not_nan},
    {"i-r-fm-stop-alpha",
     [](const Context& c) { return c.initial_partitioning.refinement.fm_stop_alpha; },
     RealRule::not_nan},
    {"diff-cap-mult", [](const Context& c) { return c.coarsening.cluster_cap_multiplier; },
     RealRule::positive},
    {"diff-netcollapse-adaptive",
     [](const Context& c) { return c.coarsening.net_collapse_adaptive_threshold; },
     RealRule::non_negative},
    {"diff-netcollapse-floor", [](const Context& c) { return c.coarsening.net_collapse_floor; },
     RealRule::non_negative},
    {"diff-netcollapse-late",
     [](const Context& c) { return c.coarsening.net_collapse_late_threshold; },
     RealRule::non_negative},
    {"diff-netcollapse-tau", [](const Context& c) { return c.coarsening.net_collapse_tau; },
     RealRule::non_negative},
};

Result<void> check_real(const RealRange& range, f64 value) {
  switch (range.rule) {
    case RealRule::non_negative:
      if (finite_non_negative(value)) return {};
      return error(
          fmt::format("{} must be finite and non-negative (got {})", range.key, fmt_real(value)));
    case RealRule::positive:
      if (std::isfinite(value) && value > 0.0) return {};
      return error(
          fmt::format("{} must be finite and positive (got {})", range.key, fmt_real(value)));
    case RealRule::not_nan:
      if (!std::isnan(value)) return {};
      return error(fmt::format("{} must be a number; a negative one means no limit (got {})",
                               range.key, fmt_real(value)));
  }
  return {};
}

}  // namespace

Result<void> validate_values(const Context& ctx) {
  for (const RealRange& range : kRealRanges) {
    if (auto ok = check_real(range, range.read(ctx)); !ok) return ok;
  }
  for (const IntegerRange& range : kIntegerRanges) {
    const i64 value = range.read(ctx);
    if (range.unset_passes && value == kUnsetU32) continue;
    if (value >= range.min && value <= range.max) continue;
    // "r-runs" -1 is stored as the largest i32, so a stored value never shows the -1.
    const std::string allowed = range.shown != nullptr
                                    ? std::string(range.shown)
                                    : fmt::format("in {}..={}", range.min, range.max);
    return error(fmt::format("{} must be {} (got {})", range.key, allowed, value));
  }
  const CoarseningParameters& c = ctx.coarsening;
  // The view needs three basis vectors beyond its columns and skips itself silently otherwise.
  if (c.resistance_columns > 0 && c.resistance_columns + 3 > c.lanczos_basis_size)
    return error(fmt::format("diff-resview {} needs diff-resview-m of at least {} (got {})",
                             c.resistance_columns, c.resistance_columns + 3, c.lanczos_basis_size));
  const PreprocessingParameters& p = ctx.preprocessing;
  if (p.sparsifier_min_cluster_size != kUnsetU32 && p.sparsifier_max_cluster_size != kUnsetU32 &&
      p.sparsifier_min_cluster_size > p.sparsifier_max_cluster_size)
    return error(
        fmt::format("p-sparsifier-min-cluster-size {} exceeds p-sparsifier-max-cluster-size {}",
                    p.sparsifier_min_cluster_size, p.sparsifier_max_cluster_size));
  return {};
}

namespace {

Result<void> check_unsupported(const Context& ctx) {
  if (ctx.partition.use_individual_part_weights)
    return error(
        "individual block weights (`--use-individual-part-weights`) are not implemented; all "
        "blocks share one weight limit");
  if (ctx.preprocessing.enable_deduplication)
    return error(
        "deduplication (`p-enable-deduplication`) is not implemented; identical nets are kept");
  return {};
}

Result<void> check_required(const Context& ctx) {
  // Unset, every block could take the whole hypergraph.
  if (ctx.partition.epsilon == kUnsetF64)
    return error(
        "the imbalance parameter (`epsilon`) is unset; load a preset (e.g. --preset "
        "config/diffrating.ini) or pass -e/--epsilon");
  if (ctx.coarsening.t == kUnsetU32)
    return error(
        "the coarsening contraction limit multiplier (`c-t/--c-type`) is unset; load a preset "
        "(e.g. --preset config/diffrating.ini)");
  if (ctx.initial_partitioning.runs == kUnsetU32)
    return error(
        "the number of initial partitioning runs (`i-runs`) is unset; load a preset (e.g. "
        "--preset config/diffrating.ini)");
  // Unset, these count to 4294967295 hash rounds: a bucket of nodes with identical nets never
  // splits, so the sparsifier would run for hours instead of failing.
  const PreprocessingParameters& p = ctx.preprocessing;
  if (p.use_sparsifier) {
    const std::pair<const char*, u32> counts[] = {
        {"p-sparsifier-num-hash-func", p.sparsifier_num_hash_func},
        {"p-sparsifier-combined-num-hash-func", p.sparsifier_combined_num_hash_func},
    };
    for (const auto& [key, value] : counts) {
      if (value == kUnsetU32)
        return error(
            fmt::format("the sparsifier setting `{}` is unset; load a preset (e.g. --preset "
                        "config/diffrating.ini)",
                        key));
    }
  }
  return {};
}

}  // namespace

Result<void> validate(const Context& ctx) {
  for (auto check : {+[](const Context& c) { return check_mode_and_k(c.partition); },
                     +[](const Context& c) { return check_objective(c.partition.objective); },
                     +[](const Context& c) { return check_vcycles(c.partition); }, &check_search,
                     &check_search_k, &check_diffusion_guidance,
                     +[](const Context& c) { return check_diffusion_knobs(c.coarsening); },
                     &validate_values, &check_unsupported, &check_required}) {
    if (auto result = check(ctx); !result) return result;
  }
  return {};
}

void setup_context_limits(Context& ctx, i64 total_weight) {
  const i32 k = ctx.partition.k;
  CoarseningParameters& c = ctx.coarsening;
  c.contraction_limit = c.t * static_cast<u32>(k);
  c.node_weight_fraction = c.s / static_cast<f64>(c.contraction_limit);
  c.max_allowed_node_weight =
      saturating_i64(std::ceil(static_cast<f64>(total_weight) * c.node_weight_fraction));
  ctx.setup_part_weights(total_weight);
  ctx.partition.block_range_low = 1;
  ctx.partition.block_range_high = static_cast<u32>(k);
  ctx.initial_partitioning.block_multiplicities.assign(static_cast<std::size_t>(k), 1);
}

}  // namespace zarvel
