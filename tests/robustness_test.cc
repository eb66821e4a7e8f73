// Runs the built program on hostile and degenerate input and in hostile surroundings: it must end
// with a clear "ERROR: " line and status 1 or with a sound result, never crash, hang or leave a
// partial file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "io/hypergraph_generator.h"
#include "program_runner.h"

namespace zarvel {
namespace {

using namespace program;

std::string partition_args(const std::string& hgr) { return "-h " + hgr + " -k 2 -p " + kPreset; }

TEST(Robustness, HostileHypergraphFilesAreRejectedWithOneErrorLine) {
  struct Case {
    std::string name;
    std::string hgr;
    std::string message;  // after "ERROR: invalid hypergraph `{path}`: "
  };
  const Case cases[] = {
      {"no_nodes", "0 0\n", "the hypergraph has no hypernodes"},
      {"no_nodes_one_net", "1 0\n1\n", "the hypergraph has no hypernodes"},
      {"negative_node", "2 4 10\n1 2\n3 4\n1\n-5\n1\n1\n", "hypernode 1 has negative weight -5"},
      {"negative_net", "2 4 1\n1 1 2\n-3 3 4\n", "hyperedge 1 has negative weight -3"},
      {"lowest_net", "1 2 1\n-9223372036854775808 1 2\n",
       "hyperedge 0 has negative weight -9223372036854775808"},
      {"node_sum_overflow", "1 3 10\n1 2 3\n9223372036854775807\n0\n1\n",
       "the hypernode weights add up to more than 9223372036854775807"},
      {"net_sum_overflow", "2 2 11\n9223372036854775807 1 2\n1 1 2\n1\n1\n",
       "the hyperedge weights add up to more than 9223372036854775807"},
      {"node_weight_beyond_i64", "1 2 10\n1 2\n9223372036854775808\n1\n",
       "invalid number `9223372036854775808` on line 3"},
      {"net_count_beyond_u32", "4294967296 2\n1 2\n",
       "invalid header on line 1: expected `<num_hyperedges> <num_hypernodes> [<type>]`, got "
       "`4294967296 2`"},
      // Counts far beyond the file fail on the data, not on an allocation of the claimed size.
      {"net_count_far_beyond_file", "4294967295 2\n1 2\n",
       "unexpected end of file while reading hyperedge lines (line 2)"},
      {"weighted_node_count_far_beyond_file", "1 4294967295 10\n1 2\n5\n",
       "unexpected end of file while reading hypernode weight lines (line 3)"},
      {"isolated_node_count_far_beyond_file", "1 4294967295\n1 2\n",
       "the header declares 4294967295 hypernodes but the file shows only 2; at most 16777216 "
       "isolated hypernodes beyond those are supported"},
      {"largest_pin", "1 3\n1 4294967296\n",
       "pin 4294967295 of hyperedge 0 is out of range for 3 "
       "hypernodes"},
      // Pins beyond every node id were once dropped from the net without a word.
      {"pin_beyond_u64", "1 2\n1 2 18446744073709551616\n",
       "pin `18446744073709551616` on line 2 is out of range for 2 hypernodes"},
      {"pin_beyond_u32", "1 2\n1 4294967297 2\n",
       "pin `4294967297` on line 2 is out of range for 2 hypernodes"},
      {"negative_pin", "2 3\n1 2\n2 -3\n", "invalid number `-3` on line 3"},
      // An indented comment is no net; the file then lacks its second net.
      {"indented_comment_counted_as_net", "2 3\n1 2\n  % last net follows\n",
       "unexpected end of file while reading hyperedge lines (line 2)"},
      {"too_few_nets_declared", "1 3 10\n1 2\n3\n1\n1\n1\n",
       "line 6 follows the last hypernode weight line: the header declares 1 hyperedges and 3 "
       "hypernodes, but the file holds more lines"},
  };
  for (const Case& tc : cases) {
    const std::string hgr = write_temp(tc.name + ".hgr", tc.hgr);
    std::remove((hgr + ".part.2").c_str());
    ProgramRun r = run(partition_args(hgr) + " -w true");
    EXPECT_EQ(r.status, 1) << tc.name << "\n" << r.err;
    EXPECT_EQ(r.err, "ERROR: invalid hypergraph `" + hgr + "`: " + tc.message + "\n") << tc.name;
    EXPECT_EQ(r.out, "") << tc.name;
    EXPECT_FALSE(std::ifstream(hgr + ".part.2").good()) << tc.name;
    std::remove(hgr.c_str());
  }
}

// Lines of a partition file as block ids; empty when the file is missing.
std::string read_blocks(const std::string& path) {
  std::string blocks;
  for (char c : slurp(path))
    if (c != '\n') blocks += c;
  return blocks;
}

TEST(Robustness, DegenerateButValidHypergraphsArePartitioned) {
  struct Case {
    std::string name;
    std::string hgr;
    std::string total_weight;
    std::string cut;
    std::string imbalance;
    std::size_t num_nodes;
  };
  const Case cases[] = {
      // Nets are not needed for a balanced bisection; nothing can be cut.
      {"no_nets", "0 4\n", "4", "0", "0.000000", 4},
      // Real circuits carry weightless nodes (pads, ties); they must not disturb balance.
      {"zero_weight_nodes", "3 6 10\n1 2\n3 4\n5 6\n0\n1\n0\n1\n0\n2\n", "4", "0", "0.000000", 6},
      {"all_zero_weights", "2 4 10\n1 2\n3 4\n0\n0\n0\n0\n", "0", "0", "0.000000", 4},
      {"zero_weight_nets", "2 4 1\n0 1 2 3 4\n5 1 2\n", "4", "0", "0.000000", 4},
      // One node carries almost all weight an i64 holds; only that node can be alone in a block.
      {"weight_at_i64_limit", "1 3 10\n1 2 3\n9223372036854775805\n1\n1\n", "9223372036854775807",
       "1", "1.000000", 3},
  };
  for (const Case& tc : cases) {
    const std::string hgr = write_temp(tc.name + ".hgr", tc.hgr);
    ProgramRun r = run(partition_args(hgr) + " -w true");
    EXPECT_EQ(r.status, 0) << tc.name << "\n" << r.err;
    EXPECT_NE(r.out.find("Total hypernode weight: " + tc.total_weight + "\n"), std::string::npos)
        << tc.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find("Hyperedge Cut (minimize)          = " + tc.cut + "\n"), std::string::npos)
        << tc.name << "\n"
        << r.out;
    EXPECT_NE(r.out.find("Imbalance                          = " + tc.imbalance), std::string::npos)
        << tc.name << "\n"
        << r.out;
    const std::string blocks = read_blocks(hgr + ".part.2");
    EXPECT_EQ(blocks.find_first_not_of("01"), std::string::npos) << tc.name;
    EXPECT_EQ(blocks.size(), tc.num_nodes) << tc.name;
    if (tc.total_weight != "0") {  // weightless nodes may all share one block
      EXPECT_NE(blocks.find('0'), std::string::npos) << tc.name << " " << blocks;
      EXPECT_NE(blocks.find('1'), std::string::npos) << tc.name << " " << blocks;
    }
    std::remove((hgr + ".part.2").c_str());
    std::remove(hgr.c_str());
  }
}

TEST(Robustness, UnwritablePartitionFileIsAnErrorAfterTheResult) {
  // The partition file goes beside the input; a dangling link there that leads below a regular
  // file cannot be created even by root.
  const std::string hgr = write_temp("unwritable.hgr", "2 3\n1 2\n2 3\n");
  const std::string part = hgr + ".part.2";
  std::remove(part.c_str());
  ASSERT_EQ(::symlink((hgr + "/part").c_str(), part.c_str()), 0);
  ProgramRun r = run(partition_args(hgr) + " -w true");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Hyperedge Cut (minimize)"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("ERROR: could not write the partition file `" + part +
                                "`: I/O error: Not a directory"))
      << r.err;
  std::remove(part.c_str());
  std::remove(hgr.c_str());

  if (::geteuid() == 0) return;  // root writes into read-only folders
  const std::string dir = temp_path("readonly");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/g.hgr") << "2 3\n1 2\n2 3\n";
  ::chmod(dir.c_str(), 0555);
  ProgramRun ro = run(partition_args(dir + "/g.hgr") + " -w true");
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(ro.status, 1);
  EXPECT_TRUE(ro.err.starts_with("ERROR: could not write the partition file `" + dir +
                                 "/g.hgr.part.2`: I/O error: Permission denied"))
      << ro.err;
  std::remove((dir + "/g.hgr").c_str());
  ::rmdir(dir.c_str());
}

TEST(Robustness, PipelineErrorLeavesAnOldPartitionFileAlone) {
  const std::string hgr = write_temp("keep.hgr", "2 3\n1 2\n2 3\n");
  const std::string part = write_temp("keep.hgr.part.2", "1\n0\n0\n");
  const std::string kway = write_temp("kway.ini", slurp(kPreset) + "r-type=kway_fm\n");
  ProgramRun r = run("-h " + hgr + " -k 2 -p " + kway + " -w true");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("ERROR: ")) << r.err;
  EXPECT_EQ(r.out.find("Hyperedge Cut"), std::string::npos);
  EXPECT_EQ(slurp(part), "1\n0\n0\n");
  for (const std::string& path : {hgr, part, kway}) std::remove(path.c_str());
}

