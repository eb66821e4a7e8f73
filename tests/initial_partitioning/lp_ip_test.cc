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

}  // namespace
}  // namespace zarvel
