/*
 * Pins down how command line values and a preset file are merged into one Context, and the wording
 * of the errors, warnings and reports that go with it. The BuildContext tests write a preset to a
 * temporary file, fill the option slots of a CommandLine and run build_context on it, looking at
 * the Context or error it gives and at the warnings it prints. The other tests call the option
 * value check, the option table and the two report functions directly. Many messages are compared
 * in full, so rewording one means changing its test too.
 */
#include "app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

#include "api_impl.h"
#include "cli.h"
#include "io/hypergraph_io.h"

namespace zarvel {
namespace {

// The process id in the name keeps test processes running at the same time from overwriting each
// other's files. Within one process, a repeated name replaces the earlier file.
std::string write_temp(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "zarvel_app_" + std::to_string(::getpid()) + "_" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the caller can open the path.
  std::ofstream(path) << text;
  return path;
}

const char* kPreset =
    "mode=direct\nobjective=cut\nepsilon=0.03\nc-type=diffusion_rating\nc-t=160\ni-runs=20\n";

// Fills the slots for hypergraph, blocks and preset first and then applies the extra pairs, so an
// extra pair may also replace one of these three. Slots not named here keep the state a new
// CommandLine gives them.
CommandLine command_line(const std::string& preset,
                         std::initializer_list<std::pair<const char*, const char*>> extra) {
  CommandLine cl;
  cl.values[option_index("hypergraph")] = "g.hgr";
  cl.values[option_index("blocks")] = "2";
  cl.values[option_index("preset")] = preset;
  for (const auto& [name, value] : extra) cl.values[option_index(name)] = value;
  return cl;
}

// Runs build_context and returns the context together with the warning text.
std::pair<Result<Context>, std::string> build(const CommandLine& cl) {
  std::FILE* warnings = std::tmpfile();
  auto options = build_context(cl, warnings);
  // Copies the context out, because the options object that holds it ends with this function; a
  // failure is passed on as its error text.
  Result<Context> ctx =
      options ? Result<Context>(options->impl().context) : std::unexpected(options.error());
  // A stream that was just written must be repositioned before it is read; this also takes the
  // reading back to the first warning.
  std::rewind(warnings);
  std::string text;
  // A warning longer than the buffer arrives in several pieces, which the appending joins again,
  // so long temporary paths do not cut the text.
  char buf[256];
  while (std::fgets(buf, sizeof(buf), warnings)) text += buf;
  std::fclose(warnings);
  return {std::move(ctx), text};
}

TEST(CheckOptionValue, AcceptsExactlyTheRangeOfEachType) {
  struct Case {
    ValueKind kind;
    const char* value;
    bool ok;
  };
  // The integer cases sit on both sides of a limit: 4294967295 fits u32 and 4294967296 does not.
  // Exponents and hex digits are refused for i32, and a minus sign is refused for the unsigned
  // kinds rather than wrapped around.
  const Case cases[] = {
      {ValueKind::i32, "-2147483648", true}, {ValueKind::i32, "2147483647", true},
      {ValueKind::i32, "2147483648", false}, {ValueKind::i32, "1e3", false},
      {ValueKind::i32, "0x10", false},       {ValueKind::i32, "", false},
      {ValueKind::u32, "4294967295", true},  {ValueKind::u32, "4294967296", false},
      {ValueKind::u32, "-1", false},         {ValueKind::u64, "18446744073709551615", true},
      {ValueKind::u64, "-1", false},         {ValueKind::u64, "18446744073709551616", false},
      {ValueKind::f64, "2.5", true},         {ValueKind::f64, "-1e-3", true},
      {ValueKind::f64, "abc", false},        {ValueKind::boolean, "true", true},
      {ValueKind::boolean, "false", true},   {ValueKind::boolean, "True", false},
      {ValueKind::boolean, "1", false},      {ValueKind::boolean, "yes", false},
      {ValueKind::text, "", true},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(check_option_value(tc.kind, tc.value).has_value(), tc.ok) << tc.value;
}

TEST(CommandLineTable, HasEveryOptionOnceInOrder) {
  EXPECT_EQ(kOptions.size(), 50u);
  // The position in the table matters, not just the presence: search-budget has to follow
  // time-limit directly.
  EXPECT_EQ(option_index("search-budget"), option_index("time-limit") + 1);
  EXPECT_EQ(kOptions.front().long_name, "hypergraph");
  EXPECT_EQ(kOptions.back().long_name, "diff-pierce-mode");
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    // Also rules out duplicates: two entries with the same name would need one lookup to return
    // two different indices.
    EXPECT_EQ(option_index(kOptions[i].long_name), i);
    // Every override names a key the preset layer knows.
    if (!kOptions[i].preset_key.empty()) {
      // A new Context for each key, so that no value set earlier can influence the result.
      Context ctx;
      auto known = ctx.set_option(kOptions[i].preset_key,
                                  kOptions[i].kind == ValueKind::boolean ? "true" : "1", 0);
      // Two separate outcomes: an error means the value was refused, while a false result means
      // the key is unknown. The first must be ruled out before the result is dereferenced.
      ASSERT_TRUE(known.has_value()) << kOptions[i].long_name;
      EXPECT_TRUE(*known) << kOptions[i].long_name;
    }
  }
}

TEST(BuildContext, AppliesPresetThenOverrides) {
  // The preset names another hypergraph and other values for epsilon and diff-sweeps than the
  // command line, so the checks below show which source won. Only cmaxnet and seed are left to the
  // preset.
  const std::string preset = write_temp("overrides.ini", std::string(kPreset) +
                                                             "hypergraph=preset.hgr\nseed=4\n"
                                                             "diff-sweeps=10\ncmaxnet=50\n");
  auto [ctx, warnings] = build(command_line(preset, {{"epsilon", "0.1"},
                                                     {"mode", "recursive"},
                                                     {"objective", "km1"},
                                                     {"diff-sweeps", "+12"},
                                                     {"write-partition", "true"},
                                                     {"diff-flow-size-gate", "7"}}));
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->partition.hypergraph_file, "g.hgr");
  EXPECT_EQ(ctx->partition.k, 2);
  EXPECT_EQ(ctx->partition.epsilon, 0.1);
  EXPECT_EQ(ctx->partition.mode, Mode::recursive);
  EXPECT_EQ(ctx->partition.objective, Objective::km1);
  // The command line gave +12, so a leading plus sign is accepted, and it replaces the 10 of the
  // preset.
  EXPECT_EQ(ctx->coarsening.sweeps, 12);
  EXPECT_EQ(ctx->partition.cmaxnet, 50u);  // not given: the preset stays
  EXPECT_EQ(ctx->partition.seed, 4);
  EXPECT_TRUE(ctx->partition.write_partition);
  EXPECT_EQ(ctx->refinement.flow_size_gate, 7u);
  EXPECT_EQ(warnings, "");
}

TEST(BuildContext, TimeLimitRoundsHalvesAwayFromZero) {
  const std::string preset = write_temp("time.ini", kPreset);
  // The two halves tell rounding rules apart: rounding to even would turn 2.5 into 2, and adding a
  // half and rounding down would turn -2.5 into -2.
  const std::pair<const char*, i64> cases[] = {{"2.5", 3}, {"-2.5", -3}, {"2.49", 2}, {"0", 0}};
  for (const auto& [text, expected] : cases) {
    auto [ctx, warnings] = build(command_line(preset, {{"time-limit", text}}));
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(ctx->partition.time_limit, expected) << text;
  }
}

TEST(BuildContext, PartFileImpliesRefinementUnlessTheOptionSaysFalse) {
  const std::string preset = write_temp("part.ini", kPreset);
  auto [alone, w1] = build(command_line(preset, {{"part-file", "g.part"}}));
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->partition.input_partition_file, "g.part");
  EXPECT_TRUE(alone->partition.refine_input_partition);
  // An explicit false has to be told apart from an option that was not given, since only the
  // latter lets part-file switch refinement on.
  auto [off, w2] = build(command_line(
      preset, {{"part-file", "g.part"}, {"vcycle-refinement-for-input-partition", "false"}}));
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->partition.refine_input_partition);
}

