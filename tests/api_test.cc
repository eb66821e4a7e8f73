// The library's entry points: input checks with their exact texts, results equal to the
// pipeline's whichever way the input arrives, and runs that share nothing across threads.
#include "zarvel/zarvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "io/hypergraph_generator.h"
#include "program_runner.h"

namespace zarvel {
namespace {

// A hypergraph as the arrays a caller holds.
struct Arrays {
  u32 num_nodes = 0;
  // Starts with the leading 0, so a hypergraph without nets already has one entry more than its
  // nets and arrays_of only has to append the end of each net.
  std::vector<u64> offsets{0};
  std::vector<u32> pins;
  std::vector<i64> net_weights;
  std::vector<i64> node_weights;
  // -1 leaves a node free, any other entry names its block. Like the two weight arrays it may stay
  // empty, as in path4, which from_arrays is expected to accept.
  std::vector<i32> fixed;

  HypergraphArrays view() const {
    // Designated initializers must follow the member order of HypergraphArrays, so reordering its
    // members breaks the build here.
    return {.num_nodes = num_nodes,
            .net_offsets = offsets,
            .pins = pins,
            .net_weights = net_weights,
            .node_weights = node_weights,
            .fixed_blocks = fixed};
  }
};

// Flattens the nets into one pin list. The offset is pushed after the pins of its net, so it marks
// that net's end and the next one's start: nets {0,1} and {1,2,3} give pins 0 1 1 2 3 and offsets
// 0 2 5.
Arrays arrays_of(const HgrData& data) {
  Arrays a;
  a.num_nodes = data.num_hypernodes;
  for (const auto& net : data.edges) {
    a.pins.insert(a.pins.end(), net.begin(), net.end());
    a.offsets.push_back(a.pins.size());
  }
  a.net_weights = data.edge_weights;
  a.node_weights = data.node_weights;
  return a;
}

HgrData circuit(u32 nodes, u64 seed) {
  GeneratorOptions options;
  options.num_nodes = nodes;
  options.seed = seed;
  // Both kinds of weights are asked for because the recounts in the tests index node_weights by
  // node and net_weights by net.
  options.node_weights = true;
  options.edge_weights = true;
  return generate_circuit(options);
}

// Four nodes in a path of three nets.
Arrays path4() {
  Arrays a;
  a.num_nodes = 4;
  a.offsets = {0, 2, 4, 6};
  // Net 0 is {0,1}, net 1 is {2,3} and net 2 is {1,2}, so the middle link of the path is stored
  // last. The expected messages below depend on this order.
  a.pins = {0, 1, 2, 3, 1, 2};
  return a;
}

TEST(Api, BadArraysAreRejectedWithTheirMessage) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*spoil)(Arrays&);
    const char* message;
  };
  // Each case breaks one rule of path4. Setting offsets[2] to 1 gives 0 2 1 6, so net 1 would end
  // at 1 after starting at 2; setting it to 2 gives 0 2 2 6, which leaves net 1 without pins.
  // pins[3] is the second pin of net 1, and node 4 is the first id past the end.
  const Case cases[] = {
      {"no nodes", [](Arrays& a) { a.num_nodes = 0; }, "the hypergraph has no hypernodes"},
      {"no offsets", [](Arrays& a) { a.offsets.clear(); },
       "the net offsets are empty (they hold one entry more than the nets)"},
      {"offsets start late", [](Arrays& a) { a.offsets[0] = 1; },
       "the net offsets start at 1 instead of 0"},
      {"offsets descend", [](Arrays& a) { a.offsets[2] = 1; },
       "the net offsets descend at hyperedge 1: 1 after 2"},
      {"empty net", [](Arrays& a) { a.offsets[2] = 2; }, "hyperedge 1 is empty"},
      {"offsets end early", [](Arrays& a) { a.pins.push_back(0); },
       "the net offsets end at 6 but there are 7 pins"},
      {"pin out of range", [](Arrays& a) { a.pins[3] = 4; },
       "pin 4 of hyperedge 1 is out of range for 4 hypernodes"},
      {"net weights short",
       [](Arrays& a) {
         a.net_weights = {1, 1};
       },
       "2 hyperedge weights for 3 hyperedges"},
      {"node weights long",
       [](Arrays& a) {
         a.node_weights = {1, 1, 1, 1, 1};
       },
       "5 hypernode weights for 4 hypernodes"},
      {"negative net weight",
       [](Arrays& a) {
         // The bad weight sits in the middle so that the message has to name its index and not
         // just the first or last net.
         a.net_weights = {1, -2, 1};
       },
       "hyperedge 1 has negative weight -2"},
      {"negative node weight",
       [](Arrays& a) {
         a.node_weights = {1, 1, 1, -1};
       },
       "hypernode 3 has negative weight -1"},
      {"node weights overflow",
       [](Arrays& a) {
         // The first weight alone fills the i64 range, so adding 1 is the smallest possible
         // overflow. The zeros keep the count at four, so the length check cannot refuse the array
         // first.
         a.node_weights = {std::numeric_limits<i64>::max(), 1, 0, 0};
       },
       "the hypernode weights add up to more than 9223372036854775807"},
      {"fixed short",
       [](Arrays& a) {
         a.fixed = {0, -1};
       },
       "2 fixed blocks for 4 hypernodes"},
      {"fixed below -1",
       [](Arrays& a) {
         // -1 is the marker for a free node, which makes -2 the first value refused. Ids that are
         // too large are not caught at this point, since the number of blocks is only known to the
         // run.
         a.fixed = {0, -2, -1, 1};
       },
       "hypernode 1 has fixed block -2 (expected -1 or a block id)"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that the damage of one does not carry over to the next.
    Arrays a = path4();
    c.spoil(a);
    auto hg = HypergraphInput::from_arrays(a.view());
    ASSERT_FALSE(hg.has_value()) << c.what;
    EXPECT_EQ(hg.error(), c.message) << c.what;
  }
}

