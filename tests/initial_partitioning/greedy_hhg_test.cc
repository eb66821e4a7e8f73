#include "initial_partitioning/greedy_hhg.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using greedy_hhg::Variant;
using testing::generated;
using testing::ip_context;
using testing::null_refiner_hooks;

constexpr Variant kVariants[] = {Variant::round, Variant::global, Variant::sequential};

// Runs every variant with both gains; any incrementally kept key that differs from a fresh gain,
// or a free pin of a moved node's net left out of the queue, stops the process with the message.
void run_all_variants_with_key_checks() {
  if (!greedy_hhg::ip_check_enabled()) std::exit(2);
  std::vector<Hypergraph> inputs;
  inputs.push_back(generated(150, 1, true, true));
  inputs.push_back(generated(300, 2));
  // Hubs and nets of up to forty pins: most moves leave such a net's keys alone.
  {
    GeneratorOptions o;
    o.num_nodes = 2000;
    o.seed = 3;
    HgrData d = generate(GeneratorFamily::kPowerLaw, o);
    inputs.push_back(Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                             d.edge_weights, d.node_weights, 2));
  }
  // Doubled pins and a single-pin net: the updates must count each occurrence.
  inputs.push_back(
      testing::small(8, {{0, 1, 1}, {1, 2, 3}, {3, 3}, {2, 4, 5, 2}, {5, 6, 7}, {7}, {0, 4, 6}}, {},
                     {3, 1, 2, 5, 1, 4, 2}));
  // Fixed nodes: their blocks grow from them, and a net they reach first is not reached again.
  {
    Hypergraph hg = generated(300, 4);
    std::vector<BlockId> fixed(hg.initial_num_nodes(), kUnassigned);
    for (NodeId u = 0; u < fixed.size(); u += 7) fixed[u] = static_cast<BlockId>((u / 7) % 2);
    hg.set_fixed_blocks(fixed);
    inputs.push_back(std::move(hg));
  }
  for (Hypergraph& hg : inputs) {
    const Context ctx = ip_context(hg, 0.05, 2);
    const auto hooks = null_refiner_hooks();
    for (Variant v : kVariants) {
      for (bool max_net : {false, true}) {
        if (!greedy_hhg::run(hg, ctx, v, max_net, hooks)) std::exit(3);
      }
    }
  }
  std::exit(0);
}

TEST(GreedyHhgDeathTest, KeysEqualFreshGainsUnderIpCheck) {
  testing::expect_clean_exit_under_ip_check(run_all_variants_with_key_checks);
}

// Global and sequential growing with two blocks grow block 0 only and stop as soon as block 1
// weighs less than its perfect weight (or block 0 cannot take more).
TEST(GreedyHhg, TwoBlockGrowingStopsBelowThePerfectWeight) {
  struct Case {
    u32 nodes;
    Weight block1;
  };
  const Case cases[] = {{300, 149}, {40, 20}};  // with 40 nodes block 0 is full at 20
  for (const Case& c : cases) {
    for (Variant v : {Variant::global, Variant::sequential}) {
      Hypergraph hg = generated(c.nodes, 1);
      const Context ctx = ip_context(hg, 0.03, 1);
      ASSERT_TRUE(greedy_hhg::run(hg, ctx, v, false, null_refiner_hooks()));
      EXPECT_EQ(hg.part_weights()[1], c.block1) << c.nodes << " variant " << static_cast<int>(v);
    }
  }
}

// Round growing: a node that neither block can take is placed by comparing its two gains, and
// equal gains send it to block 1.
TEST(GreedyHhg, RoundLeftoversGoToBlockOneOnEqualGains) {
  for (bool max_net : {false, true}) {
    Hypergraph hg = testing::small(3, {}, {5, 5, 5});
    const Context ctx = ip_context(hg, 0.0, 1);
    ASSERT_TRUE(greedy_hhg::run(hg, ctx, Variant::round, max_net, null_refiner_hooks()));
    EXPECT_EQ(hg.part_weights()[0], 5);
    EXPECT_EQ(hg.part_weights()[1], 10);
  }
}

// Growing along nets gives far smaller cuts than random assignment on a circuit-like input.
TEST(GreedyHhg, CutsFarBelowRandom) {
  Hypergraph hg = generated(300, 6);
  const Context ctx = ip_context(hg, 0.03, 3);
  const auto hooks = null_refiner_hooks();
  ASSERT_TRUE(
      initial_partitioning::run_algorithm(InitialPartitionerAlgorithm::random, hg, ctx, hooks));
  const Weight random_cut = metrics::hyperedge_cut(hg);
  for (Variant v : kVariants) {
    ASSERT_TRUE(greedy_hhg::run(hg, ctx, v, false, hooks));
    EXPECT_LT(2 * metrics::hyperedge_cut(hg), random_cut) << static_cast<int>(v);
  }
}

}  // namespace
}  // namespace zarvel
