#include "initial_partitioning/lp_ip.h"

#include <gtest/gtest.h>

#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using testing::ip_context;
using testing::null_refiner_hooks;

// Without nets there are no candidates: seed clusters, batches to the lightest block and the
// final leftovers must still place every node, evenly.
TEST(LpIp, HypergraphWithoutNets) {
  for (i32 sweeps : {100, 2, 0}) {
    Hypergraph hg = testing::small(30, {});
    Context ctx = ip_context(hg, 0.03, 2);
    ctx.initial_partitioning.lp_max_sweeps = sweeps;
    ASSERT_TRUE(lp_ip::run(hg, ctx, null_refiner_hooks()));
    EXPECT_EQ(hg.part_weights()[0], 15) << sweeps;
    EXPECT_EQ(hg.part_weights()[1], 15) << sweeps;
  }
}

// A node whose better block has no room stays where it is.
TEST(LpIp, MovesOnlyIntoBlocksWithRoom) {
  Hypergraph hg = testing::generated(200, 8);
  Context ctx = ip_context(hg, 0.0, 3);
  ASSERT_TRUE(lp_ip::run(hg, ctx, null_refiner_hooks()));
  EXPECT_LE(hg.part_weights()[0], ctx.initial_partitioning.max_part_weights[0]);
  EXPECT_LE(hg.part_weights()[1], ctx.initial_partitioning.max_part_weights[1]);
}

// Nets rated from their pin counts must rate as the scan of their pins does. A hypergraph that
// keeps counts for three blocks while two are partitioned takes the scan; both must place every
// node alike, with and without the seeds covering most nodes (unassigned nodes rated).
TEST(LpIp, PinCountsRateLikeThePinScan) {
  GeneratorOptions o;
  o.num_nodes = 400;
  o.seed = 5;
  o.edge_weights = true;
  o.num_huge_nets = 3;
  o.huge_net_size = 60;
  const HgrData d = generate_circuit(o);
  const auto with_counts_for = [&d](u32 blocks) {
    HgrData copy = d;
    return Hypergraph::from_arrays(copy.num_hypernodes, copy.num_hyperedges, std::move(copy.edges),
                                   copy.edge_weights, {}, blocks);
  };
  Context ctx = ip_context(with_counts_for(2), 0.03, 2);
  for (i32 seed_cap : {1, 25}) {
    ctx.initial_partitioning.lp_seed_cap = seed_cap;
    std::vector<std::vector<BlockId>> found;
    for (u32 blocks : {2u, 3u}) {
      Hypergraph hg = with_counts_for(blocks);
      ASSERT_TRUE(lp_ip::run(hg, ctx, null_refiner_hooks()));
      found.push_back(testing::blocks_of(hg));
    }
    EXPECT_EQ(found[0], found[1]) << "seed cap " << seed_cap;
  }
}

}  // namespace
}  // namespace zarvel
