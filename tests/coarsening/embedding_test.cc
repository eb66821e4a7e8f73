/*
 * Checks how a diffusion embedding is built from a hypergraph, changed by contractions and laid
 * out in columns. Small helpers generate a circuit and a context, and read the embedding back by
 * column or range. Each test then sets coarsening options, calls init and compares rows or columns
 * with a reference build, a formula or zero. Under the default views, columns 0 to 3 belong to the
 * star view, 4 to 11 to the cycle views, and resistance columns start at 12, so many tests index
 * these ranges directly. Contraction tests need init first, because contract updates rows that
 * already exist.
 */
#include "coarsening/embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "context/context.h"
#include "io/hypergraph_generator.h"

namespace zarvel {
namespace {

Hypergraph circuit(u32 nodes, u64 seed = 3) {
  GeneratorOptions o;
  o.num_nodes = nodes;
  o.seed = seed;
  return *to_hypergraph(generate_circuit(o), 2);
}

// Only the seed is set here. Everything else keeps its default, so tests that name fixed column
// numbers depend on the default options.
Context context(i32 seed = 0) {
  Context ctx;
  ctx.partition.seed = seed;
  return ctx;
}

// Values follow the order of hg.nodes(), so two columns can be compared element by element only if
// both were read through the same hypergraph.
std::vector<f64> column(const DiffusionEmbedding& emb, const Hypergraph& hg, u32 c) {
  std::vector<f64> out;
  for (NodeId v : hg.nodes()) out.push_back(emb.row(v)[c]);
  return out;
}

// The range is half open, so (3, 4) tests column 3 alone. The comparison with 0.0 is exact because
// a column that was not filled must hold true zeros, not small values.
bool all_zero(const DiffusionEmbedding& emb, const Hypergraph& hg, u32 first, u32 last) {
  for (NodeId v : hg.nodes()) {
    for (u32 c = first; c < last; ++c) {
      if (emb.row(v)[c] != 0.0) return false;
    }
  }
  return true;
}

// Population mean and variance over the enabled nodes.
std::pair<f64, f64> moments(const std::vector<f64>& x) {
  f64 mu = 0, var = 0;
  for (f64 v : x) mu += v;
  mu /= static_cast<f64>(x.size());
  for (f64 v : x) var += (v - mu) * (v - mu);
  return {mu, var / static_cast<f64>(x.size())};
}

TEST(DiffusionEmbedding, ShapeFollowsViewsResistanceAndSchedule) {
  const Hypergraph hg = circuit(300);
  struct Case {
    const char* name;
    i32 seed, views, resview, schedule;
    u32 cols;
  };
  // Widths add up as 4 for the star view, 8 for the cycle views and one for each resistance
  // column: 12 + 3 = 15, or 4 + 2 = 6 without cycles. A negative resistance count acts as 0. With
  // the schedule on, seed 7 drops to the 4 star columns despite views 1 and resview 3, while seed
  // 6 keeps all 15.
  const Case cases[] = {
      {"defaults", 0, 1, 0, 0, 12},           {"star only", 0, 0, 0, 0, 4},
      {"resistance", 0, 1, 3, 0, 15},         {"star and resistance", 0, 0, 2, 0, 6},
      {"schedule seed 7", 7, 1, 3, 1, 4},     {"schedule seed 6", 6, 1, 3, 1, 15},
      {"no schedule seed 7", 7, 1, 3, 0, 15}, {"negative resview", 0, 1, -2, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = context(c.seed);
    ctx.coarsening.views = c.views;
    ctx.coarsening.resistance_columns = c.resview;
    ctx.coarsening.composition_schedule = c.schedule;
    DiffusionEmbedding emb;
    emb.init(hg, ctx);
    EXPECT_TRUE(emb.built());
    EXPECT_EQ(emb.cols(), c.cols);
    // Rows are counted by initial nodes, so a node id indexes its row directly even after other
    // nodes have been contracted away.
    EXPECT_EQ(emb.num_rows(), hg.initial_num_nodes());
    // Building must not touch the counter, so later counts reflect distance queries alone.
    EXPECT_EQ(emb.distance_evaluations(), 0u);
  }
}

TEST(DiffusionEmbedding, DeterministicPerSeed) {
  const Hypergraph hg = circuit(400);
  Context ctx = context(5);
  ctx.coarsening.resistance_columns = 4;
  ctx.coarsening.cycle_seed_jitter = 1;
  DiffusionEmbedding a, b, c;
  a.init(hg, ctx);
  b.init(hg, ctx);
  ctx.partition.seed = 6;
  c.init(hg, ctx);
  bool differs = false;
  for (NodeId v : hg.nodes()) {
    for (u32 k = 0; k < a.cols(); ++k) {
      EXPECT_EQ(a.row(v)[k], b.row(v)[k]);
      // Differences are gathered over the whole table, since single entries may agree between
      // seeds. One differing entry is enough.
      differs |= a.row(v)[k] != c.row(v)[k];
    }
  }
  EXPECT_TRUE(differs);
}

TEST(DiffusionEmbedding, CycleTopologyFollowsSeedOnlyWithSeedJitter) {
  // Without net-weight jitter the star view is seed-free; the cycle spanners depend on the seed
  // exactly when cycle seed jitter is on.
  const Hypergraph hg = circuit(300);
  for (i32 jitter : {0, 1}) {
    SCOPED_TRACE(jitter);
    Context ctx = context(1);
    ctx.coarsening.net_weight_jitter = 0;
    ctx.coarsening.cycle_seed_jitter = jitter;
    DiffusionEmbedding a, b;
    a.init(hg, ctx);
    ctx.partition.seed = 2;
    b.init(hg, ctx);
    for (u32 c = 0; c < 4; ++c) EXPECT_EQ(column(a, hg, c), column(b, hg, c));
    // Columns 4 and 8 are the first snapshots of the two cycle views. With jitter on, the seeds
    // must give different columns, so equality has to be false there and true otherwise.
    EXPECT_EQ(column(a, hg, 4) == column(b, hg, 4), jitter == 0);
    EXPECT_EQ(column(a, hg, 8) == column(b, hg, 8), jitter == 0);
  }
}

TEST(DiffusionEmbedding, SnapshotsAtScheduledSweeps) {
  // I = 3, P = 2, S = 20: column k is the state after sweep 3 + 2k, i.e. the first column of a
  // build that takes its only snapshot at that sweep.
  const Hypergraph hg = circuit(300);
  Context ctx = context(0);
  ctx.coarsening.first_snapshot_sweep = 3;
  ctx.coarsening.snapshot_interval = 2;
  ctx.coarsening.sweeps = 20;
  DiffusionEmbedding emb;
  emb.init(hg, ctx);
  for (u32 k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const i32 sweep = 3 + 2 * static_cast<i32>(k);
    // The copy keeps every other setting, including the seed, so both builds run the same sweeps.
    // Ending at the snapshot sweep leaves just one snapshot per view, which lands in columns 0, 4
    // and 8.
    Context single = ctx;
    single.coarsening.first_snapshot_sweep = sweep;
    single.coarsening.sweeps = sweep;
    DiffusionEmbedding ref;
    ref.init(hg, single);
    EXPECT_EQ(column(emb, hg, k), column(ref, hg, 0));
    EXPECT_EQ(column(emb, hg, 4 + k), column(ref, hg, 4));
    EXPECT_EQ(column(emb, hg, 8 + k), column(ref, hg, 8));
  }
  // Sweep limit 7 leaves room for three snapshots only.
  ctx.coarsening.sweeps = 7;
  // Snapshots fall on sweeps 3, 5 and 7, and the fourth would need sweep 9. The same object is
  // built again, so column 3 also shows that init does not keep values from the previous build.
  emb.init(hg, ctx);
  EXPECT_FALSE(all_zero(emb, hg, 2, 3));
  EXPECT_TRUE(all_zero(emb, hg, 3, 4));
}

TEST(DiffusionEmbedding, SettingsThatLeaveViewColumnsZero) {
  const Hypergraph hg = circuit(200);
  struct Case {
    const char* name;
    i32 sweeps, interval, max_net;
  };
  // Each row disables the views in a different way: no sweep runs, the snapshot interval is not
  // positive, or the size limit of 1 rules out the nets. The embedding still counts as built, with
  // its full width.
  const Case cases[] = {
      {"no sweeps", 0, 6, 100},
      {"interval 0", 24, 0, 100},
      {"negative interval", 24, -1, 100},
      {"every net above maxnet", 24, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = context(0);
    ctx.coarsening.sweeps = c.sweeps;
    ctx.coarsening.snapshot_interval = c.interval;
    ctx.coarsening.max_net_size_for_views = c.max_net;
    DiffusionEmbedding emb;
    emb.init(hg, ctx);
    EXPECT_TRUE(emb.built());
    EXPECT_TRUE(all_zero(emb, hg, 0, emb.cols()));
    EXPECT_EQ(emb.distance2(0, 1), 0.0);
  }
  // Without sweeps the resistance view still fills its columns.
  Context ctx = context(0);
  ctx.coarsening.sweeps = 0;
  ctx.coarsening.resistance_columns = 2;
  DiffusionEmbedding emb;
  emb.init(hg, ctx);
  // The empty view columns keep their places, so the resistance columns stay at 12 and 13 instead
  // of moving to the front.
  EXPECT_TRUE(all_zero(emb, hg, 0, 12));
  EXPECT_FALSE(all_zero(emb, hg, 12, 14));
}

TEST(DiffusionEmbedding, ViewsAreCentredUnitVectors) {
  const Hypergraph hg = circuit(300);
  DiffusionEmbedding emb;
  emb.init(hg, context(0));
  // Cycle views live on the nodes only, so their columns are exactly centred unit vectors.
  for (u32 c = 4; c < 12; ++c) {
    const auto x = column(emb, hg, c);
    const auto [mu, var] = moments(x);
    EXPECT_NEAR(mu, 0.0, 1e-12);
    // Variance times the node count is the sum of squares about the mean, which for a centred
    // column is its squared length. With 300 nodes, a unit vector has variance 1/300.
    EXPECT_NEAR(var * static_cast<f64>(x.size()), 1.0, 1e-9);
  }
}

TEST(DiffusionEmbedding, JitterMovesWeightsByAtMostOneAndNeverBelowZero) {
  GeneratorOptions o;
  o.num_nodes = 500;
  o.edge_weights = true;
  HgrData data = generate_circuit(o);
  // Weight 0 nets exercise the lower bound, since a step of -1 must leave them at 0. Weight 1 nets
  // can still move down, which the check on both directions needs.
  for (Weight& w : data.edge_weights) w = w % 2;  // many nets of weight 0 and 1
  Hypergraph hg = *to_hypergraph(std::move(data), 2);
  // A removed net keeps its slot in the result, so net ids still index the vector, but its
  // effective weight must be 0.
  hg.remove_edge(7);
  const Context ctx = context(11);
  const auto w = DiffusionEmbedding::effective_edge_weights(hg, ctx);
  ASSERT_EQ(w.size(), hg.initial_num_edges());
  bool up = false, down = false;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) {
      EXPECT_EQ(w[e], 0);
      continue;
    }
    EXPECT_GE(w[e], 0);
    EXPECT_LE(std::abs(w[e] - hg.edge_weight(e)), 1);
    up |= w[e] > hg.edge_weight(e);
    down |= w[e] < hg.edge_weight(e);
  }
  EXPECT_TRUE(up && down);
  // Net 0 with seed 11: h = 0x24234428 + 11 * 0x85EBCA77 (mod 2^32), delta = (h >> 11) % 3 - 1.
  const u32 h = 0x24234428u + 11u * 0x85EBCA77u;
  // Here h is 3846502213 and h >> 11 is 1878174, a multiple of 3, so delta is -1. Weights are 0 or
  // 1 in this test, so the expected value is 0.
  EXPECT_EQ(w[0], std::max<i64>(0, hg.edge_weight(0) + static_cast<i64>((h >> 11) % 3) - 1));

  // Either condition alone leaves the weights as they are: seed -1 with the jitter switched on, or
  // seed 11 with it switched off.
  for (auto [seed, jitter] : {std::pair{-1, 1}, std::pair{11, 0}}) {
    Context plain = context(seed);
    plain.coarsening.net_weight_jitter = jitter;
    const auto pw = DiffusionEmbedding::effective_edge_weights(hg, plain);
    for (NetId e : hg.edges()) EXPECT_EQ(pw[e], hg.edge_weight(e));
  }
}

TEST(DiffusionEmbedding, ContractTakesWeightWeightedMean) {
  // Representative 0 already carries the merged weight 6, partner 1 weighs 2: the row moves one
  // third of the way towards the partner's row, which stays as it was.
  std::vector<std::vector<NodeId>> pins = {{0, 1, 2}, {1, 3}, {0, 4, 5}, {2, 3, 4, 5}, {0, 5}};
  const std::vector<Weight> node_weights = {6, 2, 1, 1, 1, 1};
  const Hypergraph hg = Hypergraph::from_arrays(6, 5, pins, {}, node_weights, 2);
  Context ctx = context(0);
  ctx.coarsening.first_snapshot_sweep = 1;
  ctx.coarsening.snapshot_interval = 1;
  DiffusionEmbedding emb;
  emb.init(hg, ctx);
  // The rows are copied because contract overwrites row 0 in place, and the expected values need
  // both old rows.
  const std::vector<f64> ru(emb.row(0).begin(), emb.row(0).end());
  const std::vector<f64> rv(emb.row(1).begin(), emb.row(1).end());
  // With equal rows any mixing share would pass, so the test is meaningful only if they differ.
  ASSERT_NE(ru, rv);
  // The last argument is the partner's weight. The hypergraph itself is not contracted here, so
  // its node weight of 6 stands for the merged total and the share is 2 / 6.
  emb.contract(hg, 0, 1, 2);
  for (u32 c = 0; c < emb.cols(); ++c) {
    EXPECT_NEAR(emb.row(0)[c], ru[c] + (rv[c] - ru[c]) / 3.0, 1e-15);
    EXPECT_EQ(emb.row(1)[c], rv[c]);
  }
  // Ids beyond the rows are ignored.
  emb.contract(hg, 0, 99, 2);
  EXPECT_NEAR(emb.row(0)[0], ru[0] + (rv[0] - ru[0]) / 3.0, 1e-15);
}

TEST(DiffusionEmbedding, RebuildAfterContractionLeavesPartnerRowZero) {
  Hypergraph hg = circuit(200);
  const NetId e = hg.incident_nets(0)[0];
  // Picks a pin of the first net of node 0 that is not node 0 itself, so the contracted pair
  // shares a net.
  const NodeId v = hg.pins(e)[0] == 0 ? hg.pins(e)[1] : hg.pins(e)[0];
  DiffusionEmbedding emb;
  emb.init(hg, context(0));
  const std::vector<f64> ru(emb.row(0).begin(), emb.row(0).end());
  const std::vector<f64> rv(emb.row(v).begin(), emb.row(v).end());
  // The hypergraph is contracted first, so the embedding sees the merged weight. Two nodes of
  // weight 1 give a share of 1 / 2, hence the plain mean below.
  const Memento m = hg.contract(0, v);
  emb.contract(hg, 0, v, m.partner_weight);
  for (u32 c = 0; c < emb.cols(); ++c) EXPECT_DOUBLE_EQ(emb.row(0)[c], (ru[c] + rv[c]) / 2);
  emb.init(hg, context(0));
  EXPECT_EQ(emb.num_rows(), 200u);
  EXPECT_FALSE(all_zero(emb, hg, 0, emb.cols()));
  // Row v is read directly because all_zero walks the enabled nodes only and would skip the
  // contracted partner.
  for (u32 c = 0; c < emb.cols(); ++c) EXPECT_EQ(emb.row(v)[c], 0.0);
}

TEST(DiffusionEmbedding, EmptyHypergraphStaysUnbuilt) {
  const Hypergraph hg = Hypergraph::from_arrays(0, 0, {}, {}, {}, 2);
  DiffusionEmbedding emb;
  emb.init(hg, context(0));
  EXPECT_FALSE(emb.built());
  // The width comes from the options, so it is set even when there is nothing to build.
  EXPECT_EQ(emb.cols(), 12u);
  emb.contract(hg, 0, 1, 1);  // nothing to merge
  EXPECT_EQ(emb.distance2(0, 1), 0.0);
}

TEST(ResistanceView, ColumnScaling) {
  const Hypergraph hg = circuit(300);
  Context ctx = context(4);
  ctx.coarsening.resistance_columns = 4;
  for (i32 noinvlam : {1, 0}) {
    SCOPED_TRACE(noinvlam);
    ctx.coarsening.drop_inverse_lambda_scaling = noinvlam;
    DiffusionEmbedding emb;
    emb.init(hg, ctx);
    // Infinity lets the first column pass the comparison. After that, each variance may not exceed
    // the one before it, apart from rounding.
    f64 previous = INFINITY;
    for (u32 c = 12; c < 16; ++c) {
      const auto [mu, var] = moments(column(emb, hg, c));
      EXPECT_NEAR(mu, 0.0, 1e-9);
      if (noinvlam) {
        EXPECT_NEAR(var, 1.0, 1e-9);
      } else {
        // Variance 1 / lambda, with the energies ascending and below 1.
        EXPECT_GT(var, 1.0);
        EXPECT_LE(var, previous * (1 + 1e-12));
        previous = var;
      }
    }
  }
}

TEST(ResistanceView, SkippedWhenTooSmallOrCappedOnly) {
  struct Case {
    const char* name;
    u32 nodes;
    i32 g, m;
    f64 cap;
    bool filled;
  };
  // With 8 nodes and g = 4, 8 <= 4 + 4 skips the view. A basis of 1 is raised to 4: for g = 2, 4
  // <= 2 + 2 skips it, while for g = 1, 4 > 1 + 2 fills it. In the last case the cap of 1e-12 lies
  // below each energy, so no column is accepted.
  const Case cases[] = {
      {"n <= g + 4", 8, 4, 16, 0.0, false},
      {"basis 1 acts as 4, m <= g + 2", 300, 2, 1, 0.0, false},
      {"basis 1 acts as 4, m > g + 2", 300, 1, 1, 0.0, true},
      {"cap below every energy", 300, 3, 16, 1e-12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<NodeId>> pins;
    // Builds a path in which each net joins neighbouring nodes, 7 nets for 8 nodes. Only the
    // 8-node case uses it.
    for (NodeId v = 0; v + 1 < c.nodes; ++v) pins.push_back({v, v + 1});
    const Hypergraph hg =
        c.nodes == 8 ? Hypergraph::from_arrays(8, 7, pins, {}, {}, 2) : circuit(c.nodes);
    Context ctx = context(0);
    ctx.coarsening.resistance_columns = c.g;
    ctx.coarsening.lanczos_basis_size = c.m;
    ctx.coarsening.resistance_lambda_cap = c.cap;
    DiffusionEmbedding emb;
    emb.init(hg, ctx);
    EXPECT_FALSE(all_zero(emb, hg, 0, 4));
    // A skipped view still reserves its columns from 12 on and leaves them zero, so the width does
    // not reveal whether it ran.
    EXPECT_EQ(all_zero(emb, hg, 12, emb.cols()), !c.filled);
  }
}

TEST(ResistanceView, SubspaceDrawReportsWithoutDebugSwitch) {
  const Hypergraph hg = circuit(300);
  Context ctx = context(2);
  ctx.coarsening.resistance_columns = 2;
  ctx.coarsening.resistance_pool = 5;
  ctx.coarsening.resistance_sampling = 1;
  DiffusionEmbedding emb;
  // Capture covers init alone and must end before the checks, so that err holds just the text
  // written during the build.
  testing::internal::CaptureStderr();
  emb.init(hg, ctx);
  const std::string err = testing::internal::GetCapturedStderr();
  // The products wrap modulo 2^64 in unsigned arithmetic. The expected seed depends on both the
  // partition seed 2 and the current node count.
  const u64 seed0 = 2 + (u64{hg.current_num_nodes()} + 1) * 0x9E3779B97F4A7C15ull;
  const std::string head = "[ritz-subspace] seed=" + std::to_string(seed0 ^ 0xC6BC279692B5CC83ull) +
                           " rank=5 requested=2 output=2 pool_limit=5 lambda_cap=0 lambdas: ";
  EXPECT_NE(err.find(head), std::string::npos) << err;
  EXPECT_NE(err.find("[ritz-subspace-direction] column=0 rq="), std::string::npos);
  EXPECT_NE(err.find("[ritz-subspace-direction] column=1 rq="), std::string::npos);
  // The pool supplies five directions but two are requested, so columns 0 and 1 are reported and
  // there must be no third.
  EXPECT_EQ(err.find("column=2"), std::string::npos);
  for (u32 c = 12; c < 14; ++c) EXPECT_NEAR(moments(column(emb, hg, c)).first, 0.0, 1e-9);
}

}  // namespace
}  // namespace zarvel