// Errors surface at three stages: in the setters, while a preset is parsed, and only at the run
// for settings that depend on each other or on the hypergraph.
TEST(Api, BadSettingsAreRejectedWithTheProgramsMessages) {
  Options options;
  struct Case {
    const char* what;
    Expected<void> result;
    const char* message;
  };
  // The setters run while this table is built, in order and on the one shared Options object; the
  // loop afterwards only looks at the stored results.
  const Case cases[] = {
      {"unknown key", options.set("no-such-key", "1"), "unknown option `no-such-key`"},
      {"NaN epsilon", options.set_epsilon(std::nan("")), "epsilon is not a number"},
      {"objective", options.set_objective("soc"), "invalid objective `soc` (expected: cut, km1)"},
      {"NaN time limit", options.set_time_limit(std::nan("")), "the time limit is not a number"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error(), c.message) << c.what;
  }
  // An unknown key does not fail a preset: it is recorded with its line number, counted from 1. A
  // known key with an unreadable value, as in the next preset, fails the whole text.
  auto unknown = Options::from_preset_text("epsilon=0.03\nno-such-key=1\n");
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  ASSERT_EQ(unknown->ignored_lines().size(), 1u);
  EXPECT_EQ(unknown->ignored_lines()[0].line, 2u);
  EXPECT_EQ(unknown->ignored_lines()[0].key, "no-such-key");
  auto bad_text = Options::from_preset_text("epsilon=0.03\nvcycles=lots\n");
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_TRUE(bad_text.error().starts_with("could not parse preset: line 2: ")) << bad_text.error();
  auto missing = Options::from_preset_file("/nonexistent/p.ini");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("could not parse preset `/nonexistent/p.ini`: "))
      << missing.error();

  // Checked at the run, as the program checks them after reading its input.
  auto hg = HypergraphInput::from_arrays(path4().view());
  ASSERT_TRUE(hg.has_value());
  Options three;
  // The setter accepts 3 because the mode may still change afterwards; the run refuses it as long
  // as the mode is not recursive.
  ASSERT_TRUE(three.set_blocks(3).has_value());
  auto refused = bisect(*hg, three);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "direct mode computes a single bisection (k=2); for k=3 blocks add `-m recursive` "
            "(recursive bisection)");
  ASSERT_TRUE(three.set("mode", "recursive").has_value());
  // The mode is recursive by now, so the direct-mode check no longer hides this one: 5 blocks are
  // one more than path4 has nodes.
  ASSERT_TRUE(three.set_blocks(5).has_value());
  auto too_many = bisect(*hg, three);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(),
            "k=5 blocks are more than the 4 hypernodes of the hypergraph; k may be at most the "
            "number of hypernodes");
  Arrays fixed = path4();
  // Building the hypergraph accepts block 2, as no block count is known yet. The default options
  // ask for two blocks, 0 and 1, so the run refuses node 2.
  fixed.fixed = {0, -1, 2, -1};
  auto fixed_hg = HypergraphInput::from_arrays(fixed.view());
  ASSERT_TRUE(fixed_hg.has_value());
  auto out_of_range = bisect(*fixed_hg, Options());
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error(), "hypernode 2 has fixed block 2, out of range for 2 blocks");
}

