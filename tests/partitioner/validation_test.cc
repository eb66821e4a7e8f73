#include "partitioner/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace zarvel {
namespace {

// The smallest context that passes every check.
Context valid_context() {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.partition.mode = Mode::direct;
  ctx.partition.objective = Objective::cut;
  ctx.coarsening.algorithm = CoarseningAlgorithm::diffusion_rating;
  ctx.coarsening.s = 1;
  ctx.coarsening.t = 160;
  ctx.initial_partitioning.runs = 20;
  return ctx;
}

TEST(Validate, MinimalContextAndDefaultPresetPass) {
  EXPECT_TRUE(validate(valid_context()).has_value());
  auto preset = Context::from_ini_file(std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini");
  ASSERT_TRUE(preset.has_value()) << preset.error().to_string();
  preset->partition.k = 2;
  auto result = validate(*preset);
  EXPECT_TRUE(result.has_value()) << result.error();
}

struct Case {
  const char* name;
  std::function<void(Context&)> change;
  std::string message;  // exact, or a prefix when `prefix_only`
  bool prefix_only = false;
};

TEST(Validate, EachCheckReportsItsMessage) {
  const f64 nan = std::nan("");
  const Case cases[] = {
      {"mode undefined", [](Context& c) { c.partition.mode = Mode::UNDEFINED; },
       "partitioning mode is undefined (`-m/--mode`)"},
      {"recursive k=4",
       [](Context& c) {
         c.partition.mode = Mode::recursive;
         c.partition.k = 4;
       },
       "recursive bisection with k=4 is not implemented", true},
      {"direct k=3", [](Context& c) { c.partition.k = 3; }, "only k=2 is implemented", true},
      {"km1", [](Context& c) { c.partition.objective = Objective::km1; },
       "objective km1 is not implemented; the 2-way FM refiner optimizes the cut (for k=2 km1 == "
       "cut, so --objective cut is equivalent)"},
      {"objective undefined", [](Context& c) { c.partition.objective = Objective::UNDEFINED; },
       "objective is undefined (`-o/--objective`)"},
      {"vcycles without input", [](Context& c) { c.partition.vcycles = 2; },
       "V-cycles (--vcycles 2) are not yet implemented", true},
      {"refinement flag without input",
       [](Context& c) { c.partition.refine_input_partition = true; },
       "--vcycle-refinement-for-input-partition requires --part-file"},
      {"input with vcycles 0",
       [](Context& c) {
         c.partition.input_partition_file = "p";
         c.partition.vcycles = 0;
       },
       "V-cycle refinement of input partitions needs --vcycles >= 1"},
      {"input with vcycles 3",
       [](Context& c) {
         c.partition.input_partition_file = "p";
         c.partition.vcycles = 3;
       },
       "only one warm-start V-cycle is implemented (--vcycles 3)"},
      {"input with vcycles unset", [](Context& c) { c.partition.input_partition_file = "p"; },
       "only one warm-start V-cycle is implemented (--vcycles 4294967295)"},
      {"input in recursive mode",
       [](Context& c) {
         c.partition.input_partition_file = "p";
         c.partition.mode = Mode::recursive;
         c.partition.vcycles = 1;
       },
       "V-cycle refinement of input partitions is only possible in direct k-way mode"},
      {"net collapse without embedding",
       [](Context& c) {
         c.coarsening.algorithm = CoarseningAlgorithm::heavy_lazy;
         c.coarsening.embedding_in_other_coarseners = 0;
         c.coarsening.cluster_passes = 1;
         c.coarsening.net_collapse = 1;
         c.refinement.pierce_sweeps = 5;
       },
       "`diff-netcollapse` requires the diffusion embedding; it is disabled by `diff-ml-embed 0` "
       "with c-type `heavy_lazy`"},
      {"cluster passes without embedding",
       [](Context& c) {
         c.coarsening.algorithm = CoarseningAlgorithm::ml_style;
         c.coarsening.embedding_in_other_coarseners = 0;
         c.coarsening.cluster_passes = 2;
       },
       "`diff-cluster-passes` requires the diffusion embedding; it is disabled by `diff-ml-embed "
       "0` with c-type `ml_style`"},
      {"pierce without embedding",
       [](Context& c) {
         c.coarsening.algorithm = CoarseningAlgorithm::ml_style;
         c.coarsening.embedding_in_other_coarseners = 0;
         c.refinement.pierce_sweeps = 5;
       },
       "`diff-pierce` requires the diffusion guidance machinery; it is disabled by `diff-ml-embed "
       "0` with c-type `ml_style`"},
      {"rating form 3", [](Context& c) { c.coarsening.rating_form = 3; },
       "diff-rating-form 3 is undefined (0 = divisor, 1 = exponential, 2 = sigmoid of the raw "
       "distance)"},
      {"beta negative", [](Context& c) { c.coarsening.rating_beta = -0.5; },
       "diff-rating-beta must be finite and non-negative (got -0.5)"},
      {"beta NaN", [nan](Context& c) { c.coarsening.rating_beta = nan; },
       "diff-rating-beta must be finite and non-negative (got NaN)"},
      {"veto infinite", [](Context& c) { c.coarsening.rating_veto = HUGE_VAL; },
       "diff-rating-veto must be finite and non-negative (got inf)"},
      {"ml-embed -1", [](Context& c) { c.coarsening.embedding_in_other_coarseners = -1; },
       "diff-ml-embed is a boolean knob (0/1), got -1"},
      {"noinvlam 2", [](Context& c) { c.coarsening.drop_inverse_lambda_scaling = 2; },
       "diff-resview-noinvlam is a boolean knob (0/1), got 2"},
      {"cap without pool", [](Context& c) { c.coarsening.resistance_lambda_cap = 0.5; },
       "diff-resview-lambda-cap requires diff-resview-pool > 0"},
      {"cap NaN without pool", [nan](Context& c) { c.coarsening.resistance_lambda_cap = nan; },
       "diff-resview-lambda-cap requires diff-resview-pool > 0"},
      {"pool 3", [](Context& c) { c.coarsening.resistance_pool = 3; },
       "diff-resview-pool must be 0 (off) or in 4..=32 (got 3)"},
      {"pool 33", [](Context& c) { c.coarsening.resistance_pool = 33; },
       "diff-resview-pool must be 0 (off) or in 4..=32 (got 33)"},
      {"pool with cap 1",
       [](Context& c) {
         c.coarsening.resistance_pool = 8;
         c.coarsening.resistance_lambda_cap = 1.0;
       },
       "diff-resview-pool requires diff-resview-lambda-cap finite in (0, 1) (got 1)"},
      {"pool without noinvlam",
       [](Context& c) {
         c.coarsening.resistance_pool = 8;
         c.coarsening.resistance_lambda_cap = 0.5;
       },
       "diff-resview-pool requires diff-resview-noinvlam 1 (the subspace recipe has no "
       "inverse-eigenvalue coordinate weighting)"},
      {"individual weights", [](Context& c) { c.partition.use_individual_part_weights = true; },
       "individual block weights (`--use-individual-part-weights`) are not implemented", true},
      {"deduplication", [](Context& c) { c.preprocessing.enable_deduplication = true; },
       "deduplication (`p-enable-deduplication`) is not implemented", true},
      {"c-t unset", [](Context& c) { c.coarsening.t = kUnsetU32; },
       "the coarsening contraction limit multiplier (`c-t/--c-type`) is unset; load a preset "
       "(e.g. --preset config/diffrating.ini)"},
      {"i-runs unset", [](Context& c) { c.initial_partitioning.runs = kUnsetU32; },
       "the number of initial partitioning runs (`i-runs`) is unset; load a preset (e.g. "
       "--preset config/diffrating.ini)"},
      {"sparsifier hash rounds unset",
       [](Context& c) {
         c.preprocessing.use_sparsifier = true;
         c.preprocessing.sparsifier_num_hash_func = 5;
         c.preprocessing.sparsifier_combined_num_hash_func = kUnsetU32;
       },
       "the sparsifier setting `p-sparsifier-combined-num-hash-func` is unset; load a preset "
       "(e.g. --preset config/diffrating.ini)"},
  };
  for (const Case& tc : cases) {
    Context ctx = valid_context();
    tc.change(ctx);
    auto result = validate(ctx);
    ASSERT_FALSE(result.has_value()) << tc.name;
    if (tc.prefix_only) {
      EXPECT_TRUE(result.error().starts_with(tc.message)) << tc.name << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), tc.message) << tc.name;
    }
  }
}

