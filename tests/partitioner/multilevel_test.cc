// The in-place multilevel cycle must be the copying one minus the copy: same blocks, and the
// hypergraph handed back with every node, net, pin and weight, on success and on error. Also the
// refiner factory and how often the uncoarsening loop calls the refiner.
#include "partitioner/multilevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "coarsening/diffusion_rating.h"
#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "metrics.h"
#include "partitioner/preset_context.h"
#include "partitioner/validation.h"
#include "preprocessing/louvain.h"
#include "refinement/flow/refiner.h"
#include "refinement/two_way_fm.h"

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
  // The refiner factory fails after initial partitioning, the pool before it; with the second
  // hierarchy, in whichever hierarchy runs into it first.
  for (const std::string second : {"", "c-second-hierarchy=true\n"}) {
    for (const char* failing : {"r-type=kway_fm\n", "i-algo=greedy_global_maxpin\n"}) {
      const std::string extra = second + failing;
      Hypergraph hg = *to_hypergraph(d, 2);
      const Structure before(hg);
      auto r = partition_multilevel_in_place(hg, ready_context(hg, extra));
      ASSERT_FALSE(r.has_value()) << extra;
      EXPECT_EQ(Structure(hg), before) << extra;
    }
  }
}

// Bisects `d` after community detection: its blocks and cut. The hypergraph must come back whole.
struct Outcome {
  std::vector<BlockId> blocks;
  Weight cut;
  bool feasible;
};
Outcome run_on(const HgrData& d, const std::string& extra, bool in_place = false) {
  Hypergraph hg = *to_hypergraph(d, 2);
  const Context ctx = ready_context(hg, "p-louvain-edge-weight=uniform\n" + extra);
  EXPECT_TRUE(detect_communities(hg, ctx).has_value());
  const Structure before(hg);
  EXPECT_TRUE((in_place ? partition_multilevel_in_place(hg, ctx) : partition_multilevel(hg, ctx))
                  .has_value());
  EXPECT_EQ(Structure(hg), before) << extra;
  const auto weights = metrics::part_weights(hg, 2);
  const auto& max = ctx.partition.max_part_weights;
  return {blocks(hg), metrics::hyperedge_cut(hg), weights[0] <= max[0] && weights[1] <= max[1]};
}

// The generated families the tests of whole cycles run on: (the family's number for messages, an
// input of `nodes` nodes).
std::vector<std::pair<int, HgrData>> family_inputs(u32 nodes) {
  std::vector<std::pair<int, HgrData>> out;
  for (const auto family : {GeneratorFamily::kCircuit, GeneratorFamily::kWeak,
                            GeneratorFamily::kGrid, GeneratorFamily::kPowerLaw}) {
    GeneratorOptions o;
    o.num_nodes = nodes;
    out.emplace_back(static_cast<int>(family), generate(family, o));
  }
  return out;
}

