/*
 * Checks the groundwork for initial partitioning: assigning nodes under weight bounds, handing out
 * unassigned nodes, keeping one of several runs and refining around the cut. The base works on the
 * hypergraph passed to it, so the tests set up and read back partitions there. Refiners come from
 * a creation hook, which lets a test substitute one that records its arguments in a log the test
 * owns, or one whose creation fails. Small graphs with known weights and cuts make the expected
 * values easy to recompute.
 */
#include "initial_partitioning/base.h"

#include <gtest/gtest.h>

#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using testing::ip_context;
using testing::null_refiner_hooks;
using testing::small;

// Four nodes of weights 3, 1, 1, 2 on a path of nets.
Hypergraph path4() { return small(4, {{0, 1}, {1, 2}, {2, 3}}, {3, 1, 1, 2}); }

TEST(IpBase, AssignRespectsBoundsAndNeverEmptiesABlock) {
  Hypergraph hg = path4();
  const Context ctx = ip_context(hg);
  const IpHooks hooks = null_refiner_hooks();
  IpBase base(hg, ctx, 1, hooks);
  base.max_block_weights = {4, 4};
  // Set before the reset, which puts every node into this part; the nodes then start in no block
  // and weigh on neither bound.
  base.unassigned_part = kUnassigned;
  base.reset_partitioning();
  struct Step {
    NodeId node;
    BlockId block;
    bool moved;
  };
  // The steps share one partition, so each row depends on the moves accepted before it. After the
  // last accepted move block 0 holds node 0 with weight 3, and block 1 holds the others with
  // weight 4.
  const Step steps[] = {
      {0, 0, true},                  // 3 <= 4
      {3, 0, false},                 // 3 + 2 > 4
      {1, 0, true},                  // 4 <= 4, exactly full
      {2, 0, false},                 // full
      {0, 0, false},                 // already there
      {2, 1, true},  {2, 0, false},  // would overload block 0
      {3, 1, true},  {2, 1, false},  // already there
      {1, 1, true},                  // 1 + 1 + 2 = 4
      {0, 1, false},                 // would overload 1 and empty 0
  };
  for (const Step& s : steps) {
    EXPECT_EQ(base.assign_hypernode_to_partition(s.node, s.block), s.moved)
        << s.node << " -> " << s.block;
  }
  // Block 0 holds only node 0 now; with room in block 1 it still stays.
  base.max_block_weights = {10, 10};
  // The move would give block 1 a weight of 4 + 3 = 7, within its bound of 10, so the refusal can
  // only come from node 0 being the last in its block.
  EXPECT_FALSE(base.assign_hypernode_to_partition(0, 1));
  EXPECT_EQ(hg.part_sizes()[0], 1u);
  // A block beyond the bounds vector has bound 0.
  EXPECT_FALSE(base.assign_hypernode_to_partition(3, 2));
}

TEST(IpBase, UnassignedNodesComeFromTheUnassignedPart) {
  Hypergraph hg = path4();
  const Context ctx = ip_context(hg);
  const IpHooks hooks = null_refiner_hooks();
  IpBase base(hg, ctx, 1, hooks);
  // With unassigned_part left as constructed, the reset puts the nodes into block 1, so block 1
  // stands for unassigned here.
  base.reset_partitioning();
  for (NodeId u = 0; u < 4; ++u) EXPECT_EQ(hg.part_id(u), 1);
  std::vector<NodeId> taken;
  while (const auto u = base.get_unassigned_node()) {
    EXPECT_EQ(hg.part_id(*u), 1);
    // The node is handed out while still in part 1, and the caller moves it; these moves bring the
    // unassigned count down to zero.
    hg.set_node_part(*u, 0);
    taken.push_back(*u);
  }
  // Nodes come out in shuffled order, so they are sorted before the comparison.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<NodeId>{0, 1, 2, 3}));
  EXPECT_EQ(base.unassigned_count, 0u);
}