TEST(Validate, TheFirstFailingCheckWins) {
  // A fresh context fails everything; the mode comes first.
  EXPECT_EQ(validate(Context{}).error(), "partitioning mode is undefined (`-m/--mode`)");
  Context ctx = valid_context();
  ctx.coarsening.t = kUnsetU32;
  ctx.preprocessing.enable_deduplication = true;
  ctx.coarsening.rating_veto = -1;
  EXPECT_TRUE(validate(ctx).error().starts_with("diff-rating-veto"));
}

TEST(Validate, BoundaryValuesThatPass) {
  const std::function<void(Context&)> passing[] = {
      [](Context& c) { c.coarsening.rating_form = -1; },
      [](Context& c) { c.coarsening.rating_beta = -0.0; },
      [](Context& c) { c.partition.vcycles = 0; },
      [](Context& c) {
        c.partition.input_partition_file = "p";
        c.partition.vcycles = 1;
      },
      [](Context& c) {
        c.coarsening.resistance_pool = 4;
        c.coarsening.resistance_lambda_cap = 0.5;
        c.coarsening.drop_inverse_lambda_scaling = 1;
      },
      [](Context& c) {
        // Embedding off but nothing needs it.
        c.coarsening.algorithm = CoarseningAlgorithm::ml_style;
        c.coarsening.embedding_in_other_coarseners = 0;
      },
      [](Context& c) {
        // diffusion_rating always builds its embedding.
        c.coarsening.embedding_in_other_coarseners = 0;
        c.coarsening.net_collapse = 1;
        c.refinement.pierce_sweeps = 3;
      },
  };
  for (std::size_t i = 0; i < std::size(passing); ++i) {
    Context ctx = valid_context();
    passing[i](ctx);
    auto result = validate(ctx);
    EXPECT_TRUE(result.has_value()) << "case " << i << ": " << result.error();
  }
}