// With the second hierarchy the result is exactly one of the two single-hierarchy runs: the
// community-restricted one or the unrestricted one, which may spend less on its pool and its
// local search than the first (0 keeps the first's settings, whatever the preset gives the
// second). Compared at the end, it is the better of the two; compared right after initial
// partitioning, either.
TEST(MultilevelSecondHierarchy, ResultIsTheBetterOfTheTwoHierarchies) {
  struct Case {
    std::string common;  // keys of every run of the case
    std::string second;  // keys of the run with both hierarchies
    std::string alone;   // the same settings for a run of the unrestricted hierarchy alone
  };
  // Each case's "second" keys must pin down every bound of the second hierarchy, and "alone" must
  // repeat the ones that differ from the first's: the preset gives the second a smaller pool and
  // FM bound of its own, and a case that leaves them to the preset compares against a run the
  // early comparison never makes. The complete comparison hides such a mismatch where both cuts
  // tie (the restricted run is kept), while the early one may pick the free hierarchy by its
  // coarsest cut and end with neither single run's blocks.
  const std::string first_bounds =
      "c-second-hierarchy-i-runs=0\nc-second-hierarchy-r-fm-stop-i=0\n";
  // Contraction limits of 120 and 40 nodes give these inputs fine levels (from 480 nodes), where
  // the second hierarchy's own fine-level bound must reach its FM and nothing else.
  const std::string fine_bound = first_bounds + "c-second-hierarchy-r-fm-stop-fine-i=1\n";
  const std::vector<Case> cases{
      {"", first_bounds, ""},
      {"", "c-second-hierarchy-i-runs=2\nc-second-hierarchy-r-fm-stop-i=5\n",
       "i-runs=2\nr-fm-stop-i=5\n"},
      {"c-t=60\n", fine_bound, "r-fm-stop-fine-i=1\n"},
      {"c-t=20\n", fine_bound, "r-fm-stop-fine-i=1\n"},
  };
  bool unrestricted_won = false;
  bool restricted_won = false;
  bool fine_bound_changed_a_run = false;
  for (const auto& [f, d] : family_inputs(600)) {
    for (const Case& c : cases) {
      const Outcome restricted = run_on(d, c.common);
      const std::string free_keys = c.common + "c-rating-use-communities=false\n";
      const Outcome unrestricted = run_on(d, free_keys + c.alone);
      if (!c.common.empty() && unrestricted.blocks != run_on(d, free_keys).blocks) {
        fine_bound_changed_a_run = true;
      }
      const bool unrestricted_better = unrestricted.cut < restricted.cut;
      (unrestricted_better ? unrestricted_won : restricted_won) = true;
      const std::string second = c.common + "c-second-hierarchy=true\n" + c.second;
      for (const bool in_place : {false, true}) {
        const Outcome both = run_on(d, second, in_place);
        EXPECT_EQ(both.cut, std::min(unrestricted.cut, restricted.cut))
            << "family " << f << " with '" << c.second << "'";
        EXPECT_EQ(both.blocks, unrestricted_better ? unrestricted.blocks : restricted.blocks)
            << "family " << f << " with '" << c.second << "'";
        // The gate reads the restricted run, which now goes first: shut, the result is that
        // run's; wide open, it is the better of both, exactly as without a gate.
        const Outcome shut = run_on(d, second + "c-second-hierarchy-gate=1e-9\n", in_place);
        EXPECT_EQ(shut.blocks, restricted.blocks) << "family " << f << " with '" << c.second << "'";
        const Outcome open = run_on(d, second + "c-second-hierarchy-gate=1e9\n", in_place);
        EXPECT_EQ(open.blocks, both.blocks) << "family " << f << " with '" << c.second << "'";
        const Outcome early = run_on(d, second + "c-second-hierarchy-compare=0\n", in_place);
        EXPECT_TRUE(early.blocks == unrestricted.blocks || early.blocks == restricted.blocks)
            << "family " << f << " with '" << c.second << "'";
      }
    }
  }
  // The fine-level bound took effect somewhere, so the case above tests its hand-over.
  EXPECT_TRUE(fine_bound_changed_a_run);
  // Both outcomes occur among these inputs, so both ways of handing the result back ran.
  EXPECT_TRUE(unrestricted_won);
  EXPECT_TRUE(restricted_won);
}

// The free run may be abandoned at a halving of n where it trails the restricted run, which then
// goes first: abandoned, the result is exactly the restricted run's, after the free one has
// refined part of the way up in place; never abandoned, it is the better of both. A small
// contraction limit gives these small inputs a few halvings to stop at.
TEST(MultilevelSecondHierarchy, AbandonedFreeRunKeepsTheRestrictedResult) {
  const std::string small = "c-t=30\n";
  const std::string second = small + "c-second-hierarchy=true\n";
  bool abandoned_win = false;
  for (const auto& [f, d] : family_inputs(1000)) {
    const Outcome restricted = run_on(d, small);
    const Outcome both = run_on(d, second);
    for (const bool in_place : {false, true}) {
      const Outcome kept = run_on(d, second + "c-second-hierarchy-abandon=1e9\n", in_place);
      EXPECT_EQ(kept.blocks, both.blocks) << "family " << f;
      const Outcome tight = run_on(d, second + "c-second-hierarchy-abandon=1e-9\n", in_place);
      EXPECT_TRUE(tight.blocks == restricted.blocks || tight.blocks == both.blocks)
          << "family " << f;
      abandoned_win = abandoned_win || tight.blocks != both.blocks;
    }
  }
  // Somewhere the free run would have won and was abandoned.
  EXPECT_TRUE(abandoned_win);
}

// The free hierarchy may branch off the restricted one at a share of n nodes. Branching at the
// input shares nothing and is the free hierarchy from the input; below it the result is the
// restricted run's or one with a smaller cut, the same in place as on a copy.
TEST(MultilevelSecondHierarchy, BranchedFreeHierarchyEndsAsTheBetterOfTheTwo) {
  const std::string small = "c-t=30\n";
  const std::string second = small + "c-second-hierarchy=true\n";
  bool branched_won = false;
  for (const auto& [f, d] : family_inputs(1000)) {
    const Outcome restricted = run_on(d, small);
    const Outcome both = run_on(d, second);
    EXPECT_EQ(run_on(d, second + "c-second-hierarchy-branch=1\n").blocks, both.blocks)
        << "family " << f;
    for (const char* share : {"0.5", "0.25"}) {
      const std::string keys = second + "c-second-hierarchy-branch=" + share + "\n";
      const Outcome branched = run_on(d, keys);
      EXPECT_TRUE(branched.blocks == restricted.blocks || branched.cut < restricted.cut)
          << "family " << f << " at " << share;
      EXPECT_EQ(run_on(d, keys, true).blocks, branched.blocks) << "family " << f << " at " << share;
      branched_won = branched_won || branched.cut < restricted.cut;
    }
  }
  EXPECT_TRUE(branched_won);
}

