#include "partitioner/recursive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "io/hypergraph_generator.h"
#include "io/hypergraph_io.h"
#include "partitioner/partitioner.h"
#include "partitioner/preset_context.h"

namespace zarvel {
namespace {

using testing_preset::preset_context;

Hypergraph generated(u32 nodes, u64 seed, bool node_weights) {
  auto hg = to_hypergraph(generate_circuit(GeneratorOptions{
                              .num_nodes = nodes, .seed = seed, .node_weights = node_weights}),
                          2);
  EXPECT_TRUE(hg.has_value());
  return std::move(*hg);
}

Context kway_context(i32 k, const std::string& extra = "") {
  Context ctx = preset_context("mode=recursive\n" + extra);
  ctx.partition.k = k;
  return ctx;
}

Weight bound(Weight total, u32 k, f64 epsilon) {
  const auto per = static_cast<Weight>(std::ceil(static_cast<f64>(total) / k));
  return static_cast<Weight>((1.0 + epsilon) * static_cast<f64>(per));
}

// Counted from the pin lists alone: distinct blocks per net.
struct Counted {
  Weight cut = 0;
  Weight km1 = 0;
  std::vector<Weight> weights;
};
Counted brute_force(const Hypergraph& hg, const std::vector<u32>& blocks, u32 k) {
  Counted c;
  c.weights.assign(k, 0);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) c.weights.at(blocks[u]) += hg.node_weight(u);
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    std::set<u32> seen;
    for (NodeId v : hg.pins(e)) seen.insert(blocks[v]);
    if (seen.size() > 1) {
      c.cut += hg.edge_weight(e);
      c.km1 += static_cast<Weight>(seen.size() - 1) * hg.edge_weight(e);
    }
  }
  return c;
}

// A split may fill each side up to its bound; whatever the later splits then do within theirs,
// no final block may exceed (1 + epsilon) ceil(W/k). Walks the worst case down to single blocks,
// each side taking exactly its maximum (the other side the rest).
TEST(SplitTarget, SidesFilledToTheirBoundsStillGiveFeasibleBlocks) {
  struct Case {
    Weight total;
    u32 k;
    f64 epsilon;
  };
  const Case cases[] = {{1000, 3, 0.03},    {999, 3, 0.03},     {12345, 5, 0.03}, {100003, 8, 0.03},
                        {100003, 16, 0.03}, {7919, 7, 0.01},    {50, 50, 0.03},   {61, 12, 0.1},
                        {1 << 20, 13, 0.0}, {1000001, 33, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " into " << c.k << " at " << c.epsilon);
    const Weight final_max = bound(c.total, c.k, c.epsilon);
    std::function<void(Weight, u32)> walk = [&](Weight total, u32 blocks) {
      if (blocks == 1) {
        EXPECT_LE(total, final_max);
        return;
      }
      f64 eps = -1.0;
      const BisectionTarget t = split_target(total, blocks, final_max, eps);
      EXPECT_EQ(t.blocks[0], (blocks + 1) / 2);
      EXPECT_EQ(t.blocks[1], blocks / 2);
      EXPECT_GE(eps, 0.0);
      for (int side = 0; side < 2; ++side) {
        EXPECT_GE(t.max[side], t.perfect[side]);
        // Perfect weights in proportion to the blocks each side will hold.
        EXPECT_NEAR(static_cast<f64>(t.perfect[side]),
                    static_cast<f64>(total) * t.blocks[side] / blocks, 1.0);
        walk(std::min(total, t.max[side]), t.blocks[side]);
      }
    };
    walk(c.total, c.k);
  }
}

