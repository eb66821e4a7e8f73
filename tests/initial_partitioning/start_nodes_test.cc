#include "initial_partitioning/start_nodes.h"

#include <gtest/gtest.h>

#include <set>

#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using testing::ip_context;
using testing::null_refiner_hooks;
using testing::small;

// Start nodes for two blocks under several seeds.
std::vector<std::pair<NodeId, NodeId>> start_pairs(Hypergraph& hg, u32 cmaxnet = 1000) {
  Context ctx = ip_context(hg);
  ctx.partition.cmaxnet = cmaxnet;
  const IpHooks hooks = null_refiner_hooks();
  std::vector<std::pair<NodeId, NodeId>> out;
  for (u64 salt = 0; salt < 24; ++salt) {
    IpBase base(hg, ctx, salt, hooks);
    const auto lists = start_nodes::calculate_start_nodes(base, 2);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[1].size(), 1u);
    out.emplace_back(lists[0][0], lists[1][0]);
  }
  return out;
}

TEST(StartNodes, SecondStartLiesInTheOtherComponent) {
  // Component A: path 0-1-2-3-4; component B: path 5-6-7.
  Hypergraph hg = small(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 7}});
  std::set<NodeId> seconds_in_b;
  for (auto [first, second] : start_pairs(hg)) {
    EXPECT_NE(first < 5, second < 5) << first << " " << second;
    if (second >= 5) seconds_in_b.insert(second);
  }
  // The node of the other component is drawn at random, not always the same one.
  EXPECT_GT(seconds_in_b.size(), 1u);
}

TEST(StartNodes, SecondStartIsTheFarthestNodeOfAPath) {
  // Path 0-1-...-6: breadth-first search from the first start ends at the farther end.
  Hypergraph hg = small(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}});
  for (auto [first, second] : start_pairs(hg)) {
    const NodeId far_end = first <= 3 ? 6 : 0;
    EXPECT_EQ(second, far_end) << "first " << first;
  }
}

TEST(StartNodes, NetsAboveTheSizeLimitDoNotConnect) {
  // One 5-pin net joins everything; the other nets form paths 0-1 and 2-3-4.
  Hypergraph hg = small(5, {{0, 1, 2, 3, 4}, {0, 1}, {2, 3}, {3, 4}});
  for (auto [first, second] : start_pairs(hg, 4)) {
    EXPECT_NE(first <= 1, second <= 1) << first << " " << second;
  }
}

}  // namespace
}  // namespace zarvel
