#include "initial_partitioning/bin_packing.h"

#include <gtest/gtest.h>

#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using testing::ip_context;
using testing::null_refiner_hooks;
using testing::small;

TEST(BinPacking, FirstLevelTakesTheLeastLoadedBin) {
  const std::vector<Weight> weights = {5, 4, 3, 3, 1};
  const std::vector<Weight> capacities = {8, 8};
  std::vector<Weight> loads;
  EXPECT_EQ(bin_packing::pack_into_bins(weights, capacities, loads),
            (std::vector<u32>{0, 1, 1, 0, 1}));
  EXPECT_EQ(loads, (std::vector<Weight>{8, 8}));
  // Smaller bins start with the difference already loaded.
  EXPECT_EQ(
      bin_packing::pack_into_bins(std::vector<Weight>{2, 2}, std::vector<Weight>{10, 7}, loads),
      (std::vector<u32>{0, 0}));
  EXPECT_EQ(loads, (std::vector<Weight>{4, 3}));
  // Weight already in a bin counts like any other.
  EXPECT_EQ(bin_packing::pack_into_bins(std::vector<Weight>{3, 3, 2, 2}, capacities, loads,
                                        std::vector<Weight>{4, 0}),
            (std::vector<u32>{1, 1, 0, 0}));
  EXPECT_EQ(loads, (std::vector<Weight>{8, 6}));
}

TEST(BinPacking, SecondLevelGivesTheHeavierBinToBlockZero) {
  const std::vector<u32> one_each = {1, 1};
  EXPECT_EQ(bin_packing::apply_second_level(std::vector<Weight>{5, 9}, std::vector<Weight>{10, 10},
                                            one_each),
            (std::vector<BlockId>{1, 0}));
  EXPECT_EQ(bin_packing::apply_second_level(std::vector<Weight>{8, 8}, std::vector<Weight>{10, 10},
                                            one_each),
            (std::vector<BlockId>{0, 1}));
}

TEST(BinPacking, OrderIsByDescendingWeightThenId) {
  Hypergraph hg = small(5, {}, {1, 3, 2, 3, 1});
  EXPECT_EQ(bin_packing::nodes_in_descending_weight_order(hg),
            (std::vector<NodeId>{1, 3, 2, 0, 4}));
}

TEST(BinPacking, PacksTheExampleIntoTwoEqualBlocks) {
  Hypergraph hg = small(5, {{0, 1}, {2, 3}, {3, 4}}, {5, 4, 3, 3, 1});
  const Context ctx = ip_context(hg, 0.03, 1);
  ASSERT_TRUE(bin_packing::run(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(hg.part_weights()[0], 8);
  EXPECT_EQ(hg.part_weights()[1], 8);
  EXPECT_EQ(hg.part_id(0), 0);
  EXPECT_EQ(hg.part_id(1), 1);
  EXPECT_EQ(hg.part_id(4), 1);
  EXPECT_NE(hg.part_id(2), hg.part_id(3));  // the two weight-3 nodes go to different bins
}

TEST(BinPacking, FullBlocksFallBackToThePackedBlock) {
  // Three nodes of weight 5 and bounds of 8: the third fits nowhere and stays where it was packed.
  Hypergraph hg = small(3, {}, {5, 5, 5});
  const Context ctx = ip_context(hg, 0.0, 1);
  ASSERT_EQ(ctx.initial_partitioning.max_part_weights, (std::vector<i64>{8, 8}));
  ASSERT_TRUE(bin_packing::run(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(testing::blocks_of(hg), (std::vector<BlockId>{0, 1, 0}));
}

TEST(BinPacking, FixedWeightCountsTowardsItsBlock) {
  // Node 0 (weight 4) is fixed to block 0. Packed as if the blocks were empty, the free nodes
  // split 7 : 5 and the last one fits in neither block (9 : 7); counted, they fill both to 8.
  Hypergraph hg = small(6, {}, {4, 3, 3, 2, 2, 2});
  hg.set_fixed_blocks(std::vector<BlockId>{0, -1, -1, -1, -1, -1});
  const Context ctx = ip_context(hg, 0.0, 3);
  ASSERT_EQ(ctx.initial_partitioning.max_part_weights, (std::vector<i64>{8, 8}));
  ASSERT_TRUE(bin_packing::run(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(hg.part_id(0), 0);
  EXPECT_EQ(hg.part_weights()[0], 8);
  EXPECT_EQ(hg.part_weights()[1], 8);
}

// A split of four blocks into two pairs packs into four bins, two for each side. Node 0 (weight
// 5) is fixed to side 0. Packed as if the bins were empty, the free nodes each fill a bin, side 0
// takes 8 and 4 besides node 0 and the 4 fits on neither side (17 : 11); with the fixed weight
// spread over the bins of its side, both sides reach 14.
TEST(BinPacking, FixedWeightCountsTowardsTheBinsOfItsSide) {
  Hypergraph hg = small(5, {}, {5, 8, 6, 5, 4});
  hg.set_fixed_blocks(std::vector<BlockId>{0, -1, -1, -1, -1});
  Context ctx = ip_context(hg, 0.0, 1);
  ctx.partition.block_range_low = 0;
  ctx.partition.block_range_high = 3;
  ctx.initial_partitioning.block_multiplicities = {2, 2};
  ASSERT_EQ(ctx.initial_partitioning.max_part_weights, (std::vector<i64>{14, 14}));
  ASSERT_TRUE(bin_packing::run(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(hg.part_id(0), 0);
  EXPECT_EQ(hg.part_weights()[0], 14);
  EXPECT_EQ(hg.part_weights()[1], 14);
}

TEST(BinPacking, NeedsTwoBins) {
  Hypergraph hg = small(3, {}, {1, 1, 1});
  Context ctx = ip_context(hg, 0.0, 1);
  ctx.partition.block_range_high = 1;
  EXPECT_EQ(bin_packing::run(hg, ctx, null_refiner_hooks()).error(),
            "invalid bisection range for bin packing ([1, 1])");
}

}  // namespace
}  // namespace zarvel