TEST(SplitTarget, SlackIsSpreadOverTheSplitsStillToCome) {
  f64 eps = 0.0;
  // 4 blocks of at most 257 from 1000: two splits share a factor 1.028.
  split_target(1000, 4, 257, eps);
  EXPECT_NEAR((1.0 + eps) * (1.0 + eps), 1.028, 1e-12);
  // The last split spends all that is left.
  split_target(500, 2, 257, eps);
  EXPECT_NEAR(eps, 0.028, 1e-12);
  // A side already too heavy gets no slack, and its blocks are still held to the final bound.
  const BisectionTarget over = split_target(800, 3, 257, eps);
  EXPECT_EQ(eps, 0.0);
  EXPECT_EQ(over.max[0], 514);
  EXPECT_EQ(over.max[1], 257);
  // Fixed weight above a side's share of the slack raises its bound, up to what its blocks hold;
  // the other side keeps its own.
  const BisectionTarget fixed = split_target(1000, 4, 257, eps, {510, 0});
  EXPECT_EQ(fixed.max[0], 510);
  EXPECT_EQ(fixed.max[1], 506);
  const BisectionTarget capped = split_target(1000, 4, 257, eps, {0, 600});
  EXPECT_EQ(capped.max[0], 506);
  EXPECT_EQ(capped.max[1], 514);
}

// Rounded up, never zero, never above the runs asked for, exact where runs times the factor
// needs more than 32 bits.
TEST(SplitIpRuns, RunsFollowTheSquareRootOfTheShare) {
  struct Case {
    u32 runs, blocks, k, expected;
  };
  const Case cases[] = {{10, 8, 8, 10},
                        {10, 4, 8, 8},
                        {10, 2, 8, 5},
                        {10, 2, 3, 9},
                        {10, 2, 16, 4},
                        {1, 2, 1000, 1},
                        {3, 5, 5, 3},
                        {7, 3, 3, 7},
                        {4294967295u, 1, 4, 2147483648u},
                        {4294967295u, 4, 4, 4294967295u}};
  for (const Case& c : cases) {
    EXPECT_EQ(split_ip_runs(c.runs, c.blocks, c.k), c.expected)
        << c.runs << " runs, " << c.blocks << " of " << c.k;
  }
}

// 0-1-2 and 3-4 on side 0 and 1; nets: inside side 0, across, a single pin of side 1 with
// another of side 0, inside side 1, and across with two pins on each side.
TEST(ExtractSide, CutNetsDroppedOrSplitByObjective) {
  const std::vector<std::vector<NodeId>> nets = {{0, 1, 2}, {2, 3}, {1, 4}, {3, 4}, {0, 1, 3, 4}};
  const std::vector<Weight> net_weights = {2, 3, 5, 7, 11};
  const std::vector<Weight> node_weights = {1, 2, 3, 4, 5};
  Hypergraph hg = Hypergraph::from_arrays(5, 5, nets, net_weights, node_weights, 2);
  for (NodeId u = 0; u < 5; ++u) hg.set_node_part(u, u < 3 ? 0 : 1);
  const std::vector<NodeId> original = {10, 11, 12, 13, 14};

  struct Case {
    BlockId side;
    bool keep_cut_parts;
    std::vector<NodeId> original;
    std::vector<Weight> node_weights;
    std::vector<std::vector<NodeId>> pins;  // local ids
    std::vector<Weight> net_weights;
  };
  const Case cases[] = {
      {0, false, {10, 11, 12}, {1, 2, 3}, {{0, 1, 2}}, {2}},
      {0, true, {10, 11, 12}, {1, 2, 3}, {{0, 1, 2}, {0, 1}}, {2, 11}},
      {1, false, {13, 14}, {4, 5}, {{0, 1}}, {7}},
      {1, true, {13, 14}, {4, 5}, {{0, 1}, {0, 1}}, {7, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "side " << c.side << " keep " << c.keep_cut_parts);
    const SideHypergraph s = extract_side(hg, original, c.side, c.keep_cut_parts);
    EXPECT_EQ(s.original, c.original);
    ASSERT_EQ(s.hg.initial_num_nodes(), c.node_weights.size());
    for (NodeId u = 0; u < s.hg.initial_num_nodes(); ++u)
      EXPECT_EQ(s.hg.node_weight(u), c.node_weights[u]);
    ASSERT_EQ(s.hg.initial_num_edges(), c.pins.size());
    for (NetId e = 0; e < s.hg.initial_num_edges(); ++e) {
      const auto pins = s.hg.pins(e);
      EXPECT_EQ(std::vector<NodeId>(pins.begin(), pins.end()), c.pins[e]);
      EXPECT_EQ(s.hg.edge_weight(e), c.net_weights[e]);
    }
  }
}

TEST(Recursive, BlocksMeetTheBoundAndMetricsMatchABruteForceCount) {
  struct Case {
    i32 k;
    const char* objective;
    bool node_weights;
  };
  const Case cases[] = {{3, "cut", true},  {3, "km1", true}, {4, "cut", false},
                        {5, "km1", false}, {6, "km1", true}, {8, "cut", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "k=" << c.k << " " << c.objective << " weights " << c.node_weights);
    Hypergraph hg = generated(600, 3, c.node_weights);
    Context ctx = kway_context(c.k, std::string("objective=") + c.objective + "\n");
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->partition.size(), hg.initial_num_nodes());
    const Counted counted = brute_force(hg, r->partition, static_cast<u32>(c.k));
    EXPECT_EQ(r->cut, counted.cut);
    EXPECT_EQ(r->km1, counted.km1);
    EXPECT_GT(r->km1, r->cut);
    const Weight max = bound(hg.total_weight(), static_cast<u32>(c.k), ctx.partition.epsilon);
    const Weight heaviest = *std::max_element(counted.weights.begin(), counted.weights.end());
    EXPECT_LE(heaviest, max);
    const Weight per = ctx.partition.perfect_part_weights.at(0);
    EXPECT_DOUBLE_EQ(r->imbalance, static_cast<f64>(heaviest) / static_cast<f64>(per) - 1.0);
    for (Weight w : counted.weights) EXPECT_GT(w, 0);
  }
}

