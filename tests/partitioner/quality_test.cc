#include "partitioner/quality.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "coarsening/diffusion_rating.h"
#include "io/hypergraph_generator.h"
#include "metrics.h"
#include "partitioner/multilevel.h"
#include "partitioner/partitioner.h"
#include "partitioner/preset_context.h"
#include "partitioner/validation.h"
#include "partitioner/warm_start.h"
#include "timing.h"

namespace zarvel {
namespace {

Hypergraph circuit(u32 n, u64 seed) {
  GeneratorOptions o;
  o.num_nodes = n;
  o.seed = seed;
  return *to_hypergraph(generate_circuit(o), 2);
}

PartitionResult run(Hypergraph hg, Context ctx) {
  auto result = partition(hg, ctx);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result ? *result : PartitionResult{};
}

TEST(Vcycles, NeverWorsenTheCutAndZeroChangesNothing) {
  const Hypergraph hg = circuit(1500, 4);
  Context plain = testing_preset::preset_context();
  plain.partition.vcycles = kUnsetU32;
  const PartitionResult base = run(hg.clone(), plain);
  for (u32 cycles : {0u, 1u, 3u}) {
    Context ctx = testing_preset::preset_context();
    ctx.partition.vcycles = cycles;
    const PartitionResult r = run(hg.clone(), ctx);
    if (cycles == 0) {
      EXPECT_EQ(r.partition, base.partition);
    }
    EXPECT_LE(r.cut, base.cut) << cycles;
    EXPECT_LE(r.imbalance, ctx.partition.epsilon) << cycles;
    EXPECT_EQ(run(hg.clone(), ctx).partition, r.partition) << cycles;
  }
}

// Two different bisections of one circuit: the ordinary run and a run on another seed with a
// slice of nodes moved across, so the parents disagree somewhere.
struct Parents {
  std::vector<u8> a, b;
};

Parents two_parents(const Hypergraph& input, const Context& ctx) {
  Parents p;
  for (i32 seed : {1, 7}) {
    Hypergraph hg = input.clone();
    Context c = ctx.clone();
    c.partition.seed = seed;
    EXPECT_TRUE(partition_multilevel(hg, c).has_value());
    auto& blocks = seed == 1 ? p.a : p.b;
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) blocks.push_back(hg.part_id(u));
  }
  return p;
}

TEST(Recombine, ChildIsNeverWorseThanTheBetterParent) {
  const Hypergraph input = circuit(1200, 9);
  for (const char* refiner : {"twoway_fm", "do_nothing"}) {
    Context ctx = testing_preset::preset_context(std::string("r-type=") + refiner);
    ctx.preprocessing.detect_communities = false;
    ASSERT_TRUE(validate(ctx).has_value());
    setup_context_limits(ctx, input.total_weight());
    const Parents p = two_parents(input, ctx);
    const SetAsideNets none;
    Hypergraph hg = input.clone();
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, p.a[u]);
    const Quality qa = evaluate(hg, ctx, none);
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, p.b[u]);
    const Quality qb = evaluate(hg, ctx, none);
    const bool a_better = !qb.better_than(qa);
    const Quality best = a_better ? qa : qb;
    ASSERT_TRUE(recombine(hg, ctx, a_better ? p.a : p.b, a_better ? p.b : p.a, none).has_value());
    const Quality child = evaluate(hg, ctx, none);
    EXPECT_FALSE(best.better_than(child)) << refiner << ": " << child.cut << " vs " << best.cut;
    EXPECT_EQ(child.cut, metrics::hyperedge_cut(hg));
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) EXPECT_EQ(hg.community(u), -1);
  }
}