TEST(Robustness, ClosedOrFullStandardOutput) {
  HgrData data = generate_circuit(GeneratorOptions{.num_nodes = 300, .seed = 9});
  const std::string hgr = write_temp("pipe.hgr", to_hgr_text(data));
  const std::string part = hgr + ".part.2";
  struct Case {
    std::string sink;
    int status;
    std::string err;
  };
  const Case cases[] = {
      // The reader leaves at once: the run still finishes, writes its file and stays quiet.
      {" | true", 0, ""},
      {" | head -1 >/dev/null", 0, ""},
      // A full device loses the result lines: that is an error.
      {" >/dev/full", 1, "ERROR: could not write to standard output: No space left on device\n"},
  };
  for (const Case& tc : cases) {
    std::remove(part.c_str());
    ProgramRun r = run(partition_args(hgr) + " -w true", tc.sink);
    EXPECT_EQ(r.status, tc.status) << tc.sink << "\n" << r.err;
    EXPECT_EQ(r.err, tc.err) << tc.sink;
    EXPECT_EQ(read_blocks(part).size(), data.num_hypernodes) << tc.sink;
  }
  // A warm start flushes standard output mid-run; a closed pipe must not end it there.
  const std::string input = write_temp("pipe.part", slurp(part));
  std::remove(part.c_str());
  ProgramRun warm =
      run(partition_args(hgr) + " -w true --vcycles 1 --part-file " + input, " | true");
  EXPECT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(read_blocks(part).size(), data.num_hypernodes);
  // An error after the report lines still gets its line out, with its own status.
  ProgramRun failed = run(partition_args(hgr) + " --part-file " + input, " | true");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "ERROR: V-cycle refinement of input partitions needs --vcycles >= 1\n");
  for (const std::string& path : {hgr, part, input}) std::remove(path.c_str());
}