TEST(Api, ReadErrorsReadLikeThePrograms) {
  auto missing = HypergraphInput::read_hgr("/nonexistent/g.hgr");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "could not read hypergraph `/nonexistent/g.hgr`: I/O error: No such file or directory "
            "(os error 2)");
  // The header announces 2 nets on 3 nodes. Ids in the file count from 1 while the message counts
  // from 0, so the 4 in the first net is reported as pin 3 of hyperedge 0.
  const std::string bad = program::write_temp("api_bad.hgr", "2 3\n1 4\n2 3\n");
  auto invalid = HypergraphInput::read_hgr(bad);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "invalid hypergraph `" + bad +
                                 "`: pin 3 of hyperedge 0 is out of range for 3 hypernodes");
  std::remove(bad.c_str());
}

// Arrays and the file of the same hypergraph give the same bisection, and the reported weights
// and cut agree with a recount from the blocks.
TEST(Api, ArraysAndFileGiveTheSameCheckedResult) {
  const HgrData data = circuit(600, 5);
  const Arrays a = arrays_of(data);
  const std::string path = program::write_temp("api_same.hgr", to_hgr_text(data));
  auto from_arrays = HypergraphInput::from_arrays(a.view());
  auto from_file = HypergraphInput::read_hgr(path);
  std::remove(path.c_str());
  ASSERT_TRUE(from_arrays.has_value()) << from_arrays.error();
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  EXPECT_EQ(from_arrays->num_pins(), from_file->num_pins());
  EXPECT_EQ(from_arrays->total_net_weight(), from_file->total_net_weight());

  Options options;
  ASSERT_TRUE(options.set_seed(3).has_value());
  // One hypergraph is passed as an lvalue and the other is moved in, which covers both ways of
  // calling. from_file must not be used after the move.
  auto r1 = bisect(*from_arrays, options);
  auto r2 = bisect(std::move(*from_file), options);
  ASSERT_TRUE(r1.has_value()) << r1.error();
  ASSERT_TRUE(r2.has_value()) << r2.error();
  EXPECT_EQ(r1->blocks, r2->blocks);
  EXPECT_EQ(r1->cut, r2->cut);

  std::vector<i64> weights(2, 0);
  // at() throws for a block id other than 0 or 1, a negative one included since it converts to a
  // huge index, so a bad id cannot corrupt the recount.
  for (u32 u = 0; u < a.num_nodes; ++u) weights.at(r1->blocks[u]) += a.node_weights[u];
  EXPECT_EQ(r1->block_weights, weights);
  i64 cut = 0;
  for (std::size_t e = 0; e + 1 < a.offsets.size(); ++e) {
    bool mixed = false;
    // A net is cut as soon as one pin lies in another block than the net's first pin: blocks 0 0 1
    // set mixed at the third pin, and the net's weight then counts once.
    for (u64 i = a.offsets[e]; i < a.offsets[e + 1]; ++i)
      mixed |= r1->blocks[a.pins[i]] != r1->blocks[a.pins[a.offsets[e]]];
    if (mixed) cut += a.net_weights[e];
  }
  EXPECT_EQ(r1->cut, cut);
  for (std::size_t b = 0; b < 2; ++b) EXPECT_LE(r1->block_weights[b], r1->max_block_weights[b]);
}

