/*
 * Checks cut, km1, connectivity, block weights and imbalance on tiny hand-built hypergraphs,
 * moving nodes between blocks from one check to the next.
 */
#include "metrics.h"

#include <gtest/gtest.h>

namespace zarvel {
namespace {

TEST(Metrics, CutKm1AndConnectivity) {
  // Nets: 0 = {0, 1} w3, 1 = {1, 2, 3} w5, 2 = {} w7, 3 = {3, 3} w11, 4 = {0, 2} w13 (removed)
  const std::vector<Weight> ew{3, 5, 7, 11, 13};
  Hypergraph hg = Hypergraph::from_arrays(4, 5, {{0, 1}, {1, 2, 3}, {}, {3, 3}, {0, 2}}, ew, {}, 2);
  EXPECT_EQ(metrics::connectivity(hg, 0), 1u);  // all unassigned: one value
  EXPECT_EQ(metrics::connectivity(hg, 2), 0u);
  hg.set_node_part(0, 0);
  hg.set_node_part(1, 0);
  hg.set_node_part(2, 1);
  // Node 3 stays unassigned: net 1 spans 0, 1 and -1.
  EXPECT_EQ(metrics::connectivity(hg, 1), 3u);
  // Nets 1 and 4 are cut. Net 2 has no pins and net 3 touches a single value, so neither adds its
  // weight.
  EXPECT_EQ(metrics::hyperedge_cut(hg), 5 + 13);
  EXPECT_EQ(metrics::km1(hg), 2 * 5 + 13);
  hg.remove_edge(4);
  EXPECT_EQ(metrics::hyperedge_cut(hg), 5);
  hg.set_node_part(3, 1);
  // Net 1 now spans only blocks 0 and 1, so both measures give 5.
  EXPECT_EQ(metrics::km1(hg), metrics::hyperedge_cut(hg));
  EXPECT_EQ(metrics::part_weights(hg, 2), (std::vector<Weight>{2, 2}));
}

TEST(Metrics, Imbalance) {
  const std::vector<Weight> nw{55, 45, 10};
  Hypergraph hg = Hypergraph::from_arrays(3, 0, {}, {}, nw, 2);
  const std::vector<Weight> perfect{50, 50};
  EXPECT_DOUBLE_EQ(metrics::imbalance(hg, perfect, 2), -1.0);  // all blocks empty
  hg.set_node_part(0, 0);
  hg.set_node_part(1, 1);
  // The heavier block decides: 55 / 50 - 1 = 0.1. Node 2 is unassigned and its weight of 10 counts
  // for neither block.
  EXPECT_NEAR(metrics::imbalance(hg, perfect, 2), 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(metrics::imbalance(hg, perfect, 0), -1.0);
  const Metrics m = Metrics::create(hg, perfect, 2);
  EXPECT_EQ(m.cut, 0);
  EXPECT_NEAR(m.imbalance, 0.1, 1e-12);
}

}  // namespace
}  // namespace zarvel