// Combined, the restricted run stops at the branch level, and what climbs on from there is the
// recombination of its partition with the free hierarchy's, kept only where it cuts less. At a
// branch level of n the restricted part is the whole restricted run, so the result never cuts
// more than that run alone, and somewhere less; lower down it must stay feasible and the same
// in place, on a copy and on a second run. Without a branch level there is nothing to combine
// at, and the key changes nothing.
TEST(MultilevelSecondHierarchy, CombinedHierarchiesNeverCutMoreThanTheRestrictedRun) {
  const std::string small = "c-t=30\n";
  const std::string second = small + "c-second-hierarchy=true\n";
  const std::string combined = second + "c-second-hierarchy-combine=true\n";
  bool combined_won = false;
  for (const auto& [f, d] : family_inputs(1000)) {
    const Outcome restricted = run_on(d, small);
    EXPECT_EQ(run_on(d, combined).blocks, run_on(d, second).blocks) << "family " << f;
    const Outcome at_top = run_on(d, combined + "c-second-hierarchy-branch=1\n");
    EXPECT_LE(at_top.cut, restricted.cut) << "family " << f;
    EXPECT_TRUE(at_top.feasible) << "family " << f;
    combined_won = combined_won || at_top.cut < restricted.cut;
    for (const char* share : {"0.5", "0.125"}) {
      const std::string keys = combined + "c-second-hierarchy-branch=" + share + "\n";
      const Outcome branched = run_on(d, keys);
      EXPECT_TRUE(branched.feasible) << "family " << f << " at " << share;
      EXPECT_EQ(run_on(d, keys).blocks, branched.blocks) << "family " << f << " at " << share;
      EXPECT_EQ(run_on(d, keys, true).blocks, branched.blocks) << "family " << f << " at " << share;
    }
  }
  EXPECT_TRUE(combined_won);
}

// Each pool candidate climbs on its own copy of the coarse hierarchy, and the one with the
// smallest cut at the comparison goes on. Climbing to the end, the pool's choice is one of the
// runs compared, so the result can only be better than the single run, and on a tie it is that
// very run. A comparison early in the climb must still hand back a whole, balanced result.
TEST(MultilevelCandidates, CarriedCandidatesNeverEndWorseThanThePoolsChoice) {
  bool candidate_won = false;
  for (const auto& [f, d] : family_inputs(600)) {
    const Outcome single = run_on(d, "");
    for (const bool in_place : {false, true}) {
      const Outcome carried = run_on(d, "i-candidates=3\ni-candidates-climb=1e9\n", in_place);
      EXPECT_LE(carried.cut, single.cut) << "family " << f;
      if (carried.cut == single.cut) {
        EXPECT_EQ(carried.blocks, single.blocks) << "family " << f;
      }
      candidate_won = candidate_won || carried.cut < single.cut;
      // With the second hierarchy too, each hierarchy picks its candidate before they meet.
      const Outcome early =
          run_on(d, "i-candidates=2\ni-candidates-climb=2\nc-second-hierarchy=true\n", in_place);
      Hypergraph hg = *to_hypergraph(d, 2);
      const Context ctx = ready_context(hg);
      for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) hg.set_node_part(u, early.blocks[u]);
      EXPECT_EQ(metrics::hyperedge_cut(hg), early.cut) << "family " << f;
      const auto weights = metrics::part_weights(hg, 2);
      EXPECT_LE(weights[0], ctx.partition.max_part_weights[0]) << "family " << f;
      EXPECT_LE(weights[1], ctx.partition.max_part_weights[1]) << "family " << f;
    }
  }
  // A candidate other than the pool's choice won somewhere, so the copies were carried through.
  EXPECT_TRUE(candidate_won);
}

// The refiner behind an "r-type", in words, so that a wrong wiring shows which one was built.
std::string refiner_kind(const Refiner& refiner) {
  if (dynamic_cast<const TwoWayFmRefiner*>(&refiner)) return "fm";
  if (dynamic_cast<const NullRefiner*>(&refiner)) return "none";
  if (const auto* flows = dynamic_cast<const FlowOnlyRefiner*>(&refiner)) {
    return flows->kway() ? "k-way flows" : "two-way flows";
  }
  if (const auto* both = dynamic_cast<const FmFlowRefiner*>(&refiner)) {
    return both->flows().kway() ? "k-way flows, fm" : "two-way flows, fm";
  }
  return "unknown";
}