// k blocks: every weight, bound and objective of the result holds for all k, recounted from the
// blocks; fixed blocks above 1 are valid.
TEST(Api, KBlocksByRecursiveBisection) {
  Arrays a = arrays_of(circuit(600, 5));
  a.fixed.assign(a.num_nodes, -1);
  // Every 50th node is fixed, going round the five blocks: node 50 gets 1, node 200 gets 4 and
  // node 250 starts again at 0.
  for (u32 u = 0; u < a.num_nodes; u += 50) a.fixed[u] = static_cast<i32>(u / 50 % 5);
  auto hg = HypergraphInput::from_arrays(a.view());
  ASSERT_TRUE(hg.has_value()) << hg.error();
  // Whichever objective drives the run, both cut and km1 are recounted, so the value that was not
  // optimised must be right too.
  for (const char* objective : {"cut", "km1"}) {
    SCOPED_TRACE(objective);
    Options options;
    ASSERT_TRUE(options.set_blocks(5).has_value());
    ASSERT_TRUE(options.set("mode", "recursive").has_value());
    ASSERT_TRUE(options.set_objective(objective).has_value());
    auto r = bisect(*hg, options);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->block_weights.size(), 5u);
    ASSERT_EQ(r->max_block_weights.size(), 5u);
    std::vector<i64> weights(5, 0);
    for (u32 u = 0; u < a.num_nodes; ++u) {
      // This has to stop the test before the next line, because operator[] on the weights does no
      // range check.
      ASSERT_TRUE(r->blocks[u] >= 0 && r->blocks[u] < 5) << u;
      weights[r->blocks[u]] += a.node_weights[u];
      if (a.fixed[u] >= 0) {
        EXPECT_EQ(r->blocks[u], a.fixed[u]) << u;
      }
    }
    EXPECT_EQ(r->block_weights, weights);
    for (std::size_t b = 0; b < 5; ++b) EXPECT_LE(weights[b], r->max_block_weights[b]) << b;
    i64 cut = 0;
    i64 km1 = 0;
    for (std::size_t e = 0; e + 1 < a.offsets.size(); ++e) {
      std::vector<bool> reached(5, false);
      for (u64 i = a.offsets[e]; i < a.offsets[e + 1]; ++i) reached[r->blocks[a.pins[i]]] = true;
      const auto blocks = std::count(reached.begin(), reached.end(), true);
      if (blocks > 1) cut += a.net_weights[e];
      // A net of weight 3 that reaches 4 blocks adds 3 to the cut and 9 to km1, and one inside a
      // single block adds 0 to both. Empty nets are rejected on input, so blocks is at least 1 and
      // the factor never goes negative.
      km1 += (blocks - 1) * a.net_weights[e];
    }
    EXPECT_EQ(r->cut, cut);
    EXPECT_EQ(r->km1, km1);
  }
}

TEST(Api, FixedBlocksAreHonoured) {
  Arrays a = arrays_of(circuit(400, 9));
  a.fixed.assign(a.num_nodes, -1);
  // Nodes far apart in the grid, fixed against where a free run would put them.
  auto free_hg = HypergraphInput::from_arrays(a.view());
  ASSERT_TRUE(free_hg.has_value());
  auto free_run = bisect(*free_hg, Options());
  ASSERT_TRUE(free_run.has_value()) << free_run.error();
  // 1 - block swaps 0 and 1, so every 37th node is tied to the side the free run did not choose. A
  // partitioner that ignored the fixed blocks would most likely repeat its free result and fail.
  for (u32 u = 0; u < a.num_nodes; u += 37) a.fixed[u] = 1 - free_run->blocks[u];
  auto hg = HypergraphInput::from_arrays(a.view());
  ASSERT_TRUE(hg.has_value());
  auto run = bisect(*hg, Options());
  ASSERT_TRUE(run.has_value()) << run.error();
  for (u32 u = 0; u < a.num_nodes; ++u) {
    if (a.fixed[u] >= 0) {
      EXPECT_EQ(run->blocks[u], a.fixed[u]) << u;
    }
  }
}

