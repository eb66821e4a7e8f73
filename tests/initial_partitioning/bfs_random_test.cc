#include <gtest/gtest.h>

#include <numeric>

#include "initial_partitioning/bfs.h"
#include "initial_partitioning/ip_fixture.h"
#include "initial_partitioning/random_ip.h"

namespace zarvel {
namespace {

using testing::ip_context;
using testing::null_refiner_hooks;

// The only net is too large to expand, so block 0 is filled from the shuffled node list.
TEST(Bfs, NetAboveTheSizeLimitIsNotExpanded) {
  std::vector<NodeId> all(20);
  std::iota(all.begin(), all.end(), 0u);
  Hypergraph hg = testing::small(20, {all});
  Context ctx = ip_context(hg, 0.0, 2);
  ctx.partition.cmaxnet = 10;
  ASSERT_TRUE(bfs::run(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(hg.part_weights()[0], 10);
  EXPECT_EQ(hg.part_weights()[1], 10);
}

// Blocks too small for every node: each node still lands in a block, no draw loops forever.
TEST(RandomIp, NodesThatFitNowhereStillGetABlock) {
  Hypergraph hg = testing::small(12, {{0, 1}, {2, 3}}, std::vector<Weight>(12, 5));
  Context ctx = ip_context(hg, 0.0, 2);
  ctx.initial_partitioning.max_part_weights = {4, 4};
  ASSERT_TRUE(random_ip::run(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(hg.part_sizes()[0] + hg.part_sizes()[1], 12u);
}

}  // namespace
}  // namespace zarvel