TEST(BuildContext, NegativeSeedWarnsAndFallsBackToOne) {
  const std::string preset = write_temp("seed.ini", std::string(kPreset) + "seed=-5\n");
  auto [from_preset, w1] = build(command_line(preset, {}));
  ASSERT_TRUE(from_preset.has_value());
  EXPECT_EQ(from_preset->partition.seed, 1);
  EXPECT_TRUE(w1.starts_with("WARNING: seed -5 requested (time-based seeding); ")) << w1;
  EXPECT_TRUE(w1.ends_with("using seed 1\n")) << w1;
  auto [from_cli, w2] = build(command_line(preset, {{"seed", "-1"}}));
  EXPECT_TRUE(w2.starts_with("WARNING: seed -1 requested")) << w2;
  // The preset still holds -5, yet no warning appears: the sign is judged on the merged value,
  // after the command line has replaced it.
  auto [positive, w3] = build(command_line(preset, {{"seed", "9"}}));
  EXPECT_EQ(positive->partition.seed, 9);
  EXPECT_EQ(w3, "");
}

TEST(BuildContext, UnknownPresetKeysWarnWithTheirLines) {
  const std::string preset =
      write_temp("unknown.ini", std::string(kPreset) + "epsilom=0.5\nk=3\n=0.2\n");
  auto [ctx, warnings] = build(command_line(preset, {}));
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->partition.epsilon, 0.03);
  // Comparing the whole text also fixes the order of the warnings, by line, and shows that nothing
  // else is printed. The misspelled key leaves epsilon at 0.03.
  EXPECT_EQ(warnings, "WARNING: preset `" + preset +
                          "` line 7: unknown key `epsilom` is ignored\n"
                          "WARNING: preset `" +
                          preset + "` line 8: unknown key `k` is ignored\n" + "WARNING: preset `" +
                          preset + "` line 9: a line without a key is ignored\n");
}