TEST(Recombine, CoarseningOnlyContractsPairsBothParentsAgreeOn) {
  const Hypergraph input = circuit(1200, 11);
  // The pre-passes contract by blocks alone; the recombination must switch them off.
  Context ctx = testing_preset::preset_context("diff-netcollapse=1\ndiff-cluster-passes=2");
  setup_context_limits(ctx, input.total_weight());
  const Parents p = two_parents(input, ctx);
  u32 disagree = 0;
  for (NodeId u = 0; u < input.initial_num_nodes(); ++u) disagree += p.a[u] != p.b[u];
  ASSERT_GT(disagree, 0u);
  ASSERT_LT(disagree, input.initial_num_nodes());
  Hypergraph hg = input.clone();
  mark_agreement(hg, p.b);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, p.a[u]);
  const Context call = agreement_context(ctx);
  DiffusionRatingCoarsener coarsener(std::move(hg), call);
  ASSERT_TRUE(coarsener.coarsen(call.coarsening.contraction_limit).has_value());
  u32 pairs = 0;
  while (auto pair = coarsener.uncontract_next()) {
    const auto [rep, partner] = *pair;
    ++pairs;
    ASSERT_EQ(p.a[rep], p.a[partner]) << rep << " " << partner;
    ASSERT_EQ(p.b[rep], p.b[partner]) << rep << " " << partner;
  }
  EXPECT_GT(pairs, 500u);
}

// Without refinement a V-cycle hands back its input; re-bisecting the coarsest level may only
// replace it by a feasible partition that cuts less. Unrefined single initial partitions beat a
// poor input but not a refined one, which must come back unchanged.
TEST(Vcycles, RebisectedCoarsestLevelOnlyReplacesAWorseCut) {
  const Hypergraph input = circuit(1500, 12);
  Context ctx = testing_preset::preset_context("r-type=do_nothing\ni-r-type=do_nothing\ni-runs=1");
  ctx.preprocessing.detect_communities = false;
  ASSERT_TRUE(validate(ctx).has_value());
  setup_context_limits(ctx, input.total_weight());
  Context full = testing_preset::preset_context();
  full.preprocessing.detect_communities = false;
  setup_context_limits(full, input.total_weight());
  Hypergraph refined = input.clone();
  ASSERT_TRUE(partition_multilevel(refined, full).has_value());
  struct Case {
    const char* name;
    bool poor;
  };
  for (const Case c : {Case{"refined", false}, Case{"alternating", true}}) {
    Hypergraph hg = input.clone();
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      hg.set_node_part(u, c.poor ? static_cast<BlockId>(u % 2) : refined.part_id(u));
    }
    const Quality in = evaluate(hg, ctx, SetAsideNets());
    ASSERT_TRUE(in.feasible) << c.name;
    Hypergraph plain = hg.clone();
    ASSERT_TRUE(run_vcycle(plain, ctx).has_value());
    EXPECT_EQ(metrics::hyperedge_cut(plain), in.cut) << c.name;
    ASSERT_TRUE(run_vcycle(hg, ctx, true).has_value());
    const Quality out = evaluate(hg, ctx, SetAsideNets());
    EXPECT_TRUE(out.feasible) << c.name;
    if (c.poor) {
      EXPECT_LT(out.cut, in.cut / 2) << c.name;
    } else {
      EXPECT_LE(out.cut, in.cut) << c.name;
    }
  }
}

TEST(Search, BudgetedRunIsDeterministicAndNeverWorseThanOneRun) {
  const Hypergraph hg = circuit(1500, 5);
  const PartitionResult single = run(hg.clone(), testing_preset::preset_context());
  Context ctx = testing_preset::preset_context(
      "partition-evolutionary=true\nsearch-budget=6\nsearch-population=3");
  const PartitionResult first = run(hg.clone(), ctx);
  const PartitionResult second = run(hg.clone(), ctx);
  EXPECT_EQ(first.partition, second.partition);
  EXPECT_LE(first.cut, single.cut);
  EXPECT_LE(first.imbalance, ctx.partition.epsilon);
  // A time limit the budget ends before must not bring the clock into the choice of steps.
  const PartitionResult limited = run(
      hg.clone(), testing_preset::preset_context("partition-evolutionary=true\nsearch-budget=6\n"
                                                 "search-population=3\ntime-limit=3600"));
  EXPECT_EQ(limited.partition, first.partition);
}

