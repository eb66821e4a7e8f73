// Shared fixtures of the initial-partitioning tests: a bisection context as initial partitioning
// sees it, hooks with a refiner that does nothing, and generated or hand-written hypergraphs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "initial_partitioning/base.h"
#include "initial_partitioning/pool.h"
#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "refinement/refiner.h"
#include "refinement/two_way_fm.h"
#include "util/run_state.h"

namespace zarvel::testing {

// Outer context of a flat, direct bisection; block weights derived for `hg`.
inline Context outer_context(const Hypergraph& hg, double epsilon = 0.03, u32 runs = 3) {
  Context c;
  c.partition.k = 2;
  c.partition.epsilon = epsilon;
  c.partition.seed = 7;
  c.partition.cmaxnet = 1000;
  c.partition.objective = Objective::cut;
  c.partition.mode = Mode::direct;
  c.partition.block_range_low = 1;
  c.partition.block_range_high = 2;
  c.initial_partitioning.runs = runs;
  c.initial_partitioning.block_multiplicities = {1, 1};
  c.initial_partitioning.technique = InitialPartitioningTechnique::flat;
  c.initial_partitioning.mode = Mode::direct;
  c.initial_partitioning.algorithm = InitialPartitionerAlgorithm::pool;
  c.initial_partitioning.refinement.algorithm = RefinementAlgorithm::do_nothing;
  c.setup_part_weights(hg.total_weight());
  return c;
}

// The context the algorithms run in.
inline Context ip_context(const Hypergraph& hg, double epsilon = 0.03, u32 runs = 3) {
  auto c = initial_partitioning::create_context(hg, outer_context(hg, epsilon, runs));
  return std::move(*c);
}

inline IpHooks null_refiner_hooks() {
  IpHooks hooks;
  hooks.create_refiner = [](const Context&) -> Result<std::unique_ptr<Refiner>> {
    return std::make_unique<NullRefiner>();
  };
  return hooks;
}

// Two-way FM as the multilevel refiner factory builds it for "twoway_fm".
inline IpHooks fm_hooks() {
  IpHooks hooks;
  hooks.create_refiner = [](const Context& ctx) -> Result<std::unique_ptr<Refiner>> {
    return std::make_unique<TwoWayFmRefiner>(TwoWayFmRefiner::with_salt(ctx, 0));
  };
  return hooks;
}

// Settings of FM inside initial partitioning.
inline void use_fm(Context& outer) {
  RefinementParameters& r = outer.initial_partitioning.refinement;
  r.algorithm = RefinementAlgorithm::twoway_fm;
  r.fm_stopping_rule = RefinementStoppingRule::simple;
  r.fm_stop_i = 50;
}

inline Hypergraph generated(u32 nodes, u64 seed, bool node_weights = false,
                            bool edge_weights = false) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = seed;
  o.node_weights = node_weights;
  o.edge_weights = edge_weights;
  HgrData d = generate_circuit(o);
  return Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                 d.edge_weights, d.node_weights, 2);
}

inline Hypergraph small(u32 nodes, std::vector<std::vector<NodeId>> nets,
                        std::vector<Weight> node_weights = {},
                        std::vector<Weight> net_weights = {}) {
  const u32 m = static_cast<u32>(nets.size());
  return Hypergraph::from_arrays(nodes, m, std::move(nets), net_weights, node_weights, 2);
}

inline std::vector<BlockId> blocks_of(const Hypergraph& hg) {
  std::vector<BlockId> out(hg.initial_num_nodes());
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) out[u] = hg.part_id(u);
  return out;
}

// Runs `body` in a fresh process with the initial-partitioning checks on, where a failed check
// aborts; `body` ends the process with status 0 when every run it made succeeded.
inline void expect_clean_exit_under_ip_check(void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunState run;
        run.switches.ip_check = true;
        RunScope scope(run);
        body();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace zarvel::testing
