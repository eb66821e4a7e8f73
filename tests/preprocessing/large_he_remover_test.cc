/*
 * Takes nets with more pins than a limit out of a hypergraph and later puts them back, checking
 * that restored nets are counted under the partition assigned in between.
 */
#include "preprocessing/large_he_remover.h"

#include <gtest/gtest.h>

#include "metrics.h"

namespace zarvel {
namespace {

TEST(LargeHyperedgeRemover, RemovesAboveLimitAndRestoresUnderCurrentPartition) {
  // Net 1 has 5 pins, net 3 has 4; the limit 3 removes both.
  const std::vector<Weight> ew{1, 10, 1, 100};
  Hypergraph hg =
      Hypergraph::from_arrays(5, 4, {{0, 1}, {0, 1, 2, 3, 4}, {3, 4}, {1, 2, 3, 4}}, ew, {}, 2);
  LargeHyperedgeRemover remover;
  // The limit is inclusive: the 5-pin net stays, and restoring after an empty removal changes
  // nothing.
  EXPECT_EQ(remover.remove_large_hyperedges(hg, 5), 0u);
  remover.restore_large_hyperedges(hg);
  EXPECT_EQ(hg.current_num_edges(), 4u);

  EXPECT_EQ(remover.remove_large_hyperedges(hg, 3), 2u);
  EXPECT_EQ(remover.removed(), (std::vector<NetId>{1, 3}));
  EXPECT_EQ(hg.current_num_edges(), 2u);
  for (NodeId u : {0, 1, 2}) hg.set_node_part(u, 0);
  for (NodeId u : {3, 4}) hg.set_node_part(u, 1);
  // Only {0, 1} and {3, 4} remain, each inside one block; restoring adds 10 + 100.
  EXPECT_EQ(metrics::hyperedge_cut(hg), 0);
  remover.restore_large_hyperedges(hg);
  // Nets nobody refined still count.
  EXPECT_EQ(metrics::hyperedge_cut(hg), 110);
  EXPECT_EQ(hg.connectivity(1), 2u);
  EXPECT_EQ(hg.pin_count_in_part(3, 1), 2u);
}

}  // namespace
}  // namespace zarvel