// Two runs at once, one with timers and debug output on: each gets the result it gets alone,
// and only the switched-on run's sink sees diagnostics.
TEST(Api, ConcurrentRunsShareNoSwitchOrCounter) {
  const Arrays a = arrays_of(circuit(800, 11));
  const Arrays b = arrays_of(circuit(700, 12));
  auto ha = HypergraphInput::from_arrays(a.view());
  auto hb = HypergraphInput::from_arrays(b.view());
  ASSERT_TRUE(ha.has_value() && hb.has_value());
  Options quiet;
  std::string quiet_text;
  quiet.diagnostics().messages = [&](std::string_view t) { quiet_text += t; };
  // The copy also takes over the sink that writes to quiet_text, so messages has to be replaced
  // below or the chatty run's lines would land in the wrong string.
  Options chatty = quiet;
  std::string chatty_text;
  chatty.diagnostics().timers = true;
  chatty.diagnostics().debug = true;
  chatty.diagnostics().messages = [&](std::string_view t) { chatty_text += t; };

  // Both baselines run with quiet options, yet together_a is compared with one of them although
  // its run is chatty. The test therefore also requires that timers and debug output leave the
  // blocks unchanged.
  auto alone_a = bisect(*ha, quiet);
  auto alone_b = bisect(*hb, quiet);
  ASSERT_TRUE(alone_a.has_value() && alone_b.has_value());
  EXPECT_EQ(quiet_text, "");

  // Each thread writes its own result and its own string; the main thread reads them only after
  // both joins.
  Expected<BisectionResult> together_a, together_b;
  std::thread ta([&] { together_a = bisect(*ha, chatty); });
  std::thread tb([&] { together_b = bisect(*hb, quiet); });
  ta.join();
  tb.join();
  ASSERT_TRUE(together_a.has_value() && together_b.has_value());
  EXPECT_EQ(together_a->blocks, alone_a->blocks);
  EXPECT_EQ(together_b->blocks, alone_b->blocks);
  EXPECT_EQ(quiet_text, "");
  // The next check relies on this one: without any such line find and rfind would both return npos
  // and compare equal. Together the two require a single line.
  EXPECT_NE(chatty_text.find("[diff-stages] "), std::string::npos);
  // A fresh run's counters start at zero: its one summary line counts only its own flow calls.
  EXPECT_EQ(chatty_text.find("[diff-stages] "), chatty_text.rfind("[diff-stages] "));
}

TEST(Api, NothingOnStandardOutputAndWarningsGoToTheSink) {
  auto hg = HypergraphInput::from_arrays(arrays_of(circuit(300, 2)).view());
  ASSERT_TRUE(hg.has_value());
  Options options;
  std::string messages;
  options.diagnostics().messages = [&](std::string_view t) { messages += t; };
  ASSERT_TRUE(options.set_seed(-4).has_value());
  // This object gets no sink of its own, so the string compared below holds only what the run with
  // seed -4 sent.
  Options seed_one;
  ASSERT_TRUE(seed_one.set_seed(1).has_value());

  testing::internal::CaptureStdout();
  auto warned = bisect(*hg, options);
  auto first = bisect(*hg, seed_one);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(warned.has_value() && first.has_value());
  EXPECT_EQ(messages,
            "WARNING: seed -4 requested (time-based seeding); zarvel is deterministic only, using "
            "seed 1\n");
  EXPECT_EQ(warned->blocks, first->blocks);

  // A warm start's quality line is report text: dropped without a report sink.
  const std::string part = program::write_temp("api_warm.part", [&] {
    // One block id per line in node order, so the warm start begins from the partition that first
    // ended with.
    std::string text;
    for (i32 b : first->blocks) text += std::to_string(b) + "\n";
    return text;
  }());
  Options warm = seed_one;
  ASSERT_TRUE(warm.set("part-file", part).has_value());
  ASSERT_TRUE(warm.set("vcycles", "1").has_value());
  testing::internal::CaptureStdout();
  // The same warm start runs twice, first without and then with a report sink, so the part file
  // must stay in place until both are done. Neither run may print to the captured standard output.
  auto dropped = bisect(*hg, warm);
  std::string report;
  warm.diagnostics().report = [&](std::string_view t) { report += t; };
  auto kept = bisect(*hg, warm);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::remove(part.c_str());
  ASSERT_TRUE(dropped.has_value() && kept.has_value()) << dropped.error();
  // The partition comes from first on the same hypergraph, so its reported quality must equal
  // first->cut, and the V-cycle after it may only keep or lower that cut.
  EXPECT_TRUE(report.starts_with("Quality of input partition: cut " + std::to_string(first->cut)))
      << report;
  EXPECT_LE(kept->cut, first->cut);
}

}  // namespace
}  // namespace zarvel