TEST(BuildContext, OutOfRangeValuesFailFromPresetAndCommandLine) {
  const std::string good = write_temp("range.ini", kPreset);
  // The key now appears twice, as 20 and then as 0. The expected message reports 0, so the later
  // line wins.
  const std::string bad_runs = write_temp("runs.ini", std::string(kPreset) + "i-runs=0\n");
  struct Case {
    CommandLine cl;
    std::string message;
  };
  const Case cases[] = {
      {command_line(good, {{"epsilon", "-0.01"}}),
       "epsilon must be finite and non-negative (got -0.01)"},
      {command_line(good, {{"epsilon", "nan"}}),
       "epsilon must be finite and non-negative (got NaN)"},
      {command_line(bad_runs, {}), "i-runs must be in 1..=4294967295 (got 0)"},
      {command_line(good, {{"diff-pierce-mode", "7"}}),
       "diff-pierce-mode must be in 1..=2 (got 7)"},
  };
  for (const Case& tc : cases) {
    auto [ctx, warnings] = build(tc.cl);
    ASSERT_FALSE(ctx.has_value()) << tc.message;
    EXPECT_EQ(ctx.error(), tc.message);
  }
}

TEST(BuildContext, ErrorsOfPresetModeAndObjective) {
  const std::string good = write_temp("good.ini", kPreset);
  const std::string bad = write_temp("bad.ini", "mode=direct\n\nc-t=many\n");
  struct Case {
    CommandLine cl;
    std::string message;
  };
  // Names are matched with their case, so Direct is refused although direct is valid.
  const Case cases[] = {
      {command_line(bad, {}),
       "could not parse preset `" + bad + "`: line 3: invalid number `many`"},
      {command_line(good, {{"mode", "Direct"}}),
       "invalid mode `Direct` (expected: recursive, direct)"},
      {command_line(good, {{"objective", "soed"}}),
       "invalid objective `soed` (expected: cut, km1)"},
  };
  for (const Case& tc : cases) {
    auto [ctx, warnings] = build(tc.cl);
    ASSERT_FALSE(ctx.has_value()) << tc.message;
    EXPECT_EQ(ctx.error(), tc.message);
  }
  // UNDEFINED is a valid spelling here; validation rejects it later.
  auto [undefined, w] = build(command_line(good, {{"mode", "UNDEFINED"}}));
  ASSERT_TRUE(undefined.has_value());
  EXPECT_EQ(undefined->partition.mode, Mode::UNDEFINED);
  CommandLine missing = command_line(good, {});
  // Empties a slot that command_line always fills, to reach the error for a required argument.
  missing.values[option_index("blocks")].reset();
  EXPECT_EQ(build(missing).first.error(),
            "the following required argument was not provided: blocks");
}

TEST(Reports, InputAndConfigurationLines) {
  // Three nets over four nodes, each net line led by its weight: 5 for nodes 1 and 2, 7 for nodes
  // 2 to 4, and 1 for node 4 alone. Dropping the last net leaves 2 nets, 2 + 3 = 5 pins and a
  // weight of 5 + 7 = 12.
  auto data = parse_hgr("3 4 1\n5 1 2\n7 2 3 4\n1 4\n");
  ASSERT_TRUE(data.has_value());
  auto hg = to_hypergraph(std::move(*data), 2);
  ASSERT_TRUE(hg.has_value());
  hg->remove_edge(2);  // disabled nets do not count in the weight
  EXPECT_EQ(input_report("dir/g.hgr", *hg),
            "Hypergraph:            dir/g.hgr (4 hypernodes, 2 hyperedges, 5 pins)\n"
            "Total hypernode weight: 4\n"
            "Total hyperedge weight: 12\n");

  Context ctx;
  ctx.partition.epsilon = 1;
  ctx.coarsening.algorithm = CoarseningAlgorithm::heavy_lazy;
  // With heavy_lazy the report is a single line; the diffusion line is added only in the second
  // case below. A whole epsilon prints without decimals.
  EXPECT_EQ(configuration_report(ctx), "preset loaded, c-type=heavy_lazy, epsilon=1\n");
  ctx.partition.epsilon = 0.03;
  ctx.coarsening.algorithm = CoarseningAlgorithm::diffusion_rating;
  ctx.coarsening.rating_beta = 0.5;
  ctx.refinement.pierce_sweeps = 3;
  // Only beta and the first pierce number were set above. The other values on the diffusion line
  // are defaults of Context, so changing one of those defaults breaks this check.
  EXPECT_EQ(configuration_report(ctx),
            "preset loaded, c-type=diffusion_rating, epsilon=0.03\n"
            "diffusion:          views=1 sweeps=24 beta=0.5 netcollapse=0 maxsize=16 pierce=3/1\n");
}

}  // namespace
}  // namespace zarvel
