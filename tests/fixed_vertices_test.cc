// Fixed vertices end to end: the program reads the file strictly, refuses constraints that no
// partition can meet, and whatever path a run takes, every fixed node ends in its block. The
// partitions are checked from the written file with a recount of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/hypergraph_generator.h"
#include "program_runner.h"
#include "util/rng.h"

namespace zarvel {
namespace {

using namespace program;

const std::string kQualityPreset = std::string(ZARVEL_SOURCE_DIR) + "/config/quality.ini";

std::vector<int> read_blocks(const std::string& path) {
  std::istringstream in(slurp(path));
  std::vector<int> blocks;
  for (int b; in >> b;) blocks.push_back(b);
  return blocks;
}

std::string fixed_text(const std::vector<int>& fixed) {
  std::string text;
  for (int b : fixed) text += std::to_string(b) + "\n";
  return text;
}

Weight cut_of(const std::vector<std::vector<NodeId>>& nets, const std::vector<int>& blocks) {
  Weight cut = 0;
  for (const auto& net : nets) {
    for (NodeId p : net) {
      if (blocks[p] != blocks[net[0]]) {
        ++cut;
        break;
      }
    }
  }
  return cut;
}

// The bound of a block for unit node weights at epsilon 0.03, the preset's.
Weight block_bound(std::size_t n) {
  return static_cast<Weight>(std::floor(1.03 * std::ceil(static_cast<double>(n) / 2.0)));
}

// Every fixed node is in its block and both blocks keep the bound.
void expect_honoured(const std::vector<int>& blocks, const std::vector<int>& fixed,
                     const std::string& what) {
  ASSERT_EQ(blocks.size(), fixed.size()) << what;
  u32 moved = 0;
  Weight weight[2] = {0, 0};
  for (std::size_t u = 0; u < blocks.size(); ++u) {
    ASSERT_TRUE(blocks[u] == 0 || blocks[u] == 1) << what;
    ++weight[blocks[u]];
    if (fixed[u] >= 0 && blocks[u] != fixed[u]) ++moved;
  }
  EXPECT_EQ(moved, 0u) << what << ": fixed nodes outside their block";
  EXPECT_LE(weight[0], block_bound(blocks.size())) << what;
  EXPECT_LE(weight[1], block_bound(blocks.size())) << what;
}

TEST(FixedVertices, NoFixedNodeLeavesItsBlockOnAnyPath) {
  const HgrData data = generate_circuit(GeneratorOptions{.num_nodes = 2000, .seed = 7});
  const std::string hgr = write_temp("fixed_circuit.hgr", to_hgr_text(data));
  const std::string part = hgr + ".part.2";
  const std::string warm = temp_path("fixed_circuit.warm");
  for (u64 seed : {1, 2, 3}) {
    // A tenth of the nodes, drawn at random, the first half of them to block 0.
    std::vector<int> fixed(data.num_hypernodes, -1);
    SplitMix64 rng(seed);
    std::vector<NodeId> order(data.num_hypernodes);
    for (NodeId u = 0; u < order.size(); ++u) order[u] = u;
    rng.shuffle_range(order, 0, order.size());
    const std::size_t count = order.size() / 10;
    for (std::size_t i = 0; i < count; ++i) fixed[order[i]] = i < count / 2 ? 0 : 1;
    const std::string fix = write_temp("fixed_circuit.fix", fixed_text(fixed));
    const std::string common =
        "-h " + hgr + " -k 2 -w true -f " + fix + " --seed " + std::to_string(seed);

    const struct {
      const char* name;
      std::string args;
    } paths[] = {
        {"plain run", " -p " + kPreset},
        {"V-cycles", " -p " + kPreset + " --vcycles 2"},
        {"search", " -p " + kQualityPreset + " --search-budget 4"},
        {"warm start", " -p " + kPreset + " --part-file " + warm + " --vcycles 1"},
    };
    for (const auto& path : paths) {
      const std::string what = std::string(path.name) + ", seed " + std::to_string(seed);
      std::remove(part.c_str());
      const ProgramRun r = run(common + path.args);
      ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
      const std::vector<int> blocks = read_blocks(part);
      expect_honoured(blocks, fixed, what);
      // The report line counts the fixed nodes; the result lines are the usual ones.
      EXPECT_NE(r.out.find("Fixed vertices:         " + std::to_string(count) + " of " + fix),
                std::string::npos)
          << what;
      EXPECT_NE(r.out.find("Hyperedge Cut (minimize)          = " +
                           std::to_string(cut_of(data.edges, blocks)) + "\n"),
                std::string::npos)
          << what << "\n"
          << r.out;
      // The plain result is the next warm start's input.
      if (std::string(path.name) == "plain run") std::rename(part.c_str(), warm.c_str());
    }
  }
}

// Two groups of four nodes, dense inside and joined by one net. Free, the best bisection splits
// the groups (cut 1); with nodes 0 and 7 (one from each group) fixed to block 0 it cannot.
const std::vector<std::vector<NodeId>> kTwoGroups = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {0, 2}, {4, 5},
                                                     {5, 6}, {6, 7}, {4, 7}, {5, 7}, {3, 4}};

std::string two_groups_hgr() {
  std::string text = std::to_string(kTwoGroups.size()) + " 8\n";
  for (const auto& net : kTwoGroups)
    text += std::to_string(net[0] + 1) + " " + std::to_string(net[1] + 1) + "\n";
  return write_temp("two_groups.hgr", text);
}

// The smallest cut of a four-four split that keeps the fixed nodes, by trying all of them.
Weight best_cut(const std::vector<int>& fixed) {
  Weight best = std::numeric_limits<Weight>::max();
  for (u32 mask = 0; mask < 256; ++mask) {
    std::vector<int> blocks(8);
    u32 ones = 0;
    bool keeps = true;
    for (u32 u = 0; u < 8; ++u) {
      blocks[u] = static_cast<int>((mask >> u) & 1u);
      ones += (mask >> u) & 1u;
      keeps = keeps && (fixed[u] < 0 || blocks[u] == fixed[u]);
    }
    if (keeps && ones == 4) best = std::min(best, cut_of(kTwoGroups, blocks));
  }
  return best;
}

TEST(FixedVertices, TheFixedOptimumIsFoundWhereItDiffersFromTheFreeOne) {
  const std::string hgr = two_groups_hgr();
  const std::string part = hgr + ".part.2";
  const std::vector<int> free(8, -1);
  const std::vector<int> fixed{0, -1, -1, -1, -1, -1, -1, 0};
  ASSERT_EQ(best_cut(free), 1);
  ASSERT_GT(best_cut(fixed), best_cut(free));

  const ProgramRun unconstrained = run("-h " + hgr + " -k 2 -w true -p " + kPreset);
  ASSERT_EQ(unconstrained.status, 0) << unconstrained.err;
  EXPECT_EQ(cut_of(kTwoGroups, read_blocks(part)), 1);

  const std::string fix = write_temp("two_groups.fix", fixed_text(fixed));
  const ProgramRun r = run("-h " + hgr + " -k 2 -w true -p " + kPreset + " -f " + fix);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<int> blocks = read_blocks(part);
  expect_honoured(blocks, fixed, "two groups");
  EXPECT_EQ(cut_of(kTwoGroups, blocks), best_cut(fixed));
}

// Nodes without nets cannot change the cut, and initial partitioning places them after the
// others; fixed ones among them still weigh on their block, which the others must leave room for.
// A path of 14 nodes and 6 isolated nodes fixed to block 0: only 4 path nodes fit beside them.
TEST(FixedVertices, FixedNodesWithoutNetsCountAgainstTheirBlock) {
  std::string text = "13 20\n";
  for (u32 u = 1; u < 14; ++u) text += std::to_string(u) + " " + std::to_string(u + 1) + "\n";
  const std::string hgr = write_temp("path_isolated.hgr", text);
  const std::string part = hgr + ".part.2";
  std::vector<int> fixed(20, -1);
  for (u32 u = 14; u < 20; ++u) fixed[u] = 0;
  const std::string fix = write_temp("path_isolated.fix", fixed_text(fixed));
  for (int seed : {0, 1, 2, 3}) {
    std::remove(part.c_str());
    const ProgramRun r = run("-h " + hgr + " -k 2 -w true -p " + kPreset + " -f " + fix +
                             " --seed " + std::to_string(seed));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<int> blocks = read_blocks(part);
    expect_honoured(blocks, fixed, "seed " + std::to_string(seed));
    EXPECT_EQ(r.err, "") << seed;
  }
}

TEST(FixedVertices, ConstraintsThatCannotBeReadOrMetAreErrors) {
  const std::string hgr = two_groups_hgr();
  const std::string part = hgr + ".part.2";
  const std::string fix = temp_path("bad.fix");
  const std::string wrong_start = write_temp("wrong_start.part", "1\n1\n1\n1\n0\n0\n0\n0\n");
  const std::string range = "expected -1 (free) or a block id below 2";
  const struct {
    std::string file;
    std::string extra;
    std::string message;
  } cases[] = {
      {"0\n-1\nfree\n-1\n-1\n-1\n-1\n-1\n", "",
       "invalid fixed vertices `" + fix + "`: invalid number `free` on line 3: " + range},
      {"0\n7\n9\n-1\n-1\n-1\n-1\n-1\n", "",
       "invalid fixed vertices `" + fix + "`: block `7` on line 2 is out of range: " + range},
      {"0\n-1\n", "",
       "invalid fixed vertices `" + fix +
           "`: the last entry, on line 2, is entry 2, but the hypergraph has 8 hypernodes (one "
           "entry each, -1 when free)"},
      {"0 0 0 0 0 -1 -1 -1 -1\n", "",
       "invalid fixed vertices `" + fix +
           "`: entry `-1` on line 1 is one more than the 8 "
           "hypernodes"},
      // Five unit nodes against a bound of floor(1.03 x 4) = 4.
      {"0\n0\n0\n0\n0\n-1\n-1\n-1\n", "",
       "the nodes fixed to block 0 weigh 5, above the balance bound 4 of the block"},
      {"0\n-1\n-1\n-1\n-1\n-1\n-1\n-1\n", " --part-file " + wrong_start + " --vcycles 1",
       "input partition assigns node 0 to block 1, but it is fixed to block 0"},
  };
  for (const auto& c : cases) {
    write_temp("bad.fix", c.file);
    std::remove(part.c_str());
    const ProgramRun r = run("-h " + hgr + " -k 2 -w true -p " + kPreset + " -f " + fix + c.extra);
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n") << c.file;
    EXPECT_EQ(slurp(part), "") << "no partition file after an error: " << c.file;
  }
}

}  // namespace
}  // namespace zarvel
