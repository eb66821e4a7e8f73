// Runs the built program as a user would and checks its streams and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "cli.h"
#include "io/hypergraph_generator.h"
#include "program_runner.h"

namespace zarvel {
namespace {

using namespace program;

// Written on the first call and kept for the whole process, so every caller gets the same path.
// The header says 2 nets and 3 nodes; the nets join nodes 1-2 and 2-3, counted from 1.
const std::string& small_hgr() {
  static const std::string path = write_temp("small.hgr", "2 3\n1 2\n2 3\n");
  return path;
}

// These failures stop the program before it reports anything: standard output stays empty and the
// hint "(see --help)" closes the message.
TEST(Program, CommandLineErrorsAreUserErrors) {
  struct Case {
    std::string args;
    std::string message;  // after "ERROR: ", before " (see --help)"
  };
  // The numeric cases probe the edge of each range: 2147483648 is one above the largest seed, and
  // -1 is one below the smallest `--cmaxnet`.
  const Case cases[] = {
      {"-k 2 -p " + kPreset, "--hypergraph is required"},
      {"-h " + small_hgr() + " -p " + kPreset, "--blocks is required"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " --no-such-option 1",
       "The following arguments were not expected: 1 --no-such-option"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " extra",
       "The following argument was not expected: extra"},
      {"-h " + small_hgr() + " -k two -p " + kPreset,
       "--blocks: `two` is not an integer in 0..4294967295"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " --cmaxnet=-1",
       "--cmaxnet: `-1` is not an integer in 0..4294967295"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " --write-partition=yes",
       "--write-partition: `yes` is not a boolean (expected true or false)"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " --seed=2147483648",
       "--seed: `2147483648` is not an integer in -2147483648..2147483647"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " --epsilon",
       "--epsilon: 1 required double missing"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " -e 0.1 -e 0.2",
       "--epsilon: At Most 1 required but received 2"},
  };
  for (const Case& tc : cases) {
    // The whole error text is compared, so an additional warning or a second line fails the case
    // too.
    ProgramRun r = run(tc.args);
    EXPECT_EQ(r.status, 1) << tc.args;
    EXPECT_EQ(r.err, "ERROR: " + tc.message + " (see --help)\n") << tc.args;
    EXPECT_EQ(r.out, "") << tc.args;
  }
}

TEST(Program, HelpListsEveryOptionAndVersionPrints) {
  ProgramRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find(std::string(kProgramDescription)), std::string::npos) << help.out;
  // Walks the option table itself, so an option added to `kOptions` is checked here without
  // touching the test.
  for (const OptionSpec& spec : kOptions) {
    // Name and placeholder must stand in one piece with a single space between them; a help layout
    // that pads or splits them fails here.
    EXPECT_NE(help.out.find("--" + std::string(spec.long_name) + " " + std::string(spec.shown_as)),
              std::string::npos)
        << spec.long_name;
    // The description is searched as one unbroken string, so wrapping long help texts over several
    // lines would fail.
    EXPECT_NE(help.out.find(std::string(spec.help)), std::string::npos) << spec.long_name;
  }
  ProgramRun version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "0.1.0\n");
}

// Errors found after the command line has been parsed carry no "(see --help)" hint.
TEST(Program, UserErrorsPrintErrorAndExitOne) {
  const std::string bad_preset = write_temp("bad.ini", "# preset\nmode=direct\nc-t=12x\n");
  struct Case {
    std::string args;
    std::string err;
  };
  // The last two messages end in a detail that is not spelled out here, so the cases hold only
  // their beginnings. The file of the last one announces 2 nets but contains one.
  const Case cases[] = {
      {"-h " + small_hgr() + " -k 2 -p " + bad_preset,
       "ERROR: could not parse preset `" + bad_preset + "`: line 3: invalid number `12x`\n"},
      {"-h " + small_hgr() + " -k 2 -p " + kPreset + " --mode Direct",
       "ERROR: invalid mode `Direct` (expected: recursive, direct)\n"},
      {"-h /nonexistent/g.hgr -k 2 -p " + kPreset,
       "ERROR: could not read hypergraph `/nonexistent/g.hgr`: "},
      {"-h " + write_temp("broken.hgr", "2 3\n1 2\n") + " -k 2 -p " + kPreset,
       "ERROR: invalid hypergraph `" + temp_path("broken.hgr") + "`: "},
  };
  for (const Case& tc : cases) {
    ProgramRun r = run(tc.args);
    EXPECT_EQ(r.status, 1) << tc.args;
    EXPECT_TRUE(r.err.starts_with(tc.err)) << tc.args << "\n" << r.err;
    // The first newline must also be the last character. On an empty text both sides would be
    // `npos`, so it is the prefix check above that demands a message.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only: " << r.err;
  }
}