// The limit can only hold to a few percent when one step is short beside it, so the limit is
// scaled to what one run takes on this build (sanitizers make runs many times slower). The step
// running at the limit is cut short, and what it leaves may still join: the result must be a
// whole, balanced partition no worse than the first run all the same.
TEST(Search, TimeLimitIsHonoured) {
  const Hypergraph hg = circuit(3000, 6);
  Context plain = testing_preset::preset_context();
  ASSERT_TRUE(validate(plain).has_value());
  setup_context_limits(plain, hg.total_weight());
  Hypergraph once = hg.clone();
  const u64 plain_start = timing::now_ns();
  ASSERT_TRUE(partition_multilevel(once, plain).has_value());
  const double one_run = static_cast<double>(timing::now_ns() - plain_start) / 1e9;
  const i64 limit = std::clamp<i64>(static_cast<i64>(std::ceil(20 * one_run)), 2, 12);
  Context ctx = testing_preset::preset_context(
      fmt::format("partition-evolutionary=true\ntime-limit={}", limit));
  const u64 start = timing::now_ns();
  Hypergraph work = hg.clone();
  ASSERT_TRUE(validate(ctx).has_value());
  setup_context_limits(ctx, work.total_weight());
  ASSERT_TRUE(search(work, ctx, SetAsideNets(), start).has_value());
  const double seconds = static_cast<double>(timing::now_ns() - start) / 1e9;
  EXPECT_LE(seconds, static_cast<double>(limit) * 1.05) << "one run took " << one_run << "s";
  EXPECT_GE(seconds, static_cast<double>(limit) * 0.5) << "one run took " << one_run << "s";
  for (NodeId u = 0; u < work.initial_num_nodes(); ++u) {
    ASSERT_TRUE(work.part_id(u) == 0 || work.part_id(u) == 1) << "node " << u;
  }
  const Quality q = evaluate(work, ctx, SetAsideNets());
  EXPECT_TRUE(q.feasible);
  EXPECT_LE(q.cut, metrics::hyperedge_cut(once)) << "the first run is a member";
}

// A step past its abandon instant stops at its next check: much sooner than a whole run, with
// every node and pin back (an in-place run hands the hypergraph itself back).
TEST(Search, AbandonedStepReturnsPromptlyWithTheHypergraphWhole) {
  const Hypergraph input = circuit(4000, 12);
  Context ctx = testing_preset::preset_context();
  ASSERT_TRUE(validate(ctx).has_value());
  setup_context_limits(ctx, input.total_weight());
  const auto seconds_of = [](auto&& step) {
    const u64 start = timing::now_ns();
    EXPECT_TRUE(step().has_value());
    return static_cast<double>(timing::now_ns() - start) / 1e9;
  };
  Hypergraph full = input.clone();
  const double whole = seconds_of([&] { return partition_multilevel(full, ctx); });
  Context late = ctx.clone();
  late.partition.abandon_at_ns = 1;
  for (const char* kind : {"copy", "in place", "V-cycle"}) {
    Hypergraph hg = input.clone();
    const std::string k = kind;
    if (k == "V-cycle") {
      for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, full.part_id(u));
    }
    const double cut_short = seconds_of([&] {
      if (k == "copy") return partition_multilevel(hg, late);
      if (k == "in place") return partition_multilevel_in_place(hg, late);
      return run_vcycle(hg, late);
    });
    EXPECT_LT(cut_short, whole / 2) << kind;
    EXPECT_EQ(hg.current_num_nodes(), input.current_num_nodes()) << kind;
    EXPECT_EQ(hg.current_num_pins(), input.current_num_pins()) << kind;
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      ASSERT_EQ(hg.edge_size(e), input.edge_size(e)) << kind << " net " << e;
    }
  }
}

