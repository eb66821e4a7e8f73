/*
 * Exercises the path of a partition file supplied as a starting point. Loading parses and
 * validates the file and prints its quality, a separate check enforces the balance bound, and a
 * final guard restores the input if refinement made it worse. The tests write small files, point
 * the context at them and compare messages, cuts and console output exactly where the outcome is
 * fixed. Generated circuits run through the whole partitioner and get only relative bounds. The
 * context carries state between the steps: loading changes its flags, and its limits must be set
 * up before balance is judged.
 */
#include "partitioner/warm_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "metrics.h"
#include "partitioner/partitioner.h"
#include "partitioner/preset_context.h"
#include "partitioner/validation.h"
#include "util/rng.h"

namespace zarvel {
namespace {

// The qualified call reaches the shared preset helper of the same name; unqualified, this function
// would call itself. Each test here runs with exactly one V-cycle.
Context preset_context(const std::string& extra = "") {
  Context ctx = testing_preset::preset_context(extra);
  ctx.partition.vcycles = 1;
  return ctx;
}

// The process id in the name keeps test processes running in parallel from overwriting each
// other's files. Within one process the caller must pick distinct names.
std::string write_partition_file(const std::string& name, const std::vector<u32>& blocks) {
  const std::string path =
      ::testing::TempDir() + "zarvel_ws_" + std::to_string(::getpid()) + "_" + name;
  std::ofstream out(path);
  for (u32 b : blocks) out << b << "\n";
  return path;
}

std::string write_partition_text(const std::string& name, const std::string& text) {
  const std::string path =
      ::testing::TempDir() + "zarvel_ws_" + std::to_string(::getpid()) + "_" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed to a reader.
  std::ofstream(path) << text;
  return path;
}

// The tests call this again with the same size and seed to get an untouched copy of a hypergraph
// that a run has already changed.
Hypergraph circuit(u32 n, u64 seed) {
  GeneratorOptions o;
  o.num_nodes = n;
  o.seed = seed;
  return *to_hypergraph(generate_circuit(o), 2);
}

TEST(WarmStart, RejectsBadInputPartitions) {
  Hypergraph hg = Hypergraph::from_arrays(4, 2, {{0, 1}, {2, 3}}, {}, {}, 2);
  struct Case {
    const char* name;
    const char* text;
    std::string message;  // path substituted for {}
  };
  // Entries are split at any whitespace, so `long` holds five entries on two lines. 4294967296 is
  // 2^32, one more than a u32 can hold, and has to be refused instead of wrapping to 0.
  const Case cases[] = {
      {"short", "0\n1\n1\n", "input partition `{}` has 3 entries but the hypergraph has 4 nodes"},
      {"long", "0 1\n1 0 1\n", "input partition `{}` has 5 entries but the hypergraph has 4 nodes"},
      {"block2", "0\n1\n2\n1\n", "input partition assigns node 2 to block 2, but k = 2"},
      {"zeros", "0\n0\n0\n0\n", "input partition block 1 is empty (every block must be used)"},
      // A bad entry is named, never counted away or ignored after the last good one.
      {"bad_last", "0\n1\n1\n-1\n",
       "could not read the input partition `{}`: invalid number `-1` on line 4"},
      {"real_last", "0\n1\n1\n1.0\n",
       "could not read the input partition `{}`: invalid number `1.0` on line 4"},
      {"huge_last", "0\n1\n1\n4294967296\n",
       "could not read the input partition `{}`: invalid number `4294967296` on line 4"},
      {"extra_minus_one", "0\n1\n1\n0\n-1\n",
       "could not read the input partition `{}`: invalid number `-1` on line 5"},
      {"junk_after", "0\n1\n1\n0\nend\n",
       "could not read the input partition `{}`: invalid number `end` on line 5"},
  };
  for (const auto& c : cases) {
    // Loading writes to the context, so each case starts from a fresh one.
    Context ctx = preset_context();
    ctx.partition.input_partition_file = write_partition_text(c.name, c.text);
    auto r = load_warmstart_partition(hg, ctx);
    ASSERT_FALSE(r.has_value()) << c.name;
    std::string expected = c.message;
    if (auto at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, ctx.partition.input_partition_file);
    }
    EXPECT_EQ(r.error(), expected);
  }
  Context ctx = preset_context();
  ctx.partition.input_partition_file = "/nonexistent/p";
  auto missing = load_warmstart_partition(hg, ctx);
  ASSERT_FALSE(missing.has_value());
  // Only the prefix is compared, because the reason that follows it is not fixed by this test.
  EXPECT_TRUE(missing.error().starts_with("could not read the input partition `/nonexistent/p`: "))
      << missing.error();
}

TEST(WarmStart, InputQualityLineAndBalanceCheck) {
  // W = 101 in 11 nodes: the input line uses perfect weight 50, the bound uses 51 * 1.03.
  std::vector<Weight> nw(11, 10);
  nw[10] = 1;
  Hypergraph hg = Hypergraph::from_arrays(11, 1, {{0, 10}}, {}, nw, 2);
  Context ctx = preset_context();
  // Block 0 gets six nodes of weight 10, so 60; block 1 gets 4 * 10 + 1 = 41. The imbalance is 60
  // / 50 - 1 = 0.2, and the single net {0, 10} is cut.
  ctx.partition.input_partition_file =
      write_partition_file("heavy", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1});
  testing::internal::CaptureStdout();
  auto r = load_warmstart_partition(hg, ctx);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(out, "Quality of input partition: cut 1, imbalance 0.200000\n");
  // Loading succeeds even though the partition is too heavy. It also adjusts the caller's context,
  // turning the sparsifier off and refinement of the input on.
  EXPECT_FALSE(ctx.preprocessing.use_sparsifier);
  EXPECT_TRUE(ctx.partition.refine_input_partition);
  // The limits have to be in place before the balance check, which compares against them: 51 *
  // 1.03 = 52.53, cut down to 52.
  setup_context_limits(ctx, hg.total_weight());
  auto b = check_warmstart_balance(hg, ctx, *r);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "input partition block 0 has weight 60, above the balance bound 52");
}

