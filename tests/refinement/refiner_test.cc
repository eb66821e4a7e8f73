/*
 * Takes a do-nothing refiner through initialize, after_uncontract and refine, and checks that it
 * reports no improvement and leaves metrics and blocks as given.
 */
#include "refinement/refiner.h"

#include <gtest/gtest.h>

#include <memory>

namespace zarvel {
namespace {

TEST(NullRefiner, ChangesNothing) {
  Hypergraph hg = Hypergraph::from_arrays(3, 2, {{0, 1}, {1, 2}}, {}, {}, 2);
  hg.set_node_part(0, 0);
  hg.set_node_part(1, 1);
  hg.set_node_part(2, 0);
  std::unique_ptr<Refiner> refiner = std::make_unique<NullRefiner>();
  refiner->initialize(hg);
  Memento contraction;
  contraction.representative = 0;
  contraction.partner = 1;
  refiner->after_uncontract(hg, contraction);
  // Blocks 0, 1, 0 cut both nets, hence the two 2s; the imbalance only has to come back unchanged.
  Metrics m{2, 2, 0.5};
  const NodeId nodes[] = {0, 1, 2};
  const Weight max_weights[] = {2, 2};
  EXPECT_FALSE(refiner->refine(hg, nodes, max_weights, m));
  EXPECT_EQ(m.cut, 2);
  EXPECT_EQ(m.km1, 2);
  EXPECT_EQ(m.imbalance, 0.5);
  EXPECT_EQ(hg.part_id(0), 0);
  EXPECT_EQ(hg.part_id(1), 1);
  EXPECT_EQ(hg.part_id(2), 0);
}

}  // namespace
}  // namespace zarvel
