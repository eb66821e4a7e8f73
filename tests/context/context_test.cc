/*
 * Checks the configuration object from its defaults up to loading whole files. Table-driven tests
 * feed key and value strings to set_option on a fresh Context per row, then look at the typed
 * field or the exact error text. The ini tests push complete texts through the same keys and add
 * line numbers, trimming and the collection of unknown keys. The remaining tests cover cloning and
 * the block weights, where setup_part_weights has to run before the initial partitioning weights
 * are derived from its result. Each test builds its own Context, so no state passes from one test
 * to another.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zarvel {
namespace {

// Marker for an unset floating-point option. Exact comparison works because the value is stored as
// is and never computed. At namespace scope it can be used in the captureless lambdas of the
// option table.
constexpr f64 kMaxF64 = std::numeric_limits<f64>::max();

// Pins the defaults that other code can compare against to tell "not set" from a real value. Unset
// numbers mostly sit at the maximum of their own type: 4294967295 for 32-bit unsigned,
// 18446744073709551615 for 64-bit unsigned, 2147483647 for signed run counts. The nested initial
// partitioning groups need the same markers as the top-level ones.
TEST(Context, FreshContextHasDefaultsAndUnsetMarkers) {
  Context ctx;
  EXPECT_EQ(ctx.partition.epsilon, kMaxF64);
  EXPECT_EQ(ctx.coarsening.s, kMaxF64);
  EXPECT_EQ(ctx.initial_partitioning.coarsening.s, kMaxF64);
  EXPECT_EQ(ctx.coarsening.t, 4294967295u);
  EXPECT_EQ(ctx.initial_partitioning.coarsening.t, 4294967295u);
  EXPECT_EQ(ctx.initial_partitioning.runs, 4294967295u);
  EXPECT_EQ(ctx.partition.vcycles, 4294967295u);
  EXPECT_EQ(ctx.partition.cmaxnet, 4294967295u);
  EXPECT_EQ(ctx.refinement.flow_beta, 18446744073709551615ull);
  EXPECT_EQ(ctx.refinement.runs, 2147483647);
  EXPECT_EQ(ctx.initial_partitioning.refinement.runs, 2147483647);
  EXPECT_EQ(ctx.partition.mode, Mode::UNDEFINED);
  EXPECT_EQ(ctx.partition.objective, Objective::UNDEFINED);
  EXPECT_EQ(ctx.snapshot_path, "None");
  EXPECT_EQ(ctx.initial_partitioning.snapshot_path, "None");
  // The block count is signed and uses -1 as its unset value, unlike the unsigned counters above,
  // which use their maximum.
  EXPECT_EQ(ctx.partition.k, -1);
  // A third state beside the two that the boolean option can store: true gives 0 and false gives
  // 1, so 2 means the option was never given.
  EXPECT_EQ(ctx.coarsening.community_policy, 2);
  EXPECT_EQ(ctx.refinement.size_constraint, FlowHypergraphSizeConstraint::pw);
  EXPECT_EQ(ctx.preprocessing.community_algorithm, CommunityAlgorithm::louvain);
  EXPECT_EQ(ctx.initial_partitioning.pool_mask, 6071u);
  EXPECT_EQ(ctx.coarsening.sweeps, 24);
  EXPECT_EQ(ctx.coarsening.lanczos_basis_size, 16);
  EXPECT_TRUE(ctx.initial_partitioning.bp_heuristic_prepacking);
  EXPECT_TRUE(ctx.refinement.distance_based_piercing);
}

// Parsing is case-sensitive and does not trim, so "MULTI" and " direct" give nullopt. Trimming is
// left to the ini reader, which strips keys and values before they get here.
TEST(Context, EnumerationsParseExactSpellingsAndDisplayThem) {
  // Two spellings map to one enumerator: "multilevel" is an alias, while the listing in error
  // messages shows only "multi".
  EXPECT_EQ(from_str_exact<InitialPartitioningTechnique>("multilevel"),
            InitialPartitioningTechnique::multi);
  EXPECT_EQ(from_str_exact<InitialPartitioningTechnique>("multi"),
            InitialPartitioningTechnique::multi);
  EXPECT_EQ(from_str_exact<InitialPartitioningTechnique>("MULTI"), std::nullopt);
  EXPECT_EQ(from_str_exact<Mode>(" direct"), std::nullopt);
  // UNDEFINED can be parsed for Mode but not for FlowHypergraphSizeConstraint, whose default is
  // the real value pw. Adding it to every enumeration would break the second expectation.
  EXPECT_EQ(from_str_exact<Mode>("UNDEFINED"), Mode::UNDEFINED);
  EXPECT_EQ(from_str_exact<FlowHypergraphSizeConstraint>("mf-style"),
            FlowHypergraphSizeConstraint::mf_style);
  EXPECT_EQ(from_str_exact<FlowHypergraphSizeConstraint>("UNDEFINED"), std::nullopt);
  EXPECT_EQ(from_str_exact<InitialPartitionerAlgorithm>("pool"), InitialPartitionerAlgorithm::pool);
  // Pins the numeric value. In the listing order used by the error message for i-algo,
  // greedy_sequential is 0 and pool, the fourteenth name, is 13; inserting an algorithm before it
  // would shift the number.
  EXPECT_EQ(static_cast<int>(InitialPartitionerAlgorithm::pool), 13);
  EXPECT_EQ(to_string(CoarseningAlgorithm::diffusion_rating), "diffusion_rating");
  EXPECT_EQ(to_string(RefinementAlgorithm::UNDEFINED), "UNDEFINED");
  EXPECT_EQ(to_string(RatingFunction::edge_frequency), "edge_frequency");
  // The list follows a fixed order and leaves out UNDEFINED. Error messages embed such a list word
  // for word, so a change of order or separator also changes those messages.
  EXPECT_EQ(listed_spellings<FlowExecutionMode>(), "constant, multilevel, exponential");
  EXPECT_EQ(listed_spellings<FlowHypergraphSizeConstraint>(), "pw, mpw, mf-style");
}

// One accepted setting: the predicate receives the whole Context, so a row can check the target
// field and also that a sibling group kept its default.
struct GoodCase {
  const char* key;
  const char* value;
  std::function<bool(const Context&)> holds;
};

TEST(ContextSetOption, StoresEveryKindOfValue) {
  // Rows mix plain parsing with special mappings. For r-runs, -1 becomes 2147483647, yet -2 is
  // stored unchanged; for the fm-stop-alpha keys, both -1 and -0.5 become the unset marker. A
  // leading plus is accepted, even for unsigned fields. Booleans ignore case and also take yes, on
  // and 1. NaN needs isnan because it never compares equal, not even to itself.
  const GoodCase cases[] = {
      {"hypergraph", "a b.hgr",
       [](const Context& c) { return c.partition.hypergraph_file == "a b.hgr"; }},
      {"h", "x.hgr", [](const Context& c) { return c.partition.hypergraph_file == "x.hgr"; }},
      {"f", "x.fix", [](const Context& c) { return c.partition.fixed_vertex_file == "x.fix"; }},
      {"snapshot-path", "#keep", [](const Context& c) { return c.snapshot_path == "#keep"; }},
      {"e", "0.03", [](const Context& c) { return c.partition.epsilon == 0.03; }},
      {"epsilon", "-1.5e-2", [](const Context& c) { return c.partition.epsilon == -0.015; }},
      {"epsilon", "INF", [](const Context& c) { return std::isinf(c.partition.epsilon); }},
      {"epsilon", "NaN", [](const Context& c) { return std::isnan(c.partition.epsilon); }},
      {"time-limit", "-9223372036854775808",
       [](const Context& c) { return c.partition.time_limit == INT64_MIN; }},
      {"seed", "-2147483648", [](const Context& c) { return c.partition.seed == INT32_MIN; }},
      {"seed", "+7", [](const Context& c) { return c.partition.seed == 7; }},
      {"vcycles", "+3", [](const Context& c) { return c.partition.vcycles == 3u; }},
      {"cmaxnet", "4294967295",
       [](const Context& c) { return c.partition.cmaxnet == 4294967295u; }},
      {"r-flow-beta", "18446744073709551615",
       [](const Context& c) { return c.refinement.flow_beta == 18446744073709551615ull; }},
      {"v", "YES", [](const Context& c) { return c.partition.verbose; }},
      {"verbose", "On", [](const Context& c) { return c.partition.verbose; }},
      {"q", "1", [](const Context& c) { return c.partition.quiet; }},
      {"s", "true", [](const Context& c) { return c.partition.sp_process; }},
      {"w", "true", [](const Context& c) { return c.partition.write_partition; }},
      {"i-bp-heuristic-prepacking", "OFF",
       [](const Context& c) { return !c.initial_partitioning.bp_heuristic_prepacking; }},
      {"m", "recursive", [](const Context& c) { return c.partition.mode == Mode::recursive; }},
      {"o", "km1", [](const Context& c) { return c.partition.objective == Objective::km1; }},
      {"c-type", "UNDEFINED",
       [](const Context& c) { return c.coarsening.algorithm == CoarseningAlgorithm::UNDEFINED; }},
      {"i-c-type", "ml_style",
       [](const Context& c) {
         // The i- prefix addresses the nested group alone. The second half of the condition fails
         // if the value also leaks into the top-level coarsening settings.
         return c.initial_partitioning.coarsening.algorithm == CoarseningAlgorithm::ml_style &&
                c.coarsening.algorithm == CoarseningAlgorithm::UNDEFINED;
       }},
      {"i-technique", "multilevel",
       [](const Context& c) {
         return c.initial_partitioning.technique == InitialPartitioningTechnique::multi;
       }},
      {"r-runs", "-1", [](const Context& c) { return c.refinement.runs == 2147483647; }},
      {"r-runs", "-2", [](const Context& c) { return c.refinement.runs == -2; }},
      {"i-r-runs", "-1",
       [](const Context& c) { return c.initial_partitioning.refinement.runs == 2147483647; }},
      {"i-r-runs", "3",
       [](const Context& c) {
         // The nested value 3 must not replace the top-level marker 2147483647, so both are
         // checked.
         return c.initial_partitioning.refinement.runs == 3 && c.refinement.runs == 2147483647;
       }},
      {"r-fm-stop-alpha", "-1",
       [](const Context& c) { return c.refinement.fm_stop_alpha == kMaxF64; }},
      {"r-fm-stop-alpha", "2.5",
       [](const Context& c) { return c.refinement.fm_stop_alpha == 2.5; }},
      {"i-r-fm-stop-alpha", "-0.5",
       [](const Context& c) { return c.initial_partitioning.refinement.fm_stop_alpha == kMaxF64; }},
      {"c-rating-use-communities", "true",
       [](const Context& c) { return c.coarsening.community_policy == 0; }},
      {"c-rating-use-communities", "false",
       [](const Context& c) { return c.coarsening.community_policy == 1; }},
      {"i-c-rating-use-communities", "true",
       [](const Context& c) {
         // The stored policy is inverted compared with the usual reading of a boolean: "true"
         // gives 0. The top-level policy stays at its unset value 2.
         return c.initial_partitioning.coarsening.community_policy == 0 &&
                c.coarsening.community_policy == 2;
       }},
      {"c-second-hierarchy", "true",
       [](const Context& c) {
         return c.coarsening.second_hierarchy &&
                !c.initial_partitioning.coarsening.second_hierarchy;
       }},
      {"c-second-hierarchy-compare", "0.25",
       [](const Context& c) { return c.coarsening.second_hierarchy_compare == 0.25; }},
      {"c-second-hierarchy-i-runs", "3",
       [](const Context& c) {
         return c.coarsening.second_hierarchy_ip_runs == 3 &&
                c.initial_partitioning.coarsening.second_hierarchy_ip_runs == 0;
       }},
      {"c-second-hierarchy-r-fm-stop-i", "12",
       [](const Context& c) {
         return c.coarsening.second_hierarchy_fm_stop_i == 12 &&
                c.initial_partitioning.coarsening.second_hierarchy_fm_stop_i == 0;
       }},
      {"c-second-hierarchy-r-fm-stop-fine-i", "4",
       [](const Context& c) {
         // Three fields have similar names, so the row also checks that neither the nested
         // coarsening copy nor the refinement setting of r-fm-stop-fine-i picked up the 4.
         return c.coarsening.second_hierarchy_fm_stop_fine_i == 4 &&
                c.initial_partitioning.coarsening.second_hierarchy_fm_stop_fine_i == 0 &&
                c.refinement.fm_stop_fine_i == 0;
       }},
      {"c-second-hierarchy-abandon", "0.05",
       [](const Context& c) {
         return c.coarsening.second_hierarchy_abandon == 0.05 &&
                c.initial_partitioning.coarsening.second_hierarchy_abandon == 0.0;
       }},
      {"c-second-hierarchy-branch", "0.125",
       [](const Context& c) {
         return c.coarsening.second_hierarchy_branch == 0.125 &&
                c.initial_partitioning.coarsening.second_hierarchy_branch == 0.0;
       }},
      {"c-rating-community-cross", "0.5",
       [](const Context& c) {
         return c.coarsening.community_cross_factor == 0.5 &&
                c.initial_partitioning.coarsening.community_cross_factor == 0.0;
       }},
      {"c-rating-community-lift", "10",
       [](const Context& c) { return c.coarsening.community_lift == 10.0; }},
      {"c-rating-max-net-size", "256",
       [](const Context& c) {
         return c.coarsening.rating_max_net_size == 256 &&
                c.initial_partitioning.coarsening.rating_max_net_size == 0;
       }},
      {"i-heavy-node-runs", "0.5",
       [](const Context& c) { return c.initial_partitioning.heavy_node_runs == 0.5; }},
      {"r-hfc-size-constraint", "mf-style",
       [](const Context& c) {
         return c.refinement.size_constraint == FlowHypergraphSizeConstraint::mf_style;
       }},
      {"r-fm-stop-fine-i", "8",
       [](const Context& c) {
         return c.refinement.fm_stop_fine_i == 8 &&
                c.initial_partitioning.refinement.fm_stop_fine_i == 0;
       }},
      {"r-hfc-region-layers", "6",
       [](const Context& c) {
         return c.refinement.region_layers == 6 &&
                c.initial_partitioning.refinement.region_layers == 0;
       }},
      {"i-r-hfc-mbc", "false",
       [](const Context& c) { return !c.initial_partitioning.refinement.most_balanced_cut; }},
      {"diff-sweeps", "30", [](const Context& c) { return c.coarsening.sweeps == 30; }},
      {"diff-netcollapse-tau", "0.25",
       [](const Context& c) { return c.coarsening.net_collapse_tau == 0.25; }},
      {"diff-pierce", "5", [](const Context& c) { return c.refinement.pierce_sweeps == 5; }},
      {"diff-flow-size-gate", "100000",
       [](const Context& c) { return c.refinement.flow_size_gate == 100000u; }},
      {"p-maxnet-removal-factor", "0.01",
       [](const Context& c) { return c.partition.max_net_removal_factor == 0.01; }},
      {"p-smallest-maxnet-threshold", "1000",
       [](const Context& c) { return c.partition.smallest_max_net_threshold == 1000u; }},
      {"p-sparsifier-num-hash-func", "5",
       [](const Context& c) { return c.preprocessing.sparsifier_num_hash_func == 5u; }},
      {"p-louvain-edge-weight", "non_uniform",
       [](const Context& c) {
         return c.preprocessing.louvain_edge_weight == LouvainEdgeWeight::non_uniform;
       }},
      {"partition-evolutionary", "yes", [](const Context& c) { return c.partition_evolutionary; }},
  };
  // A fresh Context per row keeps an earlier row from satisfying a later predicate, as with the
  // several rows that set epsilon or seed.
  for (const GoodCase& tc : cases) {
    Context ctx;
    auto known = ctx.set_option(tc.key, tc.value, 1);
    // set_option has three outcomes: an error for a bad value, true for a known key, false for an
    // unknown one. The assertion must stop the test before the result is dereferenced. The
    // streamed text is evaluated only on failure, so error() is not called on a successful result.
    ASSERT_TRUE(known.has_value()) << tc.key << "=" << tc.value << ": " << known.error().message;
    EXPECT_TRUE(*known) << tc.key;
    EXPECT_TRUE(tc.holds(ctx)) << tc.key << "=" << tc.value;
  }
}

// A rejected value must leave the Context as it was, and the message must quote the input
// unchanged, including an empty one.
TEST(ContextSetOption, RejectsBadValuesWithExactMessagesAndKeepsTheSetting) {
  struct BadCase {
    const char* key;
    const char* value;
    const char* message;
  };
  // The numeric rows sit just past the limits: 2147483648 is one above the signed 32-bit maximum,
  // 4294967296 one above the unsigned one. Unsigned fields refuse any minus sign here, even in
  // "-0". Forms that strtod would take wholly or in part, such as "0x10", "nan(1)" and "1e", are
  // errors too, so replacing the parser with it would break these rows.
  const BadCase cases[] = {
      {"seed", "abc", "invalid number `abc`"},
      {"seed", "2147483648", "invalid number `2147483648`"},
      {"seed", "", "invalid number ``"},
      {"seed", "1.0", "invalid number `1.0`"},
      {"seed", "+-1", "invalid number `+-1`"},
      {"cmaxnet", "-1", "invalid number `-1`"},
      {"cmaxnet", "4294967296", "invalid number `4294967296`"},
      {"r-flow-beta", "-0", "invalid number `-0`"},
      {"r-flow-beta", "18446744073709551616", "invalid number `18446744073709551616`"},
      {"time-limit", "9223372036854775808", "invalid number `9223372036854775808`"},
      {"epsilon", "0x10", "invalid number `0x10`"},
      {"epsilon", "1e", "invalid number `1e`"},
      {"epsilon", ".", "invalid number `.`"},
      {"epsilon", "nan(1)", "invalid number `nan(1)`"},
      {"r-fm-stop-alpha", "x", "invalid number `x`"},
      {"verbose", "y", "invalid boolean `y` (expected true/false)"},
      {"c-rating-use-communities", "2", "invalid boolean `2` (expected true/false)"},
      {"p-use-sparsifier", "", "invalid boolean `` (expected true/false)"},
      {"c-type", "Diffusion_Rating",
       "invalid value `Diffusion_Rating` (expected one of: heavy_full, heavy_lazy, ml_style, "
       "diffusion_rating, diffusion, do_nothing)"},
      {"i-c-type", "diffusion-rating",
       "invalid value `diffusion-rating` (expected one of: heavy_full, heavy_lazy, ml_style, "
       "diffusion_rating, diffusion, do_nothing)"},
      {"i-technique", "MULTI", "invalid value `MULTI` (expected one of: multi, flat)"},
      {"r-hfc-size-constraint", "UNDEFINED",
       "invalid value `UNDEFINED` (expected one of: pw, mpw, mf-style)"},
      {"m", "Direct", "invalid value `Direct` (expected one of: recursive, direct)"},
      {"i-algo", "",
       "invalid value `` (expected one of: greedy_sequential, greedy_global, greedy_round, "
       "greedy_sequential_maxpin, greedy_global_maxpin, greedy_round_maxpin, "
       "greedy_sequential_maxnet, greedy_global_maxnet, greedy_round_maxnet, bfs, random, lp, "
       "bin_packing, pool)"},
  };
  for (const BadCase& tc : cases) {
    Context ctx;
    // Snapshot taken before the failing call. It must be a separate copy, otherwise the
    // comparisons below would compare the object with itself.
    const Context before = ctx.clone();
    auto known = ctx.set_option(tc.key, tc.value, 7);
    ASSERT_FALSE(known.has_value()) << tc.key << "=" << tc.value;
    // The 7 passed to set_option is used only for the error prefix; the setter reads no file and
    // relies on the caller for the line number.
    EXPECT_EQ(known.error().to_string(), std::string("line 7: ") + tc.message);
    EXPECT_EQ(ctx.partition.seed, before.partition.seed);
    EXPECT_EQ(ctx.partition.cmaxnet, before.partition.cmaxnet);
    EXPECT_EQ(ctx.coarsening.community_policy, before.coarsening.community_policy);
  }
}

// An unknown key yields a successful result holding false, which lets a caller skip it or report
// it. The value "1" is valid both as a number and as a boolean, so the outcome depends on the key
// alone. Note that "k" is unknown although the Context has a block count, and "p-seed" is unknown
// although "seed" is not.
TEST(ContextSetOption, UnknownKeysAreNotErrors) {
  Context ctx;
  for (const char* key : {"k", "", "blocks", "c-unknown", "i-r-diff-pierce", "diff-", "p-seed"}) {
    auto known = ctx.set_option(key, "1", 3);
    ASSERT_TRUE(known.has_value()) << key;
    EXPECT_FALSE(*known) << key;
  }
  // Diffusion keys reach only the top-level groups.
  EXPECT_FALSE(*ctx.set_option("i-diff-sweeps", "3", 1));
  // The rejected nested key must also leave the nested sweeps at their default of 24.
  EXPECT_EQ(ctx.initial_partitioning.coarsening.sweeps, 24);
}

TEST(ContextIni, FileSyntax) {
  // Adjacent literals join into one text with mixed CRLF and LF endings. A # starts a comment only
  // as the first character after trimming, and a line is split at its first equals sign, so the
  // snapshot path keeps both its "=" and its "#" part.
  const std::string text =
      "# comment\r\n"
      "\r\n"
      "   # indented comment\n"
      "  epsilon =  0.05  \r\n"
      "c-type=diffusion_rating\n"
      "snapshot-path = a=b # not a comment\n"
      "unknown-key=whatever\n"
      "\t\xC2\xA0seed=3\xE3\x80\x80\n"  // NBSP and ideographic space are trimmed
      "seed=4\n"
      "i-runs=20";  // last line without a newline
  auto ctx = Context::from_ini_str(text);
  ASSERT_TRUE(ctx.has_value()) << ctx.error().to_string();
  EXPECT_EQ(ctx->partition.epsilon, 0.05);
  EXPECT_EQ(ctx->coarsening.algorithm, CoarseningAlgorithm::diffusion_rating);
  EXPECT_EQ(ctx->snapshot_path, "a=b # not a comment");
  // Lines are applied in order, so the last assignment to a repeated key wins.
  EXPECT_EQ(ctx->partition.seed, 4);
  EXPECT_EQ(ctx->initial_partitioning.runs, 20u);
}

// Unknown keys do not stop loading, as the later epsilon line shows, and are collected in file
// order through the optional pointer.
TEST(ContextIni, UnknownKeysAreSkippedAndReportedWithTheirLines) {
  const std::string text =
      "epsilom=0.5\n"
      "# r-fm-stop-x=1\n"
      "  r-fm-stop-j = 3\r\n"
      "k=3\n"
      "=0.2\n"
      "epsilon=0.1\n"
      "i-diff-sweeps=3";
  std::vector<UnknownKey> unknown;
  auto ctx = Context::from_ini_str(text, &unknown);
  ASSERT_TRUE(ctx.has_value()) << ctx.error().to_string();
  EXPECT_EQ(ctx->partition.epsilon, 0.1);
  const std::vector<std::pair<std::string, u64>> expected = {
      {"epsilom", 1}, {"r-fm-stop-j", 3}, {"k", 4}, {"", 5}, {"i-diff-sweeps", 7}};
  ASSERT_EQ(unknown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(unknown[i].key, expected[i].first);
    EXPECT_EQ(unknown[i].line, expected[i].second);
  }
  // Without a list the same text loads the same way.
  EXPECT_EQ(Context::from_ini_str(text)->partition.epsilon, 0.1);
}

TEST(ContextIni, ErrorsCarryTheLineNumberAndEarlierLinesStayApplied) {
  struct Case {
    const char* text;
    const char* rendered;
  };
  const Case cases[] = {
      {"seed=1\n\n# c\nseed=2\n\n\ncmaxnet=abc\nseed=9\n", "line 7: invalid number `abc`"},
      {"[general]\nseed=1\n", "line 1: expected `key=value`, got `[general]`"},
      {"seed=1\r\n  just words  \r\n", "line 2: expected `key=value`, got `just words`"},
      {"\n\nverbose = y\n", "line 3: invalid boolean `y` (expected true/false)"},
  };
  for (const Case& tc : cases) {
    auto ctx = Context::from_ini_str(tc.text);
    ASSERT_FALSE(ctx.has_value()) << tc.text;
    EXPECT_EQ(ctx.error().to_string(), tc.rendered);
  }
  // from_ini_str gives no Context on failure, so partial effects can only be seen by applying the
  // text to an existing object.
  Context ctx;
  auto applied = ctx.apply_ini_str("seed=5\nseed=x\nseed=6\n");
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().line, 2u);
  EXPECT_EQ(ctx.partition.seed, 5);
}

TEST(ContextIni, UnreadableFileIsLineZero) {
  auto ctx = Context::from_ini_file("/nonexistent/zarvel/preset.ini");
  ASSERT_FALSE(ctx.has_value());
  // Zero cannot clash with a position in the text, since real lines are numbered from 1.
  EXPECT_EQ(ctx.error().line, 0u);
  // Only the prefix is compared, leaving the reason after it free to vary.
  EXPECT_TRUE(ctx.error().to_string().starts_with("line 0: could not load context file: "))
      << ctx.error().to_string();
}

// Changes a vector element and a string through the copy, then reads the source. Sharing either
// storage between the two would show up as 9 or "y" in the original.
TEST(Context, CloneIsDeep) {
  Context a;
  a.partition.perfect_part_weights = {1, 2};
  a.partition.hypergraph_file = "x";
  Context b = a.clone();
  b.partition.perfect_part_weights[0] = 9;
  b.partition.hypergraph_file = "y";
  EXPECT_EQ(a.partition.perfect_part_weights[0], 1);
  EXPECT_EQ(a.partition.hypergraph_file, "x");
}

TEST(Context, InitialPartitioningPartWeightsFollowThePerfectWeights) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.03;
  // Must come first, because the nested weights are derived from the perfect weights it stores.
  // With 101 over 2 blocks the share is 50.5, expected as 51.
  ctx.setup_part_weights(101);
  ctx.initial_partitioning.k = 2;
  ctx.initial_partitioning.max_part_weights = {7, 7, 7};  // stale entries are dropped
  ctx.setup_initial_partitioning_part_weights();
  EXPECT_EQ(ctx.initial_partitioning.perfect_part_weights, (std::vector<i64>{51, 51}));
  // A slack of 3% on 51 gives 52.53, and the expected limit is 52, so the fraction is dropped. The
  // result has two entries, which shows that the three old ones were replaced and not appended to.
  EXPECT_EQ(ctx.initial_partitioning.max_part_weights, (std::vector<i64>{52, 52}));
  // Only blocks 0 and 1 have perfect weights, so a nested count of 3 asks for a block 2 that does
  // not exist. The call must abort and name that block; the death test runs it in a child process
  // and matches the text against its stderr.
  ctx.initial_partitioning.k = 3;
  EXPECT_DEATH(ctx.setup_initial_partitioning_part_weights(), "block 2");
}

// The slack scales the perfect weight, so even with an epsilon of 0.5 a total of zero gives limits
// of zero. Both vectors still get one entry per block.
TEST(Context, PartWeightsOfAnEmptyHypergraphAreZero) {
  Context ctx;
  ctx.partition.k = 2;
  ctx.partition.epsilon = 0.5;
  ctx.setup_part_weights(0);
  EXPECT_EQ(ctx.partition.perfect_part_weights, (std::vector<i64>{0, 0}));
  EXPECT_EQ(ctx.partition.max_part_weights, (std::vector<i64>{0, 0}));
}

}  // namespace
}  // namespace zarvel