// The first run of a search may be its result, so past the limit it skips its remaining
// refinement instead of being thrown away: it returns sooner than a whole run (it still coarsens
// and bisects the coarsest level) with every node in a block and the balance kept,
// also when the limit has passed before the search starts.
TEST(Search, FirstRunPastTheLimitStillDeliversABalancedPartition) {
  const Hypergraph input = circuit(8000, 14);
  Context ctx = testing_preset::preset_context();
  ASSERT_TRUE(validate(ctx).has_value());
  setup_context_limits(ctx, input.total_weight());
  Hypergraph full = input.clone();
  const u64 whole_start = timing::now_ns();
  ASSERT_TRUE(partition_multilevel(full, ctx).has_value());
  const double whole = static_cast<double>(timing::now_ns() - whole_start) / 1e9;
  const auto check = [&](const Hypergraph& hg, const char* kind) {
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      ASSERT_TRUE(hg.part_id(u) == 0 || hg.part_id(u) == 1) << kind << " node " << u;
    }
    EXPECT_TRUE(evaluate(hg, ctx, SetAsideNets()).feasible) << kind;
    EXPECT_EQ(hg.current_num_pins(), input.current_num_pins()) << kind;
  };
  Context late = ctx.clone();
  late.partition.abandon_at_ns = 1;
  late.partition.deliver_when_abandoned = true;
  Hypergraph hg = input.clone();
  const u64 start = timing::now_ns();
  ASSERT_TRUE(partition_multilevel(hg, late).has_value());
  EXPECT_LT(static_cast<double>(timing::now_ns() - start) / 1e9, whole * 0.8);
  check(hg, "run");

  Context search_ctx =
      testing_preset::preset_context("partition-evolutionary=true\ntime-limit=1\nsearch-budget=5");
  ASSERT_TRUE(validate(search_ctx).has_value());
  setup_context_limits(search_ctx, input.total_weight());
  Hypergraph searched = input.clone();
  const u64 search_start = timing::now_ns();
  ASSERT_TRUE(search(searched, search_ctx, SetAsideNets(), search_start - 2'000'000'000ull));
  EXPECT_LT(static_cast<double>(timing::now_ns() - search_start) / 1e9, whole * 0.8);
  check(searched, "search");
}

// When one step is long beside the limit, the step running at the limit is cut short instead of
// overrunning it, and the result is still a finished, balanced partition.
TEST(Search, TimeLimitHoldsWhenOneStepIsLongBesideIt) {
  // The limit is whole seconds, so the circuit grows until one run is a good part of one.
  Hypergraph hg;
  Hypergraph once;
  Context plain = testing_preset::preset_context();
  ASSERT_TRUE(validate(plain).has_value());
  double one_run = 0.0;
  for (u32 n = 6000; one_run < 0.4 && n <= 48000; n *= 2) {
    hg = circuit(n, 13);
    once = hg.clone();
    setup_context_limits(plain, hg.total_weight());
    const u64 plain_start = timing::now_ns();
    ASSERT_TRUE(partition_multilevel(once, plain).has_value());
    one_run = static_cast<double>(timing::now_ns() - plain_start) / 1e9;
  }
  // The first run only hurries when it meets the limit itself; room for two and a half runs
  // keeps it whole beside other jobs.
  const i64 limit = std::max<i64>(1, static_cast<i64>(std::ceil(2.5 * one_run)));
  Context ctx = testing_preset::preset_context(
      fmt::format("partition-evolutionary=true\ntime-limit={}", limit));
  ASSERT_TRUE(validate(ctx).has_value());
  setup_context_limits(ctx, hg.total_weight());
  Hypergraph work = hg.clone();
  const u64 start = timing::now_ns();
  ASSERT_TRUE(search(work, ctx, SetAsideNets(), start).has_value());
  const double seconds = static_cast<double>(timing::now_ns() - start) / 1e9;
  EXPECT_LE(seconds, static_cast<double>(limit) * 1.05) << "one run took " << one_run << "s";
  const Quality q = evaluate(work, ctx, SetAsideNets());
  EXPECT_TRUE(q.feasible);
  EXPECT_LE(q.cut, metrics::hyperedge_cut(once)) << "the first run is a member";
}

}  // namespace
}  // namespace zarvel
