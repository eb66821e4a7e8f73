/*
 * Tests the initial bisection of a hypergraph at three depths: single algorithms through
 * run_algorithm, the pool that keeps the best of several, and the partition entry point with its
 * checks and hooks. The algorithms and the pool get a context that create_context has already
 * derived, while partition takes the outer context and derives its own. Inputs come from a seeded
 * generator or are written by hand, small enough that the expected blocks, bounds and cuts can be
 * worked out. Results are judged by recomputing weights and cuts from the blocks left in the
 * hypergraph. Checks that stop the process run in a child process, which reports through its exit
 * code.
 */
#include "initial_partitioning/pool.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "initial_partitioning/greedy_hhg.h"
#include "initial_partitioning/ip_fixture.h"

namespace zarvel {
namespace {

using testing::generated;
using testing::ip_context;
using testing::null_refiner_hooks;
using testing::outer_context;
using A = InitialPartitionerAlgorithm;

// The pool is listed as an algorithm of its own, so it passes through the same parameterised tests
// as its members. The max-pin variants cannot be added: the entry point rejects them and the pool
// skips their entries.
constexpr A kAlgorithms[] = {A::greedy_sequential,
                             A::greedy_global,
                             A::greedy_round,
                             A::greedy_sequential_maxnet,
                             A::greedy_global_maxnet,
                             A::greedy_round_maxnet,
                             A::bfs,
                             A::random,
                             A::lp,
                             A::bin_packing,
                             A::pool};

// Every enabled node in block 0 or 1, cached block weights equal to a recount, and (where the
// weights allow it) no block above its maximum.
void expect_bisection(const Hypergraph& hg, const Context& ctx, bool within_bounds) {
  // ASSERT_TRUE in a void helper leaves the helper but not the calling test, so a node without a
  // block skips the weight checks below while the test itself runs on.
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    ASSERT_TRUE(hg.part_id(u) == 0 || hg.part_id(u) == 1) << "node " << u;
  }
  const auto recount = metrics::part_weights(hg, 2);
  EXPECT_EQ(hg.part_weights()[0], recount[0]);
  EXPECT_EQ(hg.part_weights()[1], recount[1]);
  // A bisection with an empty side is rejected even when the bounds would allow it, so inputs must
  // have enough weight for two blocks. The hypergraph without nodes can therefore not be checked
  // with this helper.
  EXPECT_GT(recount[0], 0);
  EXPECT_GT(recount[1], 0);
  // The bounds are read from ctx.partition, which the outer context fills as well, so the helper
  // accepts either kind of context.
  if (within_bounds) {
    EXPECT_LE(recount[0], ctx.partition.max_part_weights[0]);
    EXPECT_LE(recount[1], ctx.partition.max_part_weights[1]);
  }
}

class EveryAlgorithm : public ::testing::TestWithParam<A> {};

TEST_P(EveryAlgorithm, ReturnsCompleteBisectionWithinBounds) {
  for (u32 n : {40u, 300u}) {
    for (u64 seed : {1u, 2u}) {
      SCOPED_TRACE(fmt::format("n={} seed={}", n, seed));
      Hypergraph hg = generated(n, seed);
      // The default epsilon is 0.03. With 40 unit weights the perfect weight is 20 and 1.03 * 20 =
      // 20.6 is cut down to a bound of 20, so the split must be exactly 20 : 20. With 300 nodes
      // the bound is 154, which leaves some play.
      const Context ctx = ip_context(hg);
      const auto hooks = null_refiner_hooks();
      ASSERT_TRUE(initial_partitioning::run_algorithm(GetParam(), hg, ctx, hooks));
      expect_bisection(hg, ctx, true);
    }
  }
}

TEST_P(EveryAlgorithm, WeightedInputsGiveCompleteBisection) {
  Hypergraph hg = generated(200, 5, true, true);
  const Context ctx = ip_context(hg, 0.1);
  const auto hooks = null_refiner_hooks();
  ASSERT_TRUE(initial_partitioning::run_algorithm(GetParam(), hg, ctx, hooks));
  // Bounds are not demanded here: with uneven node weights a node may fit in neither block and
  // must still be placed, which can push a block over its maximum. Completeness and the cached
  // weights are still checked.
  expect_bisection(hg, ctx, false);
}

TEST_P(EveryAlgorithm, SameSeedSamePartition) {
  Hypergraph a = generated(120, 3);
  Hypergraph b = generated(120, 3);
  // One context serves both hypergraphs, because the same generator arguments give the same
  // weights and therefore the same bounds. The random seed is part of this context, so both runs
  // draw alike. The comparison is by block id, so a mirrored result would count as different.
  const Context ctx = ip_context(a);
  const auto hooks = null_refiner_hooks();
  ASSERT_TRUE(initial_partitioning::run_algorithm(GetParam(), a, ctx, hooks));
  ASSERT_TRUE(initial_partitioning::run_algorithm(GetParam(), b, ctx, hooks));
  EXPECT_EQ(testing::blocks_of(a), testing::blocks_of(b));
}

// The last argument names each instance after its algorithm. Test names must be unique and made of
// letters, digits and underscores, so a new algorithm needs a to_string result of that form.
INSTANTIATE_TEST_SUITE_P(InitialPartitioning, EveryAlgorithm, ::testing::ValuesIn(kAlgorithms),
                         [](const auto& info) { return std::string(to_string(info.param)); });

// A run's quality is the cut its FM polish ended with, not a recount. Every algorithm polishes
// inputs where the gain cache is on, off (a doubled pin) and held by fixed nodes; under the
// initial-partitioning check a polished cut that differs from a recount stops the process.
void polish_every_algorithm_with_cut_checks() {
  // Without the check switched on the runs would compare nothing and still end with status 0.
  // Status 2 tells this case apart from status 3, a run that returned an error.
  if (!greedy_hhg::ip_check_enabled()) std::exit(2);
  std::vector<Hypergraph> inputs;
  inputs.push_back(generated(300, 4, true, true));
  // Nets 0, 2 and 3 each name one node twice. Net 2 has node 3 as its sole distinct pin and net 5
  // has a single pin, so neither can ever be cut, whatever their weights.
  inputs.push_back(
      testing::small(8, {{0, 1, 1}, {1, 2, 3}, {3, 3}, {2, 4, 5, 2}, {5, 6, 7}, {7}, {0, 4, 6}}, {},
                     {3, 1, 2, 5, 1, 4, 2}));
  inputs.push_back(generated(200, 5));
  // Nodes 0, 10, 20 and so on alternate between the blocks: node 0 goes to block 0, node 10 to
  // block 1, node 20 to block 0. That fixes ten nodes on each side. The vector needs one entry per
  // node, hence the 200 that matches the input just added.
  std::vector<BlockId> fixed(200, kUnassigned);
  for (NodeId u = 0; u < 200; u += 10) fixed[u] = static_cast<BlockId>((u / 10) % 2);
  inputs.back().set_fixed_blocks(fixed);
  for (Hypergraph& hg : inputs) {
    Context outer = outer_context(hg, 0.05, 3);
    // FM has to be chosen on the outer context before create_context runs, since the derived
    // context takes its refinement settings from the initial-partitioning section of the outer
    // one.
    testing::use_fm(outer);
    const Context ctx = *initial_partitioning::create_context(hg, outer);
    const auto hooks = testing::fm_hooks();
    for (A algorithm : kAlgorithms) {
      // The algorithms share one hypergraph, so each starts with the blocks its predecessor left
      // behind and must not let them influence its result or its tracked cut.
      if (!initial_partitioning::run_algorithm(algorithm, hg, ctx, hooks)) std::exit(3);
    }
  }
  // The process has to end here: the death test expects exit status 0, and a body that merely
  // returned would count as a failure.
  std::exit(0);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so keep the suffix when
// renaming.
TEST(PoolDeathTest, PolishedCutIsTheFreshCut) {
  testing::expect_clean_exit_under_ip_check(polish_every_algorithm_with_cut_checks);
}

// Two groups of four joined by one net; node 0 is fixed to block 0 and node 7 to block 1. A block
// grows from its fixed nodes, so block 0 takes node 0's group whichever free node a run starts
// from; grown from the start node alone, it took the other group whenever that node lay there.
TEST(GrowingAlgorithms, BlocksGrowFromTheirFixedNodes) {
  for (A algo : {A::greedy_global, A::greedy_sequential, A::greedy_global_maxnet,
                 A::greedy_sequential_maxnet, A::bfs, A::lp}) {
    for (i32 seed = 0; seed < 8; ++seed) {
      Hypergraph hg = testing::small(
          8,
          {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {4, 7}, {5, 6}, {6, 7}});
      hg.set_fixed_blocks(std::vector<BlockId>{0, -1, -1, -1, -1, -1, -1, 1});
      // Eight unit weights with epsilon 0 give a bound of 4 per block, so the expected result
      // fills both exactly and cuts just the net {3, 4}. With a single run per seed, a bad start
      // cannot be hidden by a better later run.
      Context ctx = ip_context(hg, 0.0, 1);
      ctx.partition.seed = seed;
      ASSERT_TRUE(initial_partitioning::run_algorithm(algo, hg, ctx, null_refiner_hooks()));
      EXPECT_EQ(testing::blocks_of(hg), (std::vector<BlockId>{0, 0, 0, 0, 1, 1, 1, 1}))
          << to_string(algo) << " seed " << seed;
    }
  }
}

TEST(AcceptResult, QualityAndBalanceRule) {
  constexpr double kEps = 0.03;
  // The two maxima stand for "no result yet". A first run beats them on both quality and
  // imbalance, which is why it is accepted without being feasible.
  constexpr double kMaxD = std::numeric_limits<double>::max();
  constexpr Weight kMaxW = std::numeric_limits<Weight>::max();
  struct Case {
    Weight q;
    double i;
    Weight best_q;
    double best_i;
    bool accepted;
  };
  // The columns are the new cut and imbalance, then the best so far. An imbalance equal to epsilon
  // counts as feasible: the row with cut 12 and imbalance 0.03 replaces a best of 10 at 0.05,
  // though its cut is worse.
  const Case cases[] = {
      {10, 0.5, kMaxW, kMaxD, true},  // the first run is taken even when infeasible
      {5, 0.01, 10, 0.02, true},      // better and feasible
      {5, 0.04, 10, 0.02, false},     // better but infeasible against a feasible best
      {5, 0.04, 10, 0.05, true},      // better and less imbalanced, both infeasible
      {5, 0.06, 10, 0.05, false},     // better but more imbalanced, both infeasible
      {10, 0.01, 10, 0.02, true},     // equal quality, less imbalance
      {10, 0.02, 10, 0.02, false},    // exact tie keeps the earlier result
      {10, 0.03, 10, 0.01, false},    // equal quality, more imbalance
      {12, 0.03, 10, 0.05, true},     // worse but feasible against an infeasible best
      {12, 0.01, 10, 0.02, false},    // worse, both feasible
      {12, 0.04, 10, 0.05, false},    // worse, both infeasible
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_result(c.q, c.i, c.best_q, c.best_i, kEps), c.accepted)
        << c.q << " " << c.i << " vs " << c.best_q << " " << c.best_i;
  }
}

TEST(Pool, EmptyMaskIsAnError) {
  Hypergraph hg = generated(30, 1);
  // Only the three max-pin bits set: nothing runs either.
  const std::pair<u32, const char*> cases[] = {
      {0u, "no pool initial partitioner is enabled (pool_type = 0b0000000000000)"},
      {0b0000111000000u, "no pool initial partitioner is enabled (pool_type = 0b0000111000000)"},
  };
  for (const auto& [mask, prefix] : cases) {
    Context ctx = ip_context(hg);
    ctx.initial_partitioning.pool_mask = mask;
    const auto r = pool::run(hg, ctx, null_refiner_hooks());
    ASSERT_FALSE(r);
    // The start and a later phrase of the message are checked separately, which leaves the wording
    // between them free to change.
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
    EXPECT_NE(r.error().find("zero-initialised partition"), std::string::npos);
  }
}

// No node at all: every member and the pool finish with the empty partition.
TEST(Pool, HypergraphWithoutNodes) {
  Hypergraph hg = testing::small(0, {});
  const Context ctx = ip_context(hg);
  ASSERT_TRUE(pool::run(hg, ctx, null_refiner_hooks()));
  // With a total weight of zero both blocks are empty, so the sum is all there is to check.
  EXPECT_EQ(hg.part_weights()[0] + hg.part_weights()[1], 0);
}

TEST(Pool, InvalidBlockCount) {
  Hypergraph hg = generated(30, 1);
  Context ctx = ip_context(hg);
  // The block count is overwritten after the context is derived, because create_context sets it to
  // 2 itself.
  ctx.initial_partitioning.k = 1;
  EXPECT_EQ(pool::run(hg, ctx, null_refiner_hooks()).error(),
            "initial partitioning block count is invalid (k=1)");
}

TEST(Pool, DefaultMaskRunsTheDocumentedEntries) {
  const u32 mask = 6071;
  std::vector<A> run;
  for (std::size_t i = 0; i < pool::kEntries.size(); ++i) {
    if (pool::entry_enabled(mask, i)) run.push_back(pool::kEntries[i]);
  }
  // 6071 is 1011110110111 in binary, with ten bits set, but eight entries run: two of the ten lie
  // among the three max-pin bits. The list also pins the table order, which matters because an
  // exact tie keeps the earlier result.
  EXPECT_EQ(run, (std::vector<A>{A::bin_packing, A::greedy_round, A::greedy_sequential,
                                 A::greedy_global_maxnet, A::greedy_round_maxnet, A::lp, A::bfs,
                                 A::random}));
  EXPECT_FALSE(pool::entry_enabled(0x1FFF, 4));  // max-pin entries never run
}

// The pool's result is the best of its members under the acceptance rule.
TEST(Pool, KeepsTheBestMember) {
  Hypergraph hg = generated(300, 4);
  const Context ctx = ip_context(hg);
  const auto hooks = null_refiner_hooks();
  Weight best_q = std::numeric_limits<Weight>::max();
  double best_i = std::numeric_limits<double>::max();
  std::vector<BlockId> best;
  for (std::size_t i = 0; i < pool::kEntries.size(); ++i) {
    if (!pool::entry_enabled(ctx.initial_partitioning.pool_mask, i)) continue;
    // Replays the pool's selection by hand. This matches the pool only if a member gives the same
    // result alone as inside it, so a member's random draws must not depend on which members ran
    // before.
    ASSERT_TRUE(initial_partitioning::run_algorithm(pool::kEntries[i], hg, ctx, hooks));
    const Weight q = metrics::hyperedge_cut(hg);
    const double imb = metrics::imbalance(hg, ctx.partition.perfect_part_weights, 2);
    if (accept_result(q, imb, best_q, best_i, ctx.partition.epsilon)) {
      best_q = q;
      best_i = imb;
      best = testing::blocks_of(hg);
    }
  }
  ASSERT_TRUE(pool::run(hg, ctx, hooks));
  // Comparing blocks and not just the cut also catches a different choice among members with equal
  // cuts.
  EXPECT_EQ(testing::blocks_of(hg), best);
  EXPECT_EQ(metrics::hyperedge_cut(hg), best_q);
}

// Polishing every run with FM keeps the pool's result balanced and does not make it worse.
TEST(Pool, FmPolishedRunsImproveThePool) {
  for (u64 seed : {4u, 9u}) {
    Hypergraph plain = generated(300, seed);
    Hypergraph polished = generated(300, seed);
    ASSERT_TRUE(pool::run(plain, ip_context(plain), null_refiner_hooks()));
    Context outer = outer_context(polished);
    testing::use_fm(outer);
    const Context ctx = *initial_partitioning::create_context(polished, outer);
    ASSERT_TRUE(pool::run(polished, ctx, testing::fm_hooks()));
    // Equality is allowed, since a pool result that is already good may leave FM nothing to gain.
    EXPECT_LE(metrics::hyperedge_cut(polished), metrics::hyperedge_cut(plain)) << seed;
    EXPECT_LE(metrics::imbalance(polished, ctx.partition.perfect_part_weights, 2),
              ctx.partition.epsilon);
    EXPECT_EQ(metrics::part_weights(polished, 2)[0] + metrics::part_weights(polished, 2)[1], 300);
  }
}

TEST(CreateContext, DerivesBlockWeightsAndFlatDirectSettings) {
  Hypergraph hg = generated(101, 1);
  Context outer = outer_context(hg);
  outer.initial_partitioning.refinement.runs = 3;
  outer.initial_partitioning.refinement.algorithm = RefinementAlgorithm::twoway_fm;
  outer.refinement.pierce_sweeps = 4;
  outer.coarsening.embedding_in_other_coarseners = 0;
  outer.initial_partitioning.coarsening.embedding_in_other_coarseners = 1;
  outer.initial_partitioning.coarsening.t = 150;
  outer.preprocessing.detect_communities = true;
  const Context ctx = *initial_partitioning::create_context(hg, outer);
  EXPECT_EQ(ctx.initial_partitioning.k, 2u);
  // 101 unit weights give 50.5 per block, rounded up to 51. The bound is 1.03 * 51 = 52.53,
  // rounded down to 52.
  EXPECT_EQ(ctx.initial_partitioning.perfect_part_weights, (std::vector<i64>{51, 51}));
  EXPECT_EQ(ctx.initial_partitioning.max_part_weights, (std::vector<i64>{52, 52}));
  EXPECT_EQ(ctx.partition.vcycles, 0u);
  EXPECT_EQ(ctx.refinement.runs, 3);
  EXPECT_EQ(ctx.refinement.algorithm, RefinementAlgorithm::twoway_fm);
  // The refinement settings come from the initial-partitioning section, so the value 4 set for the
  // outer refinement must not carry over.
  EXPECT_EQ(ctx.refinement.pierce_sweeps, 0);
  EXPECT_EQ(ctx.coarsening.t, 150u);
  // An exception among the coarsening settings: t is taken from the initial-partitioning section,
  // but this switch follows the outer coarsening, so the 1 set in the nested section is ignored.
  EXPECT_EQ(ctx.coarsening.embedding_in_other_coarseners, 0);
  EXPECT_EQ(ctx.coarsening.algorithm, CoarseningAlgorithm::do_nothing);
  EXPECT_FALSE(ctx.preprocessing.detect_communities);
  EXPECT_EQ(ctx.initial_partitioning.mode, Mode::direct);
  EXPECT_EQ(ctx.initial_partitioning.technique, InitialPartitioningTechnique::flat);
}

TEST(CreateContext, MultilevelTechniqueDerivesCoarseningLimits) {
  Hypergraph hg = generated(101, 1);
  Context outer = outer_context(hg);
  outer.initial_partitioning.technique = InitialPartitioningTechnique::multi;
  outer.initial_partitioning.mode = Mode::recursive;
  outer.initial_partitioning.coarsening.algorithm = CoarseningAlgorithm::ml_style;
  outer.initial_partitioning.coarsening.t = 10;
  outer.initial_partitioning.coarsening.s = 1.0;
  const Context ctx = *initial_partitioning::create_context(hg, outer);
  EXPECT_EQ(ctx.coarsening.algorithm, CoarseningAlgorithm::ml_style);
  // The limit is t times the block count, 10 * 2 = 20, and the weight fraction is s divided by
  // that limit, 1.0 / 20 = 0.05.
  EXPECT_EQ(ctx.coarsening.contraction_limit, 20u);
  EXPECT_DOUBLE_EQ(ctx.coarsening.node_weight_fraction, 0.05);
  EXPECT_EQ(ctx.coarsening.max_allowed_node_weight, 6);  // ceil(0.05 * 101)
  // The initial-partitioning mode of the outer context becomes the main mode of the derived one,
  // whose own initial partitioning is direct. That ends the nesting after one level.
  EXPECT_EQ(ctx.partition.mode, Mode::recursive);
  EXPECT_EQ(ctx.initial_partitioning.mode, Mode::direct);
}

TEST(Entry, ErrorMessages) {
  Hypergraph hg = generated(30, 1);
  const auto hooks = null_refiner_hooks();
  struct Case {
    const char* name;
    std::function<void(Context&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"technique",
       [](Context& c) {
         c.initial_partitioning.technique = InitialPartitioningTechnique::UNDEFINED;
       },
       "initial partitioning technique (`i-technique`) is undefined"},
      {"mode", [](Context& c) { c.initial_partitioning.mode = Mode::UNDEFINED; },
       "initial partitioning mode (`i-mode`) is undefined"},
      {"algorithm", [](Context& c) { c.initial_partitioning.algorithm = A::UNDEFINED; },
       "initial partitioning algorithm (`i-algo`) is undefined"},
      {"maxpin", [](Context& c) { c.initial_partitioning.algorithm = A::greedy_round_maxpin; },
       "initial partitioning algorithm `greedy_round_maxpin` uses the max-pin gain policy, which "
       "is not ported (the pool skips these three entries unconditionally)"},
      {"runs",
       [](Context& c) {
         c.initial_partitioning.algorithm = A::bfs;
         c.initial_partitioning.runs = kUnsetU32;
       },
       "initial partitioning runs (`i-runs`) is unset"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh valid context, so the one change it makes is the sole reason
    // for the error.
    Context ctx = outer_context(hg);
    c.change(ctx);
    const auto r = initial_partitioning::partition(hg, ctx, hooks);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

TEST(Entry, FlatDirectRunsTheAlgorithmAndResetsCommunities) {
  Hypergraph hg = generated(60, 2);
  hg.set_community(3, 9);
  Context ctx = outer_context(hg);
  ctx.initial_partitioning.algorithm = A::bin_packing;
  ASSERT_TRUE(initial_partitioning::partition(hg, ctx, null_refiner_hooks()));
  EXPECT_EQ(hg.community(3), 0);
  const auto w = metrics::part_weights(hg, 2);
  EXPECT_EQ(w[0] + w[1], 60);
  // 60 unit weights give a bound of 30 (30.9 rounded down), so together with the sum above this
  // demands exactly 30 : 30.
  EXPECT_LE(std::max(w[0], w[1]), ctx.partition.max_part_weights[0]);
}

TEST(Entry, NestedCycleWithoutACoarseningNamesTheInitialPartitioningKeys) {
  Hypergraph hg = generated(30, 1);
  IpHooks hooks = null_refiner_hooks();
  // The hook is installed so that a missing hook cannot be the reason for the error. It reports
  // success, so a check that came too late would fail the test twice: here and at ASSERT_FALSE.
  hooks.partition_multilevel = [](Hypergraph&, const Context&) -> Result<void> {
    ADD_FAILURE() << "the nested cycle must not start";
    return {};
  };
  struct Case {
    const char* name;
    std::function<void(Context&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"flat recursive", [](Context& c) { c.initial_partitioning.mode = Mode::recursive; },
       "i-mode recursive needs i-technique multi: a recursive initial bisection runs a nested "
       "multilevel cycle, and i-technique flat gives it nothing to coarsen with"},
      {"multi with heavy_lazy",
       [](Context& c) {
         c.initial_partitioning.technique = InitialPartitioningTechnique::multi;
         c.initial_partitioning.coarsening.algorithm = CoarseningAlgorithm::heavy_lazy;
       },
       "i-technique multi coarsens with i-c-type `heavy_lazy`, which is not implemented "
       "(ml_style and diffusion_rating are); choose one of them or i-technique flat"},
  };
  for (const Case& c : cases) {
    Context ctx = outer_context(hg);
    ctx.initial_partitioning.coarsening.t = 10;
    ctx.initial_partitioning.coarsening.s = 1;
    c.change(ctx);
    const auto r = initial_partitioning::partition(hg, ctx, hooks);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

// Nodes whose nets all have one pin are set aside, the rest is bisected on its own and they fill
// the blocks heaviest first, each into the block with more room left.
// The candidates a caller asks for: the pool's choice first, then other results, distinct even
// when mirrored, feasible and by cut; with isolated nodes every candidate gets them placed as well.
TEST(Entry, CandidatesAreDistinctFeasibleAndOrderedByCut) {
  const Hypergraph connected = generated(300, 4);
  std::vector<std::vector<NodeId>> nets;
  for (NetId e : connected.edges()) {
    nets.emplace_back(connected.pins(e).begin(), connected.pins(e).end());
  }
  // The count is read before the move below, because function arguments are evaluated in no fixed
  // order and a moved-from vector may already be empty.
  const auto num_nets = static_cast<u32>(nets.size());
  // The nets still name just the first 300 nodes, so nodes 300 to 339 are isolated.
  const Hypergraph with_isolated = Hypergraph::from_arrays(
      340, num_nets, std::move(nets), std::vector<Weight>{}, std::vector<Weight>{}, 2);
  for (const Hypergraph* input : {&connected, &with_isolated}) {
    SCOPED_TRACE(fmt::format("nodes={}", input->initial_num_nodes()));
    Hypergraph hg = input->clone();
    Context ctx = outer_context(hg);
    testing::use_fm(ctx);
    // Asks for up to four partitions. The hooks keep a pointer to this object, so it has to
    // outlive the call to partition.
    IpCandidates candidates{4, {}};
    IpHooks hooks = testing::fm_hooks();
    hooks.candidates = &candidates;
    ASSERT_TRUE(initial_partitioning::partition(hg, ctx, hooks));
    const auto& found = candidates.partitions;
    ASSERT_GE(found.size(), 2u);
    ASSERT_LE(found.size(), 4u);
    EXPECT_EQ(found.front(), testing::blocks_of(hg));
    Weight previous = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_NE(found[i], found[j]) << i << " " << j;
        std::vector<BlockId> mirror = found[j];
        for (BlockId& b : mirror) b = b == kUnassigned ? b : 1 - b;
        EXPECT_NE(found[i], mirror) << i << " " << j;
      }
      // A candidate is a bare list of blocks. Applying it to a fresh clone lets weights and cut be
      // recomputed without disturbing the result in hg.
      Hypergraph copy = input->clone();
      for (NodeId u = 0; u < copy.initial_num_nodes(); ++u) copy.set_node_part(u, found[i][u]);
      expect_bisection(copy, ctx, true);
      const Weight cut = metrics::hyperedge_cut(copy);
      EXPECT_GE(cut, previous) << "candidate " << i;
      previous = cut;
    }
  }
}

TEST(Entry, FreeNodesFillTheBlocksAroundTheRest) {
  // Only free nodes (single-pin nets and isolated ones): 5 | 3 3 | 2 | 1 against bounds of 7.
  Hypergraph all_free = Hypergraph::from_arrays(5, 2, {{0}, {3}}, std::vector<Weight>{},
                                                std::vector<Weight>{5, 3, 3, 2, 1}, 2);
  Context ctx = outer_context(all_free);
  ASSERT_TRUE(initial_partitioning::partition(all_free, ctx, testing::fm_hooks()));
  // Placed heaviest first by room left, from 7 and 7: 5 goes to block 0 on the tie, both 3s to
  // block 1 (room 7, then 4, against 2), 2 to block 0 (2 against 1) and 1 to block 1 (1 against
  // 0). Both blocks end at 7.
  const std::vector<BlockId> expected = {0, 1, 1, 0, 1};
  for (NodeId u = 0; u < 5; ++u) EXPECT_EQ(all_free.part_id(u), expected[u]) << "node " << u;

  // Two triangles joined by one net, then 34 isolated nodes and a single-pin net: under the full
  // bounds the six fit into one block uncut, and the isolated nodes balance the other.
  std::vector<std::vector<NodeId>> nets = {{0, 1, 2}, {3, 4, 5}, {2, 3}, {9}};
  Hypergraph mixed = Hypergraph::from_arrays(40, 4, std::move(nets), std::vector<Weight>{},
                                             std::vector<Weight>{}, 2);
  // The bounds depend on the total weight, so the context is derived anew: 20 per block instead of
  // 7.
  ctx = outer_context(mixed);
  ASSERT_TRUE(initial_partitioning::partition(mixed, ctx, testing::fm_hooks()));
  expect_bisection(mixed, ctx, true);
  // Splitting the two triangles evenly would cut the net {2, 3}. Zero is reached only with all six
  // nodes in one block, filled up with 14 of the others.
  EXPECT_EQ(metrics::hyperedge_cut(mixed), 0);
}

TEST(Entry, NestedMultilevelGoesThroughTheHook) {
  Hypergraph hg = generated(60, 2);
  Context ctx = outer_context(hg);
  ctx.initial_partitioning.technique = InitialPartitioningTechnique::multi;
  ctx.initial_partitioning.coarsening.algorithm = CoarseningAlgorithm::ml_style;
  IpHooks hooks = null_refiner_hooks();
  const auto r = initial_partitioning::partition(hg, ctx, hooks);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("nested multilevel initial partitioning")) << r.error();

  int calls = 0;
  hooks.partition_multilevel = [&](Hypergraph& h, const Context& inner) -> Result<void> {
    ++calls;
    EXPECT_EQ(&h, &hg);
    EXPECT_EQ(inner.initial_partitioning.technique, InitialPartitioningTechnique::flat);
    EXPECT_EQ(inner.initial_partitioning.mode, Mode::direct);
    // Success is returned without assigning a block, so this part tests which contexts and calls
    // pass through the hook, not a partition.
    return {};
  };
  ASSERT_TRUE(initial_partitioning::partition(hg, ctx, hooks));
  EXPECT_EQ(calls, 1);
}

// Ten nodes, three of them (4, 5, 6) heavier than the slack of one unit per block.
TEST(HeavyPlacements, FeasibleStartsOfTheNodesAboveTheSlack) {
  struct Case {
    const char* what;
    std::vector<Weight> max;
    BlockId node0_fixed;
    u64 budget;
    std::vector<NodeId> nodes;
    std::vector<u64> assignments;
  };
  // The weights sum to 28, so bounds of 15 leave a slack of 1 over the perfect 14. Bit i of an
  // assignment puts nodes[i] into block 1: 0b010 gives 10 + 5 = 15 against 6 and fits, while 0b100
  // would give 10 + 6 = 16 and is dropped. With node 0 fixed to block 1, its weight of 1 rules out
  // 0b101, since 10 + 5 + 1 = 16. With budget 2, the two heaviest nodes cannot share a block,
  // which leaves one way to place them and an empty result.
  const Case cases[] = {
      {"mirror: the heaviest stays in block 0", {15, 15}, -1, 100, {4, 5, 6}, {0b010, 0b110}},
      {"budget for two nodes leaves one placement", {15, 15}, -1, 2, {}, {}},
      {"a fixed node breaks the mirror and counts", {15, 15}, 1, 100, {4, 5, 6}, {1, 2, 6}},
      {"unequal bounds break the mirror", {15, 16}, -1, 100, {4, 5, 6}, {1, 2, 3, 5, 6}},
      {"no node above the slack", {25, 25}, -1, 100, {}, {}},
  };
  for (const Case& c : cases) {
    Hypergraph hg = testing::small(10, {{0, 1}, {1, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}},
                                   {1, 1, 1, 1, 10, 6, 5, 1, 1, 1});
    std::vector<BlockId> fixed(10, -1);
    fixed[0] = c.node0_fixed;
    hg.set_fixed_blocks(fixed);
    const std::vector<Weight> perfect{14, 14};
    const auto p = pool::heavy_placements(hg, c.max, perfect, c.budget);
    EXPECT_EQ(p.nodes, c.nodes) << c.what;
    EXPECT_EQ(p.assignments, c.assignments) << c.what;
  }
}

// A generated circuit of 300 cells, five of them macros of about a tenth of the total weight.
Hypergraph with_macros(u64 seed) {
  GeneratorOptions o;
  o.num_nodes = 300;
  o.seed = seed;
  o.node_weights = true;
  o.edge_weights = true;
  HgrData d = generate_circuit(o);
  // The weights are replaced before the hypergraph is built from them. Node weights must be
  // switched on in the options above, so that the array has entries to overwrite.
  for (NodeId u : {3u, 50u, 120u, 200u, 280u}) d.node_weights[u] = 150;
  return Hypergraph::from_arrays(d.num_hypernodes, d.num_hyperedges, std::move(d.edges),
                                 d.edge_weights, d.node_weights, 2);
}

// The runs from heavy-node placements only add candidates: the pool's result stays complete,
// within the bounds, no worse, and the input's own fixed blocks are left as they were.
TEST(Pool, HeavyPlacementsOnlyAddCandidates) {
  for (u64 seed : {1u, 2u, 3u}) {
    Hypergraph plain = with_macros(seed);
    Hypergraph heavy = with_macros(seed);
    Context ctx = ip_context(plain, 0.02, 2);
    // Makes sure the input has placements to try. Otherwise the second pool run would add nothing
    // and the comparison below would hold trivially.
    ASSERT_FALSE(pool::heavy_placements(plain, ctx.initial_partitioning.max_part_weights,
                                        ctx.partition.perfect_part_weights, 100)
                     .assignments.empty())
        << "seed " << seed;
    const auto hooks = testing::fm_hooks();
    ASSERT_TRUE(pool::run(plain, ctx, hooks));
    // Switched on after the plain run, so the two pool runs differ in this setting alone. Both
    // hypergraphs have equal weights, so the context fits either.
    ctx.initial_partitioning.heavy_node_runs = 1.0;
    ASSERT_TRUE(pool::run(heavy, ctx, hooks));
    expect_bisection(heavy, ctx, true);
    EXPECT_LE(metrics::hyperedge_cut(heavy), metrics::hyperedge_cut(plain)) << "seed " << seed;
    EXPECT_FALSE(heavy.has_fixed_nodes());
  }
}

}  // namespace
}  // namespace zarvel
