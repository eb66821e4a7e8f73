// The in-place multilevel cycle must be the copying one minus the copy: same blocks, and the
// hypergraph handed back with every node, net, pin and weight, on success and on error.
#include "partitioner/multilevel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "partitioner/preset_context.h"
#include "partitioner/validation.h"

namespace zarvel {
namespace {

Context ready_context(const Hypergraph& hg, const std::string& extra = "") {
  Context ctx = testing_preset::preset_context(extra);
  setup_context_limits(ctx, hg.total_weight());
  return ctx;
}

// Everything but the blocks and the order of pins and incidences: sorted pin lists, sorted
// incidence lists, weights, communities, enabled flags and counts.
struct Structure {
  std::vector<std::vector<NodeId>> pins;
  std::vector<std::vector<NetId>> incidences;
  std::vector<Weight> node_weights;
  std::vector<i32> communities;
  std::vector<Weight> edge_weights;
  std::vector<bool> enabled;
  u64 counts[3];

  explicit Structure(const Hypergraph& hg)
      : counts{hg.current_num_nodes(), hg.current_num_edges(), hg.current_num_pins()} {
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      enabled.push_back(hg.edge_enabled(e));
      if (!hg.edge_enabled(e)) continue;
      pins.emplace_back(hg.pins(e).begin(), hg.pins(e).end());
      std::ranges::sort(pins.back());
      edge_weights.push_back(hg.edge_weight(e));
    }
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      enabled.push_back(hg.node_enabled(u));
      if (!hg.node_enabled(u)) continue;
      incidences.emplace_back(hg.incident_nets(u).begin(), hg.incident_nets(u).end());
      std::ranges::sort(incidences.back());
      node_weights.push_back(hg.node_weight(u));
      communities.push_back(hg.community(u));
    }
  }
  bool operator==(const Structure&) const = default;
};

std::vector<BlockId> blocks(const Hypergraph& hg) {
  std::vector<BlockId> out;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) out.push_back(hg.part_id(u));
  return out;
}

TEST(MultilevelInPlace, SameBlocksAndStructureAsTheCopyingCycle) {
  for (const bool weighted : {false, true}) {
    GeneratorOptions o;
    o.num_nodes = 1200;
    o.seed = 4;
    o.node_weights = weighted;
    o.edge_weights = weighted;
    const HgrData d = generate_circuit(o);
    Hypergraph copied = *to_hypergraph(d, 2);
    Hypergraph in_place = *to_hypergraph(d, 2);
    const Structure before(in_place);
    const Context ctx = ready_context(copied);

    ASSERT_TRUE(partition_multilevel(copied, ctx).has_value());
    ASSERT_TRUE(partition_multilevel_in_place(in_place, ctx).has_value());
    EXPECT_EQ(blocks(in_place), blocks(copied)) << "weighted " << weighted;
    EXPECT_EQ(Structure(in_place), before) << "weighted " << weighted;
    EXPECT_EQ(in_place.part_weights(), copied.part_weights());
    for (NetId e = 0; e < in_place.initial_num_edges(); ++e) {
      ASSERT_EQ(in_place.connectivity(e), copied.connectivity(e)) << "net " << e;
    }
  }
}

TEST(MultilevelInPlace, ErrorsAfterCoarseningHandTheWholeHypergraphBack) {
  GeneratorOptions o;
  o.num_nodes = 800;
  const HgrData d = generate_circuit(o);
  // The refiner factory fails after initial partitioning, the pool before it.
  for (const char* extra : {"r-type=kway_fm\n", "i-algo=greedy_global_maxpin\n"}) {
    Hypergraph hg = *to_hypergraph(d, 2);
    const Structure before(hg);
    auto r = partition_multilevel_in_place(hg, ready_context(hg, extra));
    ASSERT_FALSE(r.has_value()) << extra;
    EXPECT_EQ(Structure(hg), before) << extra;
  }
}

}  // namespace
}  // namespace zarvel