// Everything printed before the result lines is compared exactly, so any change of wording,
// spacing or order in the report must be repeated here.
TEST(Program, SeedWarningThenReportLinesByteForByte) {
  HgrData data = generate_circuit(GeneratorOptions{.num_nodes = 200, .seed = 3});
  const std::string hgr = write_temp("circuit.hgr", to_hgr_text(data));
  // The pin count is the sum of the net sizes, worked out from the generated data rather than read
  // from the program.
  u64 pins = 0;
  for (const auto& net : data.edges) pins += net.size();
  // One entry per node, a block or -1 for a free node. Nodes 0, 2 and 3 are fixed, which gives the
  // 3 in the expected report; the loop fills in -1 from node 4 on.
  std::string entries = "0\n-1\n1\n1\n";
  for (u32 u = 4; u < data.num_hypernodes; ++u) entries += "-1\n";
  const std::string fixed = write_temp("circuit.fix", entries);
  ProgramRun r = run("-h " + hgr + " --blocks=2 --preset=" + kPreset + " --seed=-1 -f " + fixed);
  EXPECT_EQ(r.status, 0);
  // The text is cut off at the first result line, since the cut and imbalance depend on the
  // partition. The generator was not asked for weights, so the total weights equal the node and
  // net counts.
  EXPECT_EQ(r.out.substr(0, r.out.find("Hyperedge Cut")),
            "Hypergraph:            " + hgr + " (" + std::to_string(data.num_hypernodes) +
                " hypernodes, " + std::to_string(data.num_hyperedges) + " hyperedges, " +
                std::to_string(pins) + " pins)\n" +
                "Total hypernode weight: " + std::to_string(data.num_hypernodes) + "\n" +
                "Total hyperedge weight: " + std::to_string(data.num_hyperedges) + "\n" +
                "Fixed vertices:         3 of " + fixed + "\n" +
                "preset loaded, c-type=diffusion_rating, epsilon=0.03\n"
                "diffusion:          views=1 sweeps=24 beta=1 netcollapse=0 maxsize=16 "
                "pierce=0/1\n");
  // Only the start and the end of the warning are pinned down; the words between them are free to
  // change.
  EXPECT_TRUE(r.err.starts_with("WARNING: seed -1 requested (time-based seeding); ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("using seed 1\n")) << r.err;
}

TEST(Program, ConfigurationErrorsComeFromValidation) {
  ProgramRun r = run("-h " + small_hgr() + " -k 3 -p " + kPreset + " --epsilon=1");
  EXPECT_EQ(r.status, 1);
  // The report is already on standard output when validation fails, unlike with command line
  // errors, which leave it empty.
  EXPECT_NE(r.out.find("preset loaded, c-type=diffusion_rating, epsilon=1\n"), std::string::npos);
  EXPECT_EQ(r.err,
            "ERROR: direct mode computes a single bisection (k=2); for k=3 blocks add `-m "
            "recursive` (recursive bisection)\n");
  // A huge k must not allocate per-block counters before validation rejects it.
  ProgramRun huge = run("-h " + small_hgr() + " -k 4294967295 -p " + kPreset);
  // 4294967295 is the largest value `--blocks` accepts, so it passes parsing and is left for
  // validation to refuse.
  EXPECT_EQ(huge.status, 1);
  EXPECT_TRUE(
      huge.err.starts_with("ERROR: direct mode computes a single bisection (k=2); for "
                           "k=4294967295 blocks"))
      << huge.err;
}

TEST(Program, BadEpsilonIsRefusedBeforeTheHypergraphIsRead) {
  // The hypergraph does not exist: its error would come first if it were read first.
  const std::string nan_preset = write_temp("nan_eps.ini", slurp(kPreset) + "epsilon=nan\n");
  // Each pair holds the arguments and the value as the message shows it: `nan` comes back as
  // `NaN`. The last pair takes epsilon from the preset, so both sources must go through the same
  // check.
  const std::pair<std::string, std::string> cases[] = {
      {"-p " + kPreset + " -e -0.01", "-0.01"}, {"-p " + kPreset + " -e -0.5", "-0.5"},
      {"-p " + kPreset + " -e nan", "NaN"},     {"-p " + kPreset + " --epsilon=-inf", "-inf"},
      {"-p " + kPreset + " -e inf", "inf"},     {"-p " + nan_preset, "NaN"},
  };
  for (const auto& [args, shown] : cases) {
    ProgramRun r = run("-h /nonexistent/g.hgr -k 2 " + args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "ERROR: epsilon must be finite and non-negative (got " + shown + ")\n")
        << args;
    // Not even the report lines may appear before epsilon is refused.
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST(Program, HeavyNodesGiveAFeasibleBisection) {
  // 3000 nodes of 1 to 4 million (total about 7.5e9): block bounds, flow terminals and region
  // weights all need more than 32 bits.
  GeneratorOptions options{.num_nodes = 3000, .seed = 1, .node_weights = true};
  HgrData data = generate_circuit(options);
  Weight total = 0;
  for (u64 i = 0; i < data.node_weights.size(); ++i) {
    // The remainder lies in 0..3000000, so weights lie in 1000000..4000000. For i = 1 it is
    // 2434877, giving 3434877. The product is computed in 64 bits and stays below 8e12.
    data.node_weights[i] = 1'000'000 + static_cast<Weight>((i * 2654435761u) % 3'000'001);
    total += data.node_weights[i];
  }
  const std::string hgr = write_temp("heavy.hgr", to_hgr_text(data));
  ProgramRun r = run("-h " + hgr + " -k 2 -p " + kPreset + " -w true");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string partition = slurp(hgr + ".part.2");
  std::remove((hgr + ".part.2").c_str());
  Weight block0 = 0;
  std::istringstream in(partition);
  u64 node = 0;
  // The position in the file is the node's index, so `node` picks the weight that belongs to the
  // block just read.
  for (int block; in >> block; ++node) {
    if (block == 0) block0 += data.node_weights[node];
  }
  ASSERT_EQ(node, data.node_weights.size());
  // The bound of the run: floor(1.03 * ceil(total / 2)).
  const Weight bound = static_cast<Weight>(1.03 * static_cast<double>((total + 1) / 2));
  EXPECT_LE(block0, bound);
  EXPECT_LE(total - block0, bound);
  const std::size_t at = r.out.find("Imbalance                          = ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // `std::stod` stops at the first character that cannot belong to the number, so the text after
  // it does no harm.
  EXPECT_LE(std::stod(r.out.substr(at + 37)), 0.03) << r.out.substr(at);
}

// The preset names a file that does not exist. If that key were honoured, the first run would fail
// just as the second one does with `-f`.
TEST(Program, FixedVertexFileOnlyFromTheCommandLine) {
  const std::string preset =
      write_temp("fixed.ini", slurp(kPreset) + "fixed-vertices=/nonexistent/fixed\n");
  ProgramRun from_preset = run("-h " + small_hgr() + " -k 2 -p " + preset);
  EXPECT_EQ(from_preset.out.find("Fixed vertices"), std::string::npos);
  EXPECT_EQ(from_preset.status, 0) << from_preset.err;
  ProgramRun missing = run("-h " + small_hgr() + " -k 2 -p " + kPreset + " -f /nonexistent/fixed");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(
      missing.err.starts_with("ERROR: could not read fixed vertices `/nonexistent/fixed`: "))
      << missing.err;
}

TEST(Program, ResultLinesAndPartitionFile) {
  HgrData data = generate_circuit(GeneratorOptions{.num_nodes = 400, .seed = 5});
  const std::string hgr = write_temp("result.hgr", to_hgr_text(data));
  const std::string part = hgr + ".part.2";
  // A file left by an earlier run would make the check for no file fail.
  std::remove(part.c_str());

  ProgramRun quiet = run("-h " + hgr + " -k 2 -p " + kPreset);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(std::ifstream(part).good()) << "no file without write-partition";
  const auto cut_at = quiet.out.find("Hyperedge Cut (minimize)          = ");
  ASSERT_NE(cut_at, std::string::npos) << quiet.out;
  const std::string result = quiet.out.substr(cut_at);
  EXPECT_NE(result.find("\nImbalance                          = 0."), std::string::npos) << result;
  EXPECT_EQ(result.back(), '\n');

  ProgramRun first = run("-h " + hgr + " -k 2 -p " + kPreset + " -w true");
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string written = slurp(part);
  // Asking for the partition file must not change the result lines.
  EXPECT_EQ(first.out.substr(first.out.find("Hyperedge Cut")), result);
  ProgramRun second = run("-h " + hgr + " -k 2 -p " + kPreset + " --write-partition=true");
  EXPECT_EQ(slurp(part), written) << "same input, preset and seed: same file";
  std::size_t lines = 0, zeros = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '\n') continue;
    ++lines;
    // Looks at the character before each newline, so a line ending in 0 counts as block 0.
    // Together with the checks below, this shows that neither block is empty.
    zeros += written[i - 1] == '0';
  }
  EXPECT_EQ(lines, data.num_hypernodes);
  EXPECT_GT(zeros, 0u);
  EXPECT_LT(zeros, lines);
  std::remove(part.c_str());
}

// From k = 3 on cut and km1 differ: both are printed, "(minimize)" on the one the run optimised.
TEST(Program, KWayResultLinesAndPartitionFile) {
  HgrData data = generate_circuit(GeneratorOptions{.num_nodes = 300, .seed = 2});
  const std::string hgr = write_temp("kway.hgr", to_hgr_text(data));
  const std::string part = hgr + ".part.4";
  struct Case {
    std::string objective;
    std::string cut_label;
    std::string km1_label;
  };
  const Case cases[] = {
      {"cut", "Hyperedge Cut (minimize)          = ", "km1                               = "},
      {"km1", "Hyperedge Cut                     = ", "km1 (minimize)                    = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objective);
    // Removed before each objective, so the entries read below cannot come from the previous pass.
    std::remove(part.c_str());
    ProgramRun r =
        run("-h " + hgr + " -k 4 -m recursive -o " + c.objective + " -p " + kPreset + " -w true");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto cut_at = r.out.find(c.cut_label);
    ASSERT_NE(cut_at, std::string::npos) << r.out;
    const std::string lines = r.out.substr(cut_at);
    // The search starts at the cut line, so km1 must be printed after it, at the start of a line.
    const auto km1_at = lines.find("\n" + c.km1_label);
    ASSERT_NE(km1_at, std::string::npos) << lines;
    EXPECT_NE(lines.find("\nImbalance                          = 0."), std::string::npos) << lines;
    const long cut = std::stol(lines.substr(c.cut_label.size()));
    // The 1 skips the newline that was part of the search.
    const long km1 = std::stol(lines.substr(km1_at + 1 + c.km1_label.size()));
    // A net over three blocks adds its weight once to the cut but twice to km1. The two are equal
    // when no net spans more than two blocks, so this needs at least one that does.
    EXPECT_GT(km1, cut);

    std::ifstream in(part);
    std::vector<int> count(4, 0);
    std::size_t entries = 0;
    for (int b; in >> b; ++entries) {
      // Must stop the test rather than just record a failure, because `b` is used as an index on
      // the next line.
      ASSERT_TRUE(b >= 0 && b < 4) << b;
      ++count[b];
    }
    EXPECT_EQ(entries, data.num_hypernodes);
    for (int n : count) {
      EXPECT_GT(n, 0);
      EXPECT_LE(n, 77);  // floor(1.03 * 75)
    }
  }
  std::remove(part.c_str());
}

TEST(Program, PipelineAndWriteErrorsEndWithStatusOne) {
  // A pipeline error prints no result lines and writes no file.
  const std::string hgr = write_temp("pipe.hgr", "2 3\n1 2\n2 3\n");
  std::remove((hgr + ".part.2").c_str());
  // The appended line has to win over the preset's own `r-type` for the expected error to appear.
  const std::string kway = write_temp("kway.ini", slurp(kPreset) + "r-type=kway_fm\n");
  ProgramRun bad = run("-h " + hgr + " -k 2 -p " + kway + " -w true");
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("ERROR: refinement algorithm `kway_fm` is not implemented"))
      << bad.err;
  EXPECT_EQ(bad.out.find("Hyperedge Cut"), std::string::npos);
  EXPECT_FALSE(std::ifstream(hgr + ".part.2").good());

  // The partition file goes beside the input; an unwritable place is reported.
  const std::string dir = temp_path("partdir");
  // Clears a blocking folder left by an earlier run before building the scene again.
  std::system(("mkdir -p '" + dir + "' && rm -rf '" + dir + "/g.hgr.part.2'").c_str());
  const std::string in_dir = dir + "/g.hgr";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program reads it.
  std::ofstream(in_dir) << "2 3\n1 2\n2 3\n";
  std::system(("mkdir -p '" + dir + "/g.hgr.part.2'").c_str());  // a folder where the file goes
  ProgramRun blocked = run("-h " + in_dir + " -k 2 -p " + kPreset + " -w true");
  EXPECT_EQ(blocked.status, 1);
  // The result is printed before the file is written, so a failed write still leaves it on
  // standard output.
  EXPECT_NE(blocked.out.find("Hyperedge Cut"), std::string::npos);
  EXPECT_TRUE(blocked.err.starts_with("ERROR: could not write the partition file `" + in_dir +
                                      ".part.2`: I/O error: "))
      << blocked.err;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace zarvel