// With odd weights the total does not divide by 3 and a block cannot hit the perfect weight.
TEST(Recursive, ThreeBlocksOfOddWeightsMeetTheBound) {
  std::vector<std::vector<NodeId>> nets;
  std::vector<Weight> node_weights;
  for (NodeId u = 0; u < 31; ++u) {
    node_weights.push_back(2 * (u % 5) + 1);
    nets.push_back({u, (u + 1) % 31});
    nets.push_back({u, (u + 7) % 31, (u + 13) % 31});
  }
  Hypergraph hg =
      Hypergraph::from_arrays(31, static_cast<u32>(nets.size()), nets, {}, node_weights, 2);
  ASSERT_NE(hg.total_weight() % 3, 0);
  for (f64 eps : {0.03, 0.1}) {
    Context ctx = kway_context(3, "epsilon=" + std::to_string(eps) + "\n");
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    const Counted counted = brute_force(hg, r->partition, 3);
    for (Weight w : counted.weights) EXPECT_LE(w, bound(hg.total_weight(), 3, eps)) << eps;
  }
}

TEST(Recursive, AsManyBlocksAsNodesGivesEveryNodeItsOwnBlock) {
  for (u32 n : {3u, 7u, 16u}) {
    std::vector<std::vector<NodeId>> nets;
    for (NodeId u = 0; u + 1 < n; ++u) nets.push_back({u, u + 1});
    Hypergraph hg = Hypergraph::from_arrays(n, n - 1, nets, {}, {}, 2);
    Context ctx = kway_context(static_cast<i32>(n));
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::vector<u32> sorted = r->partition;
    std::sort(sorted.begin(), sorted.end());
    for (u32 b = 0; b < n; ++b) EXPECT_EQ(sorted[b], b) << n;
    EXPECT_EQ(r->cut, n - 1);
    EXPECT_EQ(r->km1, n - 1);
    EXPECT_DOUBLE_EQ(r->imbalance, 0.0);
  }
}