TEST(Robustness, FailedPartitionWriteKeepsTheOldFileWhole) {
  // 3000 lines of partition need more than the 4096 bytes that `ulimit -f 8` allows.
  HgrData data = generate_circuit(GeneratorOptions{.num_nodes = 3000, .seed = 4});
  const std::string hgr = write_temp("fsize.hgr", to_hgr_text(data));
  const std::string part = write_temp("fsize.hgr.part.2", "old\n");
  ProgramRun r = run(partition_args(hgr) + " -w true", "", "", " ulimit -f 8;");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Hyperedge Cut (minimize)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "ERROR: could not write the partition file `" + part +
                       "`: I/O error: File too large (os error 27)\n");
  EXPECT_EQ(slurp(part), "old\n");
  // The temporary file beside it is gone.
  const std::filesystem::path p(part);
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(p.filename().string() + ".")) << e.path();
  }
  // Without the limit the same run replaces the old file.
  ProgramRun ok = run(partition_args(hgr) + " -w true");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_blocks(part).size(), data.num_hypernodes);
  for (const std::string& path : {hgr, part}) std::remove(path.c_str());
}

TEST(Robustness, UnwritableStandardErrorNeverEndsOrChangesARun) {
  const std::string hgr = write_temp("quiet.hgr", "2 3\n1 2\n2 3\n");
  const std::string part = hgr + ".part.2";
  for (const std::string sink : {" 2>&-", " 2>/dev/full"}) {
    // A warning that cannot be printed: the run finishes and writes its partition.
    std::remove(part.c_str());
    ProgramRun warned = run(partition_args(hgr) + " -w true --seed=-1", "", sink);
    EXPECT_EQ(warned.status, 0) << sink;
    EXPECT_NE(warned.out.find("Hyperedge Cut (minimize)"), std::string::npos) << sink;
    EXPECT_EQ(read_blocks(part).size(), 3u) << sink;
    // Every diagnostic line of the stages, none of which can be printed.
    ProgramRun chatty = run(partition_args(hgr), "", sink,
                            " MORLUND_DIFF_TIMERS= MORLUND_DIFF_DEBUG=1 FM_CACHE_ORACLE=1");
    EXPECT_EQ(chatty.status, 0) << sink;
    EXPECT_NE(chatty.out.find("Hyperedge Cut (minimize)"), std::string::npos) << sink;
    // Errors keep their status instead of aborting.
    EXPECT_EQ(run(partition_args("/nonexistent/g.hgr"), "", sink).status, 1) << sink;
    EXPECT_EQ(run(partition_args(hgr) + " --no-such-option", "", sink).status, 1) << sink;
    EXPECT_EQ(run(partition_args(hgr) + " --part-file /nonexistent/p", "", sink).status, 1) << sink;
  }
  for (const std::string& path : {hgr, part}) std::remove(path.c_str());
}

TEST(Robustness, InfeasibleResultIsReportedWithItsBound) {
  // Node 1 alone outweighs the bound floor(1.03 * 6) = 6 of either block.
  const std::string hgr = write_temp("heavy.hgr", "1 3 10\n1 2 3\n10\n1\n1\n");
  const std::string part = hgr + ".part.2";
  ProgramRun r = run(partition_args(hgr) + " -w true");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "WARNING: the partition is infeasible: its heaviest block weighs 10, above the balance "
            "bound 6\n");
  EXPECT_NE(r.out.find("Imbalance                          = 0.666667\n"), std::string::npos)
      << r.out;
  const std::string blocks = read_blocks(part);
  EXPECT_TRUE(blocks == "011" || blocks == "100") << blocks;
  for (const std::string& path : {hgr, part}) std::remove(path.c_str());
}

TEST(Robustness, RunningOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  // Sixteen million isolated nodes need far more than 200 MB of address space.
  const std::string hgr = write_temp("huge.hgr", "1 16000000\n1 2\n");
  ProgramRun r = run(partition_args(hgr), "", "", " ulimit -v 200000;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: out of memory while reading the hypergraph `" + hgr + "`\n");
  std::remove(hgr.c_str());
}

}  // namespace
}  // namespace zarvel