TEST(WarmStart, ImprovesRandomFeasibleAndNeverWorsensOwnResult) {
  Hypergraph hg = circuit(2000, 4);
  SplitMix64 rng(8);
  std::vector<u32> blocks(hg.initial_num_nodes());
  for (NodeId u = 0; u < blocks.size(); ++u) blocks[u] = u % 2;
  // Shuffling alternating ids randomizes the placement but keeps the block sizes, which differ by
  // at most one node.
  rng.shuffle_range(blocks, 0, blocks.size());
  Context ctx = preset_context();
  ctx.partition.input_partition_file = write_partition_file("random", blocks);
  testing::internal::CaptureStdout();
  auto r = partition(hg, ctx);
  EXPECT_TRUE(
      testing::internal::GetCapturedStdout().starts_with("Quality of input partition: cut "));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The input's cut is measured on a fresh copy, since `hg` went through the partitioner.
  Hypergraph input = circuit(2000, 4);
  for (NodeId u = 0; u < blocks.size(); ++u)
    input.set_node_part(u, static_cast<BlockId>(blocks[u]));
  EXPECT_LT(r->cut, metrics::hyperedge_cut(input) / 2);
  EXPECT_LE(r->imbalance, ctx.partition.epsilon + 1e-12);

  // Warm start from the program's own result.
  Hypergraph again = circuit(2000, 4);
  Context ctx2 = preset_context();
  ctx2.partition.input_partition_file = write_partition_file("own", r->partition);
  testing::internal::CaptureStdout();
  auto r2 = partition(again, ctx2);
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r2.has_value()) << r2.error();
  EXPECT_LE(r2->cut, r->cut);
}

TEST(WarmStart, RegressionIsRevertedWithWarning) {
  Hypergraph hg = Hypergraph::from_arrays(4, 3, {{0, 1}, {2, 3}, {1, 2}}, {}, {}, 2);
  Context ctx = preset_context();
  // The guard reports feasibility as well as the cut, so the block limits are set first.
  setup_context_limits(ctx, hg.total_weight());
  const std::vector<u32> input{0, 0, 1, 1};          // cut 1
  for (NodeId u : {0u, 2u}) hg.set_node_part(u, 0);  // a worse V-cycle result: cut 3
  for (NodeId u : {1u, 3u}) hg.set_node_part(u, 1);
  testing::internal::CaptureStderr();
  enforce_warmstart_no_regression(hg, ctx, input);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warm-start V-cycle regression: final cut 3 (feasible=true) vs input cut 1; "
            "reverting to the input partition\n");
  EXPECT_EQ(metrics::hyperedge_cut(hg), 1);
  // An equal cut keeps the V-cycle result.
  const std::vector<u32> mirrored{1, 1, 0, 0};
  testing::internal::CaptureStderr();
  enforce_warmstart_no_regression(hg, ctx, mirrored);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Node 0 is in block 0 in the current partition but in block 1 in `mirrored`, so this tells a
  // kept result from a revert that the equal cuts would hide.
  EXPECT_EQ(hg.part_id(0), 0);
}

}  // namespace
}  // namespace zarvel