TEST(Recursive, MoreBlocksThanNodesIsAnError) {
  Hypergraph hg = Hypergraph::from_arrays(3, 1, {{0, 1, 2}}, {}, {}, 2);
  Context ctx = kway_context(4);
  auto r = partition(hg, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "k=4 blocks are more than the 3 hypernodes of the hypergraph; k may be at most the "
            "number of hypernodes");
}

// Without nets nothing is cut and only the weights decide.
TEST(Recursive, NodesWithoutNetsAreSpreadByWeight) {
  const std::vector<Weight> node_weights = {9, 1, 4, 4, 3, 3, 2, 2, 2, 1};
  Hypergraph hg = Hypergraph::from_arrays(10, 0, {}, {}, node_weights, 2);
  Context ctx = kway_context(3, "epsilon=0.1\n");
  auto r = partition(hg, ctx);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->cut, 0);
  const Counted counted = brute_force(hg, r->partition, 3);
  for (Weight w : counted.weights) EXPECT_LE(w, bound(31, 3, 0.1));
}

// 600 unit nodes. Spread: every tenth node, the blocks in turn. Two full: blocks 0 and 1 get
// 153 fixed nodes each against a bound of 154 at k = 4, so the first split must give its first
// side 306 although its share of the slack alone allows 303.
TEST(Recursive, FixedNodesEndInTheirBlocks) {
  struct Case {
    const char* name;
    i32 k;
    std::function<BlockId(NodeId)> fixed_to;
  };
  const auto spread = [](i32 k) {
    return [k](NodeId u) { return u % 10 == 0 ? static_cast<BlockId>((u / 10) % k) : kUnassigned; };
  };
  const Case cases[] = {
      {"spread", 3, spread(3)},
      {"spread", 4, spread(4)},
      {"spread", 7, spread(7)},
      {"two full", 4,
       [](NodeId u) { return u < 306 ? static_cast<BlockId>(u / 153) : kUnassigned; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " k=" << c.k);
    Hypergraph hg = generated(600, 5, false);
    std::vector<BlockId> fixed(hg.initial_num_nodes());
    for (NodeId u = 0; u < fixed.size(); ++u) fixed[u] = c.fixed_to(u);
    hg.set_fixed_blocks(fixed);
    Context ctx = kway_context(c.k);
    auto r = partition(hg, ctx);
    ASSERT_TRUE(r.has_value()) << r.error();
    for (NodeId u = 0; u < fixed.size(); ++u) {
      if (fixed[u] != kUnassigned) {
        EXPECT_EQ(r->partition[u], static_cast<u32>(fixed[u])) << u;
      }
    }
    const Counted counted = brute_force(hg, r->partition, static_cast<u32>(c.k));
    for (Weight w : counted.weights)
      EXPECT_LE(w, bound(hg.total_weight(), static_cast<u32>(c.k), ctx.partition.epsilon));
  }
}

// Whether a block can hold its fixed nodes is known before any split.
TEST(Recursive, FixedNodesAboveTheirBlocksBoundAreAnError) {
  Hypergraph hg = generated(600, 5, false);
  std::vector<BlockId> fixed(hg.initial_num_nodes(), kUnassigned);
  for (NodeId u = 0; u < 155; ++u) fixed[u] = 2;
  hg.set_fixed_blocks(fixed);
  Context ctx = kway_context(4);
  auto r = partition(hg, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "the nodes fixed to block 2 weigh 155, above the balance bound 154 of the block");
}

TEST(Recursive, SameSeedSameBlocks) {
  for (i32 seed : {0, 9}) {
    Hypergraph a = generated(500, 11, true);
    Hypergraph b = generated(500, 11, true);
    Context ca = kway_context(5, "seed=" + std::to_string(seed) + "\n");
    Context cb = kway_context(5, "seed=" + std::to_string(seed) + "\n");
    auto ra = partition(a, ca);
    auto rb = partition(b, cb);
    ASSERT_TRUE(ra.has_value() && rb.has_value());
    EXPECT_EQ(ra->partition, rb->partition) << seed;
  }
}

}  // namespace
}  // namespace zarvel