TEST(CreateRefiner, EachRefinementAlgorithmBuildsItsRefinerOrItsMessage) {
  struct Case {
    const char* r_type;
    const char* kind_or_error;
  };
  const Case cases[] = {
      {"twoway_fm", "fm"},
      {"do_nothing", "none"},
      {"twoway_hyperflow_cutter", "two-way flows"},
      {"kway_hyperflow_cutter", "k-way flows"},
      // Every FM-with-flows variant runs its flows on the one pair of a bisection.
      {"twoway_fm_hyperflow_cutter", "two-way flows, fm"},
      {"kway_fm_hyperflow_cutter", "two-way flows, fm"},
      {"kway_fm_hyperflow_cutter_km1", "two-way flows, fm"},
      {"kway_fm",
       "refinement algorithm `kway_fm` is not implemented: only 2-way FM is available; use "
       "`twoway_fm` or a hyperflow-cutter variant (for example `twoway_fm_hyperflow_cutter`)"},
      {"kway_fm_km1",
       "refinement algorithm `kway_fm_km1` is not implemented: only 2-way FM is available; use "
       "`twoway_fm` or a hyperflow-cutter variant (for example `twoway_fm_hyperflow_cutter`)"},
      {"UNDEFINED",
       "refinement algorithm `UNDEFINED` is not implemented: it is not implemented in this system"},
  };
  for (const Case& c : cases) {
    Context ctx = testing_preset::preset_context(std::string("r-type=") + c.r_type + "\n");
    setup_context_limits(ctx, 100);
    auto refiner = create_refiner(ctx);
    EXPECT_EQ(refiner ? refiner_kind(**refiner) : refiner.error(), c.kind_or_error) << c.r_type;
  }
}

// Answers `refine` with true for the first `true_answers` calls after each uncontraction and
// false from then on, and counts the calls per uncontracted pair.
class ScriptedRefiner final : public Refiner {
 public:
  explicit ScriptedRefiner(u32 true_answers) : true_answers_(true_answers) {}

  void initialize(Hypergraph&) override { ++initializations; }
  void after_uncontract(Hypergraph&, const Memento& m) override {
    pair_ = {m.representative, m.partner};
    calls_per_pair.push_back(0);
  }
  bool refine(Hypergraph&, std::span<const NodeId> nodes, std::span<const Weight>,
              Metrics&) override {
    EXPECT_TRUE(std::ranges::equal(nodes, pair_));
    EXPECT_FALSE(calls_per_pair.empty()) << "refine before the first uncontraction";
    if (calls_per_pair.empty()) return false;
    return calls_per_pair.back()++ < true_answers_;
  }

  u32 initializations = 0;
  std::vector<u32> calls_per_pair;

 private:
  u32 true_answers_;
  std::array<NodeId, 2> pair_{kInvalidId, kInvalidId};
};

TEST(UncoarsenWithRefiner, RefinesEachPairAtMostRRunsTimesWhileItImproves) {
  constexpr u32 kAlways = std::numeric_limits<u32>::max();
  struct Case {
    i32 runs;
    u32 true_answers;
    u32 calls_per_pair;
  };
  const Case cases[] = {
      {1, kAlways, 1},         // once, whatever it returns
      {3, kAlways, 3},         // never more than r-runs
      {3, 1, 2},               // ends at the first false
      {3, 0, 1},               // a first false ends it at once
      {kUnlimitedRuns, 4, 5},  // -1: as long as it improves
  };
  GeneratorOptions o;
  o.num_nodes = 60;
  const HgrData d = generate_circuit(o);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "runs " << c.runs << ", true answers " << c.true_answers);
    Hypergraph hg = *to_hypergraph(d, 2);
    Context ctx = ready_context(hg);
    ctx.refinement.runs = c.runs;
    ctx.coarsening.max_allowed_node_weight = 8;  // the derived limit would allow no pair at all
    DiffusionRatingCoarsener coarsener(std::move(hg), ctx);
    ASSERT_TRUE(coarsener.coarsen(20).has_value());
    coarsener.release_coarsening_state();
    Hypergraph& coarse = coarsener.hypergraph();
    for (NodeId u : coarse.nodes()) coarse.set_node_part(u, static_cast<BlockId>(u % 2));
    const u32 pairs = static_cast<u32>(coarsener.contractions());
    ASSERT_GT(pairs, 0u);
    Metrics metrics = Metrics::create(coarse, ctx.partition.perfect_part_weights, 2);

    ScriptedRefiner refiner(c.true_answers);
    EXPECT_FALSE(uncoarsen_with_refiner(coarsener, refiner, ctx, metrics));
    EXPECT_EQ(refiner.initializations, 1u);
    EXPECT_EQ(refiner.calls_per_pair, std::vector<u32>(pairs, c.calls_per_pair));
  }
}

}  // namespace
}  // namespace zarvel
