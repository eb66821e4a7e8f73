/*
 * Checks how a Context is accepted or refused before partitioning, and how the weights and limits
 * are derived from it. Most tests start from one context that passes, change a few settings and
 * compare the outcome with an exact message, so the wording of the errors is pinned here too. Two
 * entry points are exercised: validate_values, which judges the range of single values and lets
 * unset markers through, and validate, which also reports unset settings and bad combinations and
 * gives the same message for a bad range. The last tests call setup_context_limits on a context
 * and read the derived fields back.
 */
#include "partitioner/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zarvel {
namespace {

// The smallest context that passes every check.
Context valid_context() {
  // The tables below rely on this context being free of errors: a row changes a few fields, and
  // the message it gets must come from that change. A field set here is one the rows can turn back
  // to unset or out of range to provoke its own error.
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  ctx.partition.mode = Mode::direct;
  ctx.partition.objective = Objective::cut;
  // With diffusion_rating the embedding is there whatever `diff-ml-embed` says, so the rows about
  // a disabled embedding have to switch to another algorithm as well.
  ctx.coarsening.algorithm = CoarseningAlgorithm::diffusion_rating;
  ctx.coarsening.s = 1;
  // The limits test builds on this value: with k = 2 it gives a contraction limit of 160 * 2 =
  // 320.
  ctx.coarsening.t = 160;
  ctx.initial_partitioning.runs = 20;
  return ctx;
}

// If the base context or the shipped preset stopped passing, the failures in the other tests would
// say little, so both are checked on their own. ZARVEL_SOURCE_DIR has to be defined by the build
// as a string literal, since it is joined to the path of the preset.
TEST(Validate, MinimalContextAndDefaultPresetPass) {
  EXPECT_TRUE(validate(valid_context()).has_value());
  auto preset = Context::from_ini_file(std::string(ZARVEL_SOURCE_DIR) + "/config/diffrating.ini");
  ASSERT_TRUE(preset.has_value()) << preset.error().to_string();
  // The block count is given by hand, and 2 is the one value that direct mode accepts.
  preset->partition.k = 2;
  auto result = validate(*preset);
  EXPECT_TRUE(result.has_value()) << result.error();
}

// One row of the table below: `change` spoils a fresh valid context, and `message` is what
// validate must then answer. `name` appears in the output when a row fails.
struct Case {
  const char* name;
  // A std::function and not a plain function pointer, because some rows capture the NaN value and
  // a capturing lambda does not convert to a pointer.
  std::function<void(Context&)> change;
  std::string message;  // exact, or a prefix when `prefix_only`
  // Left out by the rows that compare the whole text. A row that sets it pins just the start of
  // the message, so what follows may be reworded freely.
  bool prefix_only = false;
};

// When a rule gets a new message or a new range, its row here has to follow. Rows that touch
// several fields do so to satisfy neighbouring rules, which leaves the rule under test as the one
// to answer.
TEST(Validate, EachCheckReportsItsMessage) {
  // Captured by value in the rows that need it. The messages spell it NaN, while infinity is
  // printed as inf.
  const f64 nan = std::nan("");
  // The block count is reported as an unsigned 32-bit number: k = -1 must show up as 2^32 - 1 =
  // 4294967295, which is what a count above the i32 range looks like once stored.
  const Case cases[] = {
      {"mode undefined", [](Context& c) { c.partition.mode = Mode::UNDEFINED; },
       "partitioning mode is undefined (`-m/--mode`)"},
      {"recursive k=1",
       [](Context& c) {
         // Recursive mode takes the k=2 rule of direct mode out of play, so the lower limit of 2
         // has to catch k=1.
         c.partition.mode = Mode::recursive;
         c.partition.k = 1;
       },
       "the number of blocks must be at least 2 (requested k=1)"},
      {"direct k=3", [](Context& c) { c.partition.k = 3; },
       "direct mode computes a single bisection (k=2); for k=3 blocks add `-m recursive` "
       "(recursive bisection)"},
      {"direct k above the i32 range", [](Context& c) { c.partition.k = -1; },
       "direct mode computes a single bisection (k=2); for k=4294967295 blocks add `-m recursive` "
       "(recursive bisection)"},
      {"search with k=3",
       [](Context& c) {
         // Direct mode refuses k=3 by itself, so the row needs recursive mode to reach the rule of
         // the search. The budget of 4 steps meets the demand for a bound, which would otherwise
         // be a second error.
         c.partition.mode = Mode::recursive;
         c.partition.k = 3;
         c.partition_evolutionary = true;
         c.partition.search_budget = 4;
       },
       "the search mode (`partition-evolutionary`) computes a bisection only (requested k=3)"},
      {"objective undefined", [](Context& c) { c.partition.objective = Objective::UNDEFINED; },
       "objective is undefined (`-o/--objective`)"},
      {"refinement flag without input",
       [](Context& c) { c.partition.refine_input_partition = true; },
       "--vcycle-refinement-for-input-partition requires --part-file"},
      {"input with vcycles 0",
       [](Context& c) {
         // Nothing in the test creates a file called p, so the answer has to follow from the path
         // being set, not from what it points to. An explicit 0 and the untouched default in the
         // next row must give the same message.
         c.partition.input_partition_file = "p";
         c.partition.vcycles = 0;
       },
       "V-cycle refinement of input partitions needs --vcycles >= 1"},
      {"input with vcycles unset", [](Context& c) { c.partition.input_partition_file = "p"; },
       "V-cycle refinement of input partitions needs --vcycles >= 1"},
      {"search with an input",
       [](Context& c) {
         // One V-cycle satisfies the rule for input partitions and the 5 seconds satisfy the rule
         // for the search, so what remains wrong is the combination of the two.
         c.partition_evolutionary = true;
         c.partition.input_partition_file = "p";
         c.partition.vcycles = 1;
         c.partition.time_limit = 5;
       },
       "the search mode (`partition-evolutionary`) does not refine an input partition"},
      {"search without bound", [](Context& c) { c.partition_evolutionary = true; },
       "the search mode (`partition-evolutionary`) needs a bound: --time-limit SECONDS or "
       "--search-budget STEPS"},
      {"search with a negative time limit",
       [](Context& c) {
         // A negative limit counts as no bound at all and gets the same message as a search with
         // neither limit set.
         c.partition_evolutionary = true;
         c.partition.time_limit = -3;
       },
       "the search mode (`partition-evolutionary`) needs a bound: --time-limit SECONDS or "
       "--search-budget STEPS"},
      {"search population 1",
       [](Context& c) {
         // One below the smallest population allowed. This row bounds the search by steps and the
         // next one by time, so either kind of bound has to be enough to get as far as the
         // population rule.
         c.partition_evolutionary = true;
         c.partition.search_budget = 4;
         c.partition.search_population = 1;
       },
       "search-population must be in 2..=64 (got 1)"},
      {"search population 65",
       [](Context& c) {
         c.partition_evolutionary = true;
         c.partition.time_limit = 1;
         c.partition.search_population = 65;
       },
       "search-population must be in 2..=64 (got 65)"},
      {"input in recursive mode",
       [](Context& c) {
         // The V-cycle count is valid, which leaves the mode as the reason for the refusal.
         c.partition.input_partition_file = "p";
         c.partition.mode = Mode::recursive;
         c.partition.vcycles = 1;
       },
       "V-cycle refinement of input partitions is only possible in direct k-way mode"},
      {"net collapse without embedding",
       [](Context& c) {
         // Pierce sweeps without an embedding are an error too, as a row further down shows. This
         // row therefore also fixes the order: net collapse is reported ahead of them.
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
         // Net collapse and cluster passes stay at their defaults here, so the rule for the pierce
         // sweeps gets its turn.
         c.coarsening.algorithm = CoarseningAlgorithm::ml_style;
         c.coarsening.embedding_in_other_coarseners = 0;
         c.refinement.pierce_sweeps = 5;
       },
       "`diff-pierce` requires the diffusion guidance machinery; it is disabled by `diff-ml-embed "
       "0` with c-type `ml_style`"},
      {"rating form 3", [](Context& c) { c.coarsening.rating_form = 3; },
       "diff-rating-form 3 is undefined (0 = divisor, 1 = exponential, 2 = sigmoid of the raw "
       "distance)"},
      {"rating form -1", [](Context& c) { c.coarsening.rating_form = -1; },
       "diff-rating-form -1 is undefined (0 = divisor, 1 = exponential, 2 = sigmoid of the raw "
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
         // The pool size 8 lies within 4..=32, but the cap must be strictly below 1.
         // `diff-resview-noinvlam` is not set either, which the next row shows to be an error, so
         // the cap is checked before it.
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
      {"epsilon out of range", [](Context& c) { c.partition.epsilon = -0.5; },
       "epsilon must be finite and non-negative (got -0.5)"},
      {"epsilon unset", [](Context& c) { c.partition.epsilon = kUnsetF64; },
       "the imbalance parameter (`epsilon`) is unset; load a preset (e.g. --preset "
       "config/diffrating.ini) or pass -e/--epsilon"},
      {"c-t unset", [](Context& c) { c.coarsening.t = kUnsetU32; },
       "the coarsening contraction limit multiplier (`c-t/--c-type`) is unset; load a preset "
       "(e.g. --preset config/diffrating.ini)"},
      {"i-runs unset", [](Context& c) { c.initial_partitioning.runs = kUnsetU32; },
       "the number of initial partitioning runs (`i-runs`) is unset; load a preset (e.g. "
       "--preset config/diffrating.ini)"},
      {"sparsifier hash rounds unset",
       [](Context& c) {
         // The plain hash function count gets a value so that the combined count is the setting
         // the message has to name.
         c.preprocessing.use_sparsifier = true;
         c.preprocessing.sparsifier_num_hash_func = 5;
         c.preprocessing.sparsifier_combined_num_hash_func = kUnsetU32;
       },
       "the sparsifier setting `p-sparsifier-combined-num-hash-func` is unset; load a preset "
       "(e.g. --preset config/diffrating.ini)"},
  };
  for (const Case& tc : cases) {
    // Built anew for each row, so that no change leaks into the next one.
    Context ctx = valid_context();
    tc.change(ctx);
    auto result = validate(ctx);
    // The message can be read from a failed result alone, so a row that unexpectedly passes ends
    // the test here, and the rows after it are not run.
    ASSERT_FALSE(result.has_value()) << tc.name;
    if (tc.prefix_only) {
      EXPECT_TRUE(result.error().starts_with(tc.message)) << tc.name << ": " << result.error();
    } else {
      EXPECT_EQ(result.error(), tc.message) << tc.name;
    }
  }
}

// The order of the checks decides which message a user sees when several settings are wrong, so
// moving a check inside validate can break this test though each rule still holds.
TEST(Validate, TheFirstFailingCheckWins) {
  // A fresh context fails everything; the mode comes first.
  EXPECT_EQ(validate(Context{}).error(), "partitioning mode is undefined (`-m/--mode`)");
  // Three errors at once, set in an order unlike that of the checks. The bad veto must be reported
  // ahead of the unset `c-t` and the unimplemented deduplication.
  Context ctx = valid_context();
  ctx.coarsening.t = kUnsetU32;
  ctx.preprocessing.enable_deduplication = true;
  ctx.coarsening.rating_veto = -1;
  EXPECT_TRUE(validate(ctx).error().starts_with("diff-rating-veto"));
}

// The counterpart of the table of errors: values on the accepted edge of a range, and combinations
// that resemble a refused one. A beta of -0.0 passes because it does not compare below zero, and 0
// V-cycles are fine as long as no input partition is given.
TEST(Validate, BoundaryValuesThatPass) {
  const std::function<void(Context&)> passing[] = {
      [](Context& c) { c.coarsening.rating_form = 2; },
      [](Context& c) { c.coarsening.rating_beta = -0.0; },
      [](Context& c) { c.partition.vcycles = 0; },
      [](Context& c) { c.partition.vcycles = 7; },
      [](Context& c) {
        c.partition.input_partition_file = "p";
        c.partition.vcycles = 1;
      },
      [](Context& c) {
        c.partition.input_partition_file = "p";
        c.partition.vcycles = 3;
      },
      [](Context& c) {
        // Smallest population together with the smallest positive budget; the next entry takes the
        // largest population, 64, with a time limit in place of the budget.
        c.partition_evolutionary = true;
        c.partition.search_budget = 1;
        c.partition.search_population = 2;
      },
      [](Context& c) {
        c.partition_evolutionary = true;
        c.partition.time_limit = 1;
        c.partition.search_population = 64;
      },
      [](Context& c) {
        // Smallest pool with all it depends on. Without the last assignment it would fail like the
        // row "pool without noinvlam".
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
        // Under another algorithm with the embedding off these two settings are errors; here they
        // must pass.
        c.coarsening.net_collapse = 1;
        c.refinement.pierce_sweeps = 3;
      },
  };
  // The entries have no names, so the index, counted from 0, identifies a failing one.
  for (std::size_t i = 0; i < std::size(passing); ++i) {
    Context ctx = valid_context();
    passing[i](ctx);
    auto result = validate(ctx);
    EXPECT_TRUE(result.has_value()) << "case " << i << ": " << result.error();
  }
}

// Each value goes in through its preset key, so a rule that reads the wrong field fails too.
TEST(ValidateValues, EveryOutOfRangeValueNamesKeyValueAndRange) {
  // `value` is text because it takes the same route as a line of a preset, parser included. That
  // also lets a row give nan, inf or numbers beyond the i32 range.
  struct ValueCase {
    const char* key;
    const char* value;
    std::string message;
  };
  // The two fragments differ at zero: 0 is fine where a value must be non-negative and refused
  // where it must be positive. A row adds the key in front and the printed value behind, as in
  // "c-s must be finite and positive (got -1)".
  const std::string non_negative = " must be finite and non-negative (got ";
  const std::string positive = " must be finite and positive (got ";
  // The key in the message is the full one, so the short form `e` is reported as epsilon. The last
  // row breaks a relation and not a range: 14 is allowed for `diff-resview`, but it needs
  // `diff-resview-m` of at least 14 + 3 = 17 and the default is 16.
  const ValueCase cases[] = {
      {"epsilon", "-0.01", "epsilon" + non_negative + "-0.01)"},
      {"e", "nan", "epsilon" + non_negative + "NaN)"},
      {"epsilon", "-inf", "epsilon" + non_negative + "-inf)"},
      {"epsilon", "inf", "epsilon" + non_negative + "inf)"},
      {"p-maxnet-removal-factor", "-1", "p-maxnet-removal-factor" + non_negative + "-1)"},
      {"p-min-eps-improvement", "nan", "p-min-eps-improvement" + non_negative + "NaN)"},
      {"i-heavy-node-runs", "-0.5", "i-heavy-node-runs" + non_negative + "-0.5)"},
      {"i-candidates-climb", "0", "i-candidates-climb" + positive + "0)"},
      {"c-s", "-1", "c-s" + positive + "-1)"},
      {"c-s", "nan", "c-s" + positive + "NaN)"},
      {"c-s", "inf", "c-s" + positive + "inf)"},
      {"i-c-s", "0", "i-c-s" + positive + "0)"},
      {"r-hfc-scaling", "nan", "r-hfc-scaling" + positive + "NaN)"},
      {"i-r-hfc-scaling", "0", "i-r-hfc-scaling" + positive + "0)"},
      {"r-fm-stop-alpha", "nan",
       "r-fm-stop-alpha must be a number; a negative one means no limit (got NaN)"},
      {"i-r-fm-stop-alpha", "NaN",
       "i-r-fm-stop-alpha must be a number; a negative one means no limit (got NaN)"},
      {"diff-cap-mult", "0", "diff-cap-mult" + positive + "0)"},
      {"diff-netcollapse-adaptive", "-0.1", "diff-netcollapse-adaptive" + non_negative + "-0.1)"},
      {"diff-netcollapse-floor", "inf", "diff-netcollapse-floor" + non_negative + "inf)"},
      {"diff-netcollapse-late", "nan", "diff-netcollapse-late" + non_negative + "NaN)"},
      {"diff-netcollapse-tau", "-1", "diff-netcollapse-tau" + non_negative + "-1)"},
      {"cmaxnet", "0", "cmaxnet must be in 2..=4294967295 (got 0)"},
      {"cmaxnet", "1", "cmaxnet must be in 2..=4294967295 (got 1)"},
      {"p-smallest-maxnet-threshold", "1",
       "p-smallest-maxnet-threshold must be in 2..=4294967295 (got 1)"},
      {"i-runs", "0", "i-runs must be in 1..=4294967295 (got 0)"},
      {"i-candidates", "0", "i-candidates must be in 1..=64 (got 0)"},
      {"i-candidates", "65", "i-candidates must be in 1..=64 (got 65)"},
      {"c-t", "0", "c-t must be in 1..=2147483647 (got 0)"},
      {"c-t", "2147483648", "c-t must be in 1..=2147483647 (got 2147483648)"},
      {"i-c-t", "0", "i-c-t must be in 1..=2147483647 (got 0)"},
      {"r-runs", "-2", "r-runs must be -1 (unlimited) or in 1..=2147483647 (got -2)"},
      {"i-r-runs", "0", "i-r-runs must be -1 (unlimited) or in 1..=2147483647 (got 0)"},
      {"r-fm-stop-i", "0", "r-fm-stop-i must be in 1..=4294967295 (got 0)"},
      {"i-r-fm-stop-i", "0", "i-r-fm-stop-i must be in 1..=4294967295 (got 0)"},
      {"r-hfc-region-layers", "-1", "r-hfc-region-layers must be in 0..=2147483647 (got -1)"},
      {"i-r-hfc-region-layers", "-6", "i-r-hfc-region-layers must be in 0..=2147483647 (got -6)"},
      {"diff-pierce", "-1", "diff-pierce must be in 0..=2147483647 (got -1)"},
      {"diff-pierce-mode", "7", "diff-pierce-mode must be in 1..=2 (got 7)"},
      {"diff-pierce-mode", "0", "diff-pierce-mode must be in 1..=2 (got 0)"},
      {"p-max-louvain-pass-iterations", "0",
       "p-max-louvain-pass-iterations must be in 1..=4294967295 (got 0)"},
      {"p-large-he-threshold", "1", "p-large-he-threshold must be in 2..=4294967295 (got 1)"},
      {"p-sparsifier-max-cluster-size", "1",
       "p-sparsifier-max-cluster-size must be in 2..=4294967295 (got 1)"},
      {"p-sparsifier-min-cluster-size", "0",
       "p-sparsifier-min-cluster-size must be in 1..=4294967295 (got 0)"},
      {"p-sparsifier-num-hash-func", "0",
       "p-sparsifier-num-hash-func must be in 1..=4294967295 (got 0)"},
      {"p-sparsifier-combined-num-hash-func", "0",
       "p-sparsifier-combined-num-hash-func must be in 1..=4294967295 (got 0)"},
      {"diff-view", "2", "diff-view must be in 0..=1 (got 2)"},
      {"diff-sweeps", "-1", "diff-sweeps must be in 0..=2147483647 (got -1)"},
      {"diff-initial", "0", "diff-initial must be in 1..=2147483647 (got 0)"},
      {"diff-interval", "0", "diff-interval must be in 1..=2147483647 (got 0)"},
      {"diff-jitter", "-1", "diff-jitter must be in 0..=1 (got -1)"},
      {"diff-resview-m", "3", "diff-resview-m must be in 4..=256 (got 3)"},
      {"diff-resview-m", "257", "diff-resview-m must be in 4..=256 (got 257)"},
      {"diff-resview", "-1", "diff-resview must be in 0..=253 (got -1)"},
      {"diff-resview-sample", "2", "diff-resview-sample must be in 0..=1 (got 2)"},
      {"diff-cycle-seedjitter", "2", "diff-cycle-seedjitter must be in 0..=1 (got 2)"},
      {"diff-comp-schedule", "-1", "diff-comp-schedule must be in 0..=1 (got -1)"},
      {"diff-weight-ops", "3", "diff-weight-ops must be in 0..=1 (got 3)"},
      {"diff-embed-recheck", "-1", "diff-embed-recheck must be in 0..=2147483647 (got -1)"},
      {"diff-netcollapse", "2", "diff-netcollapse must be in 0..=1 (got 2)"},
      {"diff-netcollapse-eps-aware", "3", "diff-netcollapse-eps-aware must be in 0..=2 (got 3)"},
      {"diff-netcollapse-maxsize", "1",
       "diff-netcollapse-maxsize must be in 2..=2147483647 (got 1)"},
      {"diff-cluster-passes", "-1", "diff-cluster-passes must be in 0..=2147483647 (got -1)"},
      {"diff-cluster-order", "2", "diff-cluster-order must be in 0..=1 (got 2)"},
      {"diff-rerate-lazy", "-1", "diff-rerate-lazy must be in 0..=1 (got -1)"},
      {"diff-uncoarsen-batch", "-1", "diff-uncoarsen-batch must be in 0..=2147483647 (got -1)"},
      {"diff-resview", "14", "diff-resview 14 needs diff-resview-m of at least 17 (got 16)"},
  };
  for (const ValueCase& tc : cases) {
    Context ctx = valid_context();
    auto known = ctx.set_option(tc.key, tc.value, 1);
    // Two things can go wrong before any rule runs: the call may fail, or it may return false.
    // Either one ends the test with the key, so a mistyped key is not mistaken for a rule that
    // does not fire.
    ASSERT_TRUE(known.has_value() && *known) << tc.key;
    auto values = validate_values(ctx);
    ASSERT_FALSE(values.has_value()) << tc.key << "=" << tc.value;
    EXPECT_EQ(values.error(), tc.message);
    // The pipeline's validation runs the same rules.
    EXPECT_EQ(validate(ctx).error(), tc.message);
  }
  // Both sizes are within their own ranges, at least 1 and at least 2, so the comparison between
  // them has to find the error.
  Context sparsifier = valid_context();
  sparsifier.preprocessing.sparsifier_min_cluster_size = 11;
  sparsifier.preprocessing.sparsifier_max_cluster_size = 10;
  EXPECT_EQ(validate_values(sparsifier).error(),
            "p-sparsifier-min-cluster-size 11 exceeds p-sparsifier-max-cluster-size 10");
}

// Large values are where the marker matters: `c-t` refuses 2147483648 but takes 4294967295, which
// means unset and is left for validate to report. Other entries show what has no range rule here,
// such as a negative seed, or a rule looser than its neighbours: `r-fm-stop-alpha` may be infinite
// or negative, just not NaN.
TEST(ValidateValues, EdgesOfEachRangeAndUnsetMarkersPass) {
  const std::pair<const char*, const char*> passing[] = {
      {"epsilon", "0"},
      {"epsilon", "-0"},
      {"epsilon", "1e300"},
      {"c-s", "1e-9"},
      {"r-fm-stop-alpha", "-1"},
      {"r-fm-stop-alpha", "inf"},
      {"cmaxnet", "2"},
      {"cmaxnet", "4294967295"},
      {"i-runs", "1"},
      {"c-t", "4294967295"},
      {"c-t", "2147483647"},
      {"i-c-t", "4294967295"},
      {"r-runs", "-1"},
      {"i-r-runs", "1"},
      {"r-fm-stop-i", "4294967295"},
      {"diff-pierce-mode", "2"},
      {"diff-netcollapse-eps-aware", "2"},
      {"diff-resview-m", "4"},
      {"diff-resview-m", "256"},
      {"diff-sweeps", "0"},
      {"p-sparsifier-min-cluster-size", "4294967295"},
      {"diff-maxnet", "-1"},
      {"seed", "-5"},
      {"time-limit-factor", "nan"},
  };
  for (const auto& [key, value] : passing) {
    Context ctx = valid_context();
    // value_or(false) folds a failed call and an unknown key into the same false.
    ASSERT_TRUE(ctx.set_option(key, value, 1).value_or(false)) << key;
    auto values = validate_values(ctx);
    EXPECT_TRUE(values.has_value()) << key << "=" << value << ": " << values.error();
  }
  // The edge next to the refused `diff-resview` 14: 13 columns need 13 + 3 = 16, exactly the
  // default.
  Context resview = valid_context();
  resview.coarsening.resistance_columns = 13;
  EXPECT_TRUE(validate_values(resview).has_value());
  // The same fresh context fails validate because its mode is undefined. Here it must pass, since
  // an unset setting is not a value out of range.
  EXPECT_TRUE(validate_values(Context{}).has_value()) << "defaults and unset markers";
}

TEST(SetupContextLimits, HugeEpsilonSaturatesTheBlockBounds) {
  Context ctx = valid_context();
  // This epsilon passes the range check, so the derivation has to cope with it. A bound of 3.75e9
  // * (1 + 1e300) is about 3.75e309, too large for i64 and even for f64, and casting such a value
  // to an integer is undefined in C++. The bound must therefore stop at the largest i64.
  ctx.partition.epsilon = 1e300;
  setup_context_limits(ctx, 7'500'000'000);
  // Half of 7.5e9 does not fit in 32 bits, so this also fails if a weight is narrowed on the way.
  EXPECT_EQ(ctx.partition.perfect_part_weights, (std::vector<i64>{3'750'000'000, 3'750'000'000}));
  const i64 top = std::numeric_limits<i64>::max();
  EXPECT_EQ(ctx.partition.max_part_weights, (std::vector<i64>{top, top}));
  // The bounds for initial partitioning are set up by a call of their own, which must saturate in
  // the same way. Its block count is assigned before that call.
  ctx.initial_partitioning.k = 2;
  ctx.setup_initial_partitioning_part_weights();
  EXPECT_EQ(ctx.initial_partitioning.max_part_weights, (std::vector<i64>{top, top}));
}

// Uses totals small enough to check by hand, first one that does not divide evenly by 2 and then
// one that does.
TEST(SetupContextLimits, DerivesWeightsAndLimits) {
  Context ctx = valid_context();
  setup_context_limits(ctx, 101);
  // 101 / 2 = 50.5 is rounded up to 51, and the bound 1.03 * 51 = 52.53 is rounded down to 52.
  EXPECT_EQ(ctx.partition.perfect_part_weights, (std::vector<i64>{51, 51}));
  EXPECT_EQ(ctx.partition.max_part_weights, (std::vector<i64>{52, 52}));
  EXPECT_EQ(ctx.coarsening.contraction_limit, 320u);
  EXPECT_DOUBLE_EQ(ctx.coarsening.node_weight_fraction, 1.0 / 320.0);
  // The share is 101 * 1 / 320, about 0.32. Rounding up gives 1; rounding down would give 0 and
  // leave no room for a node of weight 1.
  EXPECT_EQ(ctx.coarsening.max_allowed_node_weight, 1);
  EXPECT_EQ(ctx.partition.block_range_low, 1);
  EXPECT_EQ(ctx.partition.block_range_high, 2u);
  EXPECT_EQ(ctx.initial_partitioning.block_multiplicities, (std::vector<u32>{1, 1}));

  // The second call reuses the context, so it must replace the earlier results: the bounds are
  // again two entries, now 1.03 * 500 = 515, and not four.
  ctx.coarsening.s = 3.5;
  setup_context_limits(ctx, 1000);
  EXPECT_EQ(ctx.coarsening.max_allowed_node_weight, 11);  // ceil(1000 * 3.5 / 320)
  EXPECT_EQ(ctx.partition.max_part_weights, (std::vector<i64>{515, 515}));
}

}  // namespace
}  // namespace zarvel