TEST(SetupContextLimits, DerivesWeightsAndLimits) {
  Context ctx = valid_context();
  setup_context_limits(ctx, 101);
  EXPECT_EQ(ctx.partition.perfect_part_weights, (std::vector<i64>{51, 51}));
  EXPECT_EQ(ctx.partition.max_part_weights, (std::vector<i64>{52, 52}));
  EXPECT_EQ(ctx.coarsening.contraction_limit, 320u);
  EXPECT_DOUBLE_EQ(ctx.coarsening.node_weight_fraction, 1.0 / 320.0);
  EXPECT_EQ(ctx.coarsening.max_allowed_node_weight, 1);
  EXPECT_EQ(ctx.partition.block_range_low, 1);
  EXPECT_EQ(ctx.partition.block_range_high, 2u);
  EXPECT_EQ(ctx.initial_partitioning.block_multiplicities, (std::vector<u32>{1, 1}));

  ctx.coarsening.s = 3.5;
  setup_context_limits(ctx, 1000);
  EXPECT_EQ(ctx.coarsening.max_allowed_node_weight, 11);  // ceil(1000 * 3.5 / 320)
  EXPECT_EQ(ctx.partition.max_part_weights, (std::vector<i64>{515, 515}));
}

}  // namespace
}  // namespace zarvel
