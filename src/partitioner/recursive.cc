#include "partitioner/recursive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "partitioner/partitioner.h"
#include "util/parse.h"
#include "util/rng.h"

namespace zarvel {

namespace {

constexpr u64 kSplitSeedSalt = 0x3C6EF372FE94F82Bull;
// A side far lighter than its share would get a slack in the thousands; that much room only
// loosens the initial partitioners' bounds without helping anyone.
constexpr f64 kMaxSplitEpsilon = 1000.0;

// Splits of `blocks` blocks still to come on the deepest path, ceil(log2 blocks).
u32 levels(u32 blocks) { return static_cast<u32>(std::bit_width(blocks - 1)); }

Weight saturating_mul(Weight a, u32 b) {
  if (b != 0 && a > std::numeric_limits<Weight>::max() / b)
    return std::numeric_limits<Weight>::max();
  return a * b;
}

// Each sub-problem is named by its first block and block count, so its seed does not depend on
// the order in which the others run.
i32 split_seed(i32 run_seed, u32 first_block, u32 blocks) {
  SplitMix64 rng(static_cast<u64>(static_cast<u32>(run_seed)) ^ kSplitSeedSalt ^
                 (u64{first_block} << 32 | blocks));
  return static_cast<i32>(rng.next() >> 33);
}

// Without nets every split cuts nothing and only the balance matters: heaviest node first (ties
// by id), each to the side with more room below its bound (ties: side 0).
// Fixed nodes go first, to their sides.
void split_by_weight(Hypergraph& hg, const BisectionTarget& target) {
  std::vector<NodeId> order(hg.initial_num_nodes());
  std::iota(order.begin(), order.end(), NodeId{0});
  std::stable_sort(order.begin(), order.end(), [&](NodeId a, NodeId b) {
    if (hg.is_fixed(a) != hg.is_fixed(b)) return hg.is_fixed(a);
    return hg.node_weight(a) > hg.node_weight(b);
  });
  std::array<Weight, 2> weight{0, 0};
  for (NodeId u : order) {
    BlockId side = target.max[1] - weight[1] > target.max[0] - weight[0] ? 1 : 0;
    if (hg.is_fixed(u)) side = hg.fixed_block(u);
    weight[side] += hg.node_weight(u);
    hg.set_node_part(u, side);
  }
}

class Recursion {
 public:
  Recursion(const Context& ctx, Weight final_max, std::vector<u32>& blocks,
            std::span<const BlockId> fixed)
      : ctx_(ctx), final_max_(final_max), blocks_(blocks), fixed_(fixed) {}

  // Blocks [first, first + count) for the nodes of `hg`. An `owned` hypergraph is released
  // before the sides are worked on, so that only one path of the recursion is alive at once.
  Result<void> run(Hypergraph& hg, std::vector<NodeId> original, u32 first, u32 count, bool owned) {
    if (count == 1) {
      for (NodeId u : original) blocks_[u] = first;
      return {};
    }
    const u32 first_side_blocks = (count + 1) / 2;
    std::array<Weight, 2> fixed_weight{0, 0};
    if (!fixed_.empty()) {
      // A node fixed to block b goes to the side whose blocks include b.
      std::vector<BlockId> sides(original.size(), kUnassigned);
      for (NodeId u = 0; u < original.size(); ++u) {
        const BlockId b = fixed_[original[u]];
        if (b == kUnassigned) continue;
        const u32 side = static_cast<u32>(b) < first + first_side_blocks ? 0 : 1;
        sides[u] = static_cast<BlockId>(side);
        fixed_weight[side] += hg.node_weight(u);
      }
      hg.set_fixed_blocks(sides);
    }
    f64 epsilon = 0.0;
    const BisectionTarget target =
        split_target(hg.total_weight(), count, final_max_, epsilon, fixed_weight);
    if (hg.current_num_edges() == 0) {
      split_by_weight(hg, target);
    } else {
      Context sub = ctx_.clone();
      sub.partition.k = 2;
      sub.partition.epsilon = epsilon;
      // Both objectives agree on two blocks; km1 is served by what the sides keep of cut nets.
      sub.partition.objective = Objective::cut;
      sub.partition.seed = split_seed(ctx_.partition.seed, first, count);
      sub.partition.bisection_target = target;
      sub.initial_partitioning.runs =
          split_ip_runs(ctx_.initial_partitioning.runs, count, static_cast<u32>(ctx_.partition.k));
      if (auto done = bisect(hg, sub); !done) return done;
    }
    const bool keep_cut_parts = ctx_.partition.objective == Objective::km1;
    SideHypergraph side0 = extract_side(hg, original, 0, keep_cut_parts);
    SideHypergraph side1 = extract_side(hg, original, 1, keep_cut_parts);
    if (owned) {
      hg = Hypergraph();
      std::vector<NodeId>().swap(original);
    }
    if (auto done = run(side0.hg, std::move(side0.original), first, target.blocks[0], true); !done)
      return done;
    side0.hg = Hypergraph();
    return run(side1.hg, std::move(side1.original), first + target.blocks[0], target.blocks[1],
               true);
  }