// Runs that write fixed partitions; the kept one follows the acceptance rule.
TEST(IpBase, MultipleRunsKeepsTheAcceptedRun) {
  // The nets form a ring, so splitting it into two adjacent pairs cuts 2 nets and alternating the
  // blocks cuts all 4.
  Hypergraph hg = small(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  Context ctx = ip_context(hg, 0.0, 4);
  const IpHooks hooks = null_refiner_hooks();
  IpBase base(hg, ctx, 1, hooks);
  // Blocks of 3 and 1 nodes against an even share of 2 give the first row its imbalance of 3 / 2 -
  // 1 = 0.5. The second row wins in spite of its larger cut because feasibility counts before the
  // cut.
  const std::vector<std::vector<BlockId>> runs = {
      {0, 1, 1, 1},  // cut 2, imbalance 0.5: accepted first
      {0, 1, 0, 1},  // cut 4, balanced: feasible replaces infeasible
      {0, 0, 1, 1},  // cut 2, balanced: better
      {1, 1, 0, 0},  // cut 2, balanced: tie keeps the earlier one
  };
  // Selects the partition to write and, after the runs, tells how many took place.
  std::size_t next = 0;
  ASSERT_TRUE(base.multiple_runs([&]() -> Result<void> {
    hg.reset_partitioning();
    for (NodeId u = 0; u < 4; ++u) hg.set_node_part(u, runs[next][u]);
    ++next;
    return {};
  }));
  EXPECT_EQ(next, 4u);
  // The last run wrote the fourth partition, so finding the third one here shows that the kept
  // result is written back to the hypergraph.
  EXPECT_EQ(testing::blocks_of(hg), runs[2]);

  // An error ends the runs at once; zero runs leave every node unassigned.
  ctx.initial_partitioning.runs = 3;
  int calls = 0;
  EXPECT_EQ(base.multiple_runs([&]() -> Result<void> {
                  ++calls;
                  return error("boom");
                })
                .error(),
            "boom");
  EXPECT_EQ(calls, 1);
  ctx.initial_partitioning.runs = 0;
  ASSERT_TRUE(base.multiple_runs([]() -> Result<void> { return {}; }));
  EXPECT_EQ(testing::blocks_of(hg), (std::vector<BlockId>(4, kUnassigned)));
}

// What local search was asked to do; outlives the refiner, which the base drops after use.
struct RefineLog {
  int initialized = 0;
  int calls = 0;
  std::vector<NodeId> last_nodes;
  std::vector<Weight> last_bounds;
  // No cut is negative, so -1 means that refine was not called.
  Weight last_cut = -1;
};

// Reports an improvement for its first `improvements` calls.
class RecordingRefiner final : public Refiner {
 public:
  RecordingRefiner(RefineLog& log, int improvements) : log_(log), improvements_(improvements) {}
  void initialize(Hypergraph&) override { ++log_.initialized; }
  void after_uncontract(Hypergraph&, const Memento&) override {}
  bool refine(Hypergraph&, std::span<const NodeId> nodes, std::span<const Weight> max_weights,
              Metrics& m) override {
    log_.last_nodes.assign(nodes.begin(), nodes.end());
    log_.last_bounds.assign(max_weights.begin(), max_weights.end());
    log_.last_cut = m.cut;
    ++log_.calls;
    // The counter has already been raised for this call: with 2 improvements, calls 1 and 2 report
    // true and call 3 reports false.
    return log_.calls <= improvements_;
  }

 private:
  RefineLog& log_;
  int improvements_;
};

// The hook keeps a reference to the log, so the log must outlive both the hooks and any refiner
// they create.
IpHooks recording_hooks(RefineLog& log, int improvements) {
  IpHooks hooks;
  hooks.create_refiner = [&log, improvements](const Context&) -> Result<std::unique_ptr<Refiner>> {
    return std::make_unique<RecordingRefiner>(log, improvements);
  };
  return hooks;
}

TEST(IpBase, FmRefinementPassesOverBorderNodes) {
  struct Case {
    int improvements;
    i32 max_runs;
    int expected_calls;
  };
  // Passes go on while the refiner reports an improvement, up to the limit, so the expected count
  // is the smaller of improvements + 1 and max_runs. For 2 and 5 that is 3 calls, the last one
  // finding nothing; for 10 and 4 the limit ends it.
  const Case cases[] = {{0, 5, 1}, {2, 5, 3}, {10, 4, 4}, {10, 1, 1}};
  for (const Case& c : cases) {
    Hypergraph hg = path4();
    Context ctx = ip_context(hg);
    ctx.initial_partitioning.refinement.runs = c.max_runs;
    RefineLog log;
    const IpHooks hooks = recording_hooks(log, c.improvements);
    IpBase base(hg, ctx, 1, hooks);
    base.max_block_weights = {4, 5};
    // Nodes 0 and 1 face nodes 2 and 3, so only net {1, 2} is cut, which makes 1 and 2 the border
    // nodes and the cut 1.
    for (NodeId u = 0; u < 4; ++u) hg.set_node_part(u, u < 2 ? 0 : 1);
    ASSERT_TRUE(base.perform_fm_refinement());
    EXPECT_EQ(log.initialized, 1);
    EXPECT_EQ(log.calls, c.expected_calls);
    EXPECT_EQ(log.last_nodes, (std::vector<NodeId>{1, 2}));
    // The refiner gets looser bounds than the base holds: 4 + 3 = 7 and 5 + 3 = 8.
    EXPECT_EQ(log.last_bounds, (std::vector<Weight>{7, 8}));  // + heaviest node (3)
    EXPECT_EQ(log.last_cut, 1);
  }
}

TEST(IpBase, FmRefinementStopsWithoutBorderAndReportsErrors) {
  Hypergraph hg = path4();
  const Context ctx = ip_context(hg);
  RefineLog log;
  const IpHooks hooks = recording_hooks(log, 1);
  IpBase base(hg, ctx, 1, hooks);
  // With every node in one block no net is cut, so there are no border nodes to pass on and
  // refinement succeeds without a call.
  for (NodeId u = 0; u < 4; ++u) hg.set_node_part(u, 0);
  ASSERT_TRUE(base.perform_fm_refinement());
  EXPECT_EQ(log.calls, 0);

  // A bounds vector cut down to one entry is reported as an error instead of being refined
  // against.
  base.max_block_weights = {4};
  EXPECT_EQ(base.perform_fm_refinement().error(),
            "initial partitioning balance constraints are not set up");

  IpHooks failing;
  failing.create_refiner = [](const Context&) -> Result<std::unique_ptr<Refiner>> {
    return error("refinement algorithm `kway_fm` is not implemented");
  };
  // A new base is needed because the first one still has the shortened bounds, which lead to the
  // other error. The message from the hook must arrive unchanged.
  IpBase other(hg, ctx, 1, failing);
  EXPECT_EQ(other.perform_fm_refinement().error(),
            "refinement algorithm `kway_fm` is not implemented");
}

TEST(IpBase, SeedAndSaltFixTheShuffle) {
  Hypergraph hg = testing::generated(50, 1);
  const Context ctx = ip_context(hg);
  const IpHooks hooks = null_refiner_hooks();
  // The first two share salt 2 and must agree; the third differs only in its salt.
  IpBase a(hg, ctx, 2, hooks), b(hg, ctx, 2, hooks), c(hg, ctx, 3, hooks);
  EXPECT_EQ(a.unassigned_nodes, b.unassigned_nodes);
  EXPECT_NE(a.unassigned_nodes, c.unassigned_nodes);
  // The stream is salt + seed * golden ratio, shuffled once over the ascending ids.
  SplitMix64 g(2 + static_cast<u64>(ctx.partition.seed) * 0x9E3779B97F4A7C15ull);
  std::vector<NodeId> ids = hg.nodes();
  g.shuffle_range(ids, 0, ids.size());
  EXPECT_EQ(a.unassigned_nodes, ids);
  // Equal states show that construction draws nothing from the stream beyond this one shuffle, so
  // later draws are reproducible too.
  EXPECT_EQ(a.generator.state(), g.state());
}

}  // namespace
}  // namespace zarvel
