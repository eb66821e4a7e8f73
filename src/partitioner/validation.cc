// Validation runs once per run, so clarity wins over speed: one function per group of checks,
// called in the order in which their messages must take precedence.
#include "partitioner/validation.h"

#include <fmt/format.h>

#include <cmath>

#include "util/format.h"
#include "util/parse.h"

namespace zarvel {

namespace {

Result<void> check_mode_and_k(const PartitioningParameters& p) {
  if (p.mode == Mode::UNDEFINED) return error("partitioning mode is undefined (`-m/--mode`)");
  if (p.mode == Mode::recursive && p.k != 2)
    return error(fmt::format(
        "recursive bisection with k={} is not implemented in zarvel (only k=2, which is a "
        "single bisection)",
        p.k));
  if (p.mode == Mode::direct && p.k != 2)
    return error(fmt::format(
        "only k=2 is implemented; zarvel computes a single bisection (requested k={})", p.k));
  return {};
}

Result<void> check_objective(Objective objective) {
  if (objective == Objective::km1)
    return error(
        "objective km1 is not implemented; the 2-way FM refiner optimizes the cut (for k=2 km1 "
        "== cut, so --objective cut is equivalent)");
  if (objective == Objective::UNDEFINED) return error("objective is undefined (`-o/--objective`)");
  return {};
}

Result<void> check_vcycles(const PartitioningParameters& p) {
  const u32 v = p.vcycles;
  const bool v_unset = v == kUnsetU32;
  const bool has_input = !p.input_partition_file.empty();
  if (!has_input) {
    if (!v_unset && v >= 1)
      return error(fmt::format(
          "V-cycles (--vcycles {}) are not yet implemented; only one warm-start V-cycle of an "
          "input partition (--part-file) is supported",
          v));
    if (p.refine_input_partition)
      return error("--vcycle-refinement-for-input-partition requires --part-file");
    return {};
  }
  if (p.mode == Mode::recursive)
    return error("V-cycle refinement of input partitions is only possible in direct k-way mode");
  if (v == 0) return error("V-cycle refinement of input partitions needs --vcycles >= 1");
  if (v != 1)
    return error(fmt::format("only one warm-start V-cycle is implemented (--vcycles {})", v));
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
  if (c.rating_form > 2)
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
  for (auto check :
       {+[](const Context& c) { return check_mode_and_k(c.partition); },
        +[](const Context& c) { return check_objective(c.partition.objective); },
        +[](const Context& c) { return check_vcycles(c.partition); }, &check_diffusion_guidance,
        +[](const Context& c) { return check_diffusion_knobs(c.coarsening); }, &check_unsupported,
        &check_required}) {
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