 private:
  const Context& ctx_;
  Weight final_max_;
  std::vector<u32>& blocks_;
  std::span<const BlockId> fixed_;  // per input node; empty without fixed nodes
};

}  // namespace

BisectionTarget split_target(Weight total, u32 blocks, Weight final_max, f64& epsilon,
                             std::array<Weight, 2> fixed) {
  ZARVEL_CHECK(blocks >= 2, "split_target: {} blocks cannot be split", blocks);
  const f64 w = static_cast<f64>(total);
  epsilon = 0.0;
  if (total > 0) {
    const f64 room = static_cast<f64>(blocks) * static_cast<f64>(final_max) / w;
    epsilon = std::pow(room, 1.0 / static_cast<f64>(levels(blocks))) - 1.0;
  }
  // Below 0 an earlier split already overfilled this side; the bounds below then still hold
  // every final block to its limit.
  epsilon = std::clamp(epsilon, 0.0, kMaxSplitEpsilon);
  BisectionTarget target;
  target.blocks = {(blocks + 1) / 2, blocks / 2};
  for (std::size_t i = 0; i < 2; ++i) {
    const f64 share = static_cast<f64>(target.blocks[i]) / static_cast<f64>(blocks);
    target.perfect[i] = saturating_i64(std::ceil(w * share));
    // Fixed nodes may force a side above its share of the slack; that is feasible as long as
    // its blocks can hold them, and the later splits then spend less.
    const Weight adaptive =
        std::max(saturating_i64((1.0 + epsilon) * static_cast<f64>(target.perfect[i])), fixed[i]);
    target.max[i] = std::min(adaptive, saturating_mul(final_max, target.blocks[i]));
  }
  return target;
}

u32 split_ip_runs(u32 runs, u32 blocks, u32 k) {
  ZARVEL_CHECK(blocks >= 1 && blocks <= k, "split_ip_runs: {} of {} blocks", blocks, k);
  const f64 share = static_cast<f64>(blocks) / static_cast<f64>(k);
  const f64 scaled = std::ceil(static_cast<f64>(runs) * std::sqrt(share));
  return static_cast<u32>(std::clamp(scaled, 1.0, static_cast<f64>(runs)));
}

SideHypergraph extract_side(const Hypergraph& hg, std::span<const NodeId> original, BlockId side,
                            bool keep_cut_parts) {
  SideHypergraph out;
  const u32 n = hg.initial_num_nodes();
  std::vector<NodeId> local(n, kInvalidId);
  std::vector<Weight> node_weights;
  for (NodeId u = 0; u < n; ++u) {
    if (!hg.node_enabled(u) || hg.part_id(u) != side) continue;
    local[u] = static_cast<NodeId>(out.original.size());
    out.original.push_back(original[u]);
    node_weights.push_back(hg.node_weight(u));
  }
  std::vector<u32> offsets{0};
  std::vector<NodeId> pins;
  std::vector<Weight> net_weights;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    const std::size_t start = pins.size();
    const std::span<const NodeId> net = hg.pins(e);
    for (NodeId v : net) {
      if (hg.pin_part(v) == side) pins.push_back(local[v]);
    }
    const std::size_t inside = pins.size() - start;
    if (inside < 2 || (!keep_cut_parts && inside != net.size())) {
      pins.resize(start);
      continue;
    }
    offsets.push_back(static_cast<u32>(pins.size()));
    net_weights.push_back(hg.edge_weight(e));
  }
  out.hg = Hypergraph::from_flat(static_cast<u32>(out.original.size()), std::move(offsets),
                                 std::move(pins), net_weights, node_weights, 2);
  return out;
}

Result<std::vector<u32>> partition_recursive(Hypergraph& hg, Context& ctx) {
  const auto k = static_cast<u32>(ctx.partition.k);
  ctx.setup_part_weights(hg.total_weight());
  const Weight final_max = ctx.partition.max_part_weights.at(0);
  std::vector<u32> blocks(hg.initial_num_nodes(), 0);
  std::vector<NodeId> identity(hg.initial_num_nodes());
  std::iota(identity.begin(), identity.end(), NodeId{0});
  std::vector<BlockId> fixed;
  for (NodeId u = 0; u < hg.initial_num_nodes() && hg.has_fixed_nodes(); ++u)
    fixed.push_back(hg.fixed_block(u));
  Recursion recursion(ctx, final_max, blocks, fixed);
  auto done = recursion.run(hg, std::move(identity), 0, k, false);
  // The first split put the sides in place of the fixed blocks.
  if (!fixed.empty()) hg.set_fixed_blocks(fixed);
  if (!done) return error(done.error());
  return blocks;
}

}  // namespace zarvel
