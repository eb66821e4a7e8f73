// Two-level bin packing by weight; see bin_packing.h.
#include "initial_partitioning/bin_packing.h"

#include <algorithm>
#include <numeric>

#include "util/parse.h"

namespace zarvel::bin_packing {

std::vector<NodeId> nodes_in_descending_weight_order(const Hypergraph& hg) {
  std::vector<NodeId> order = hg.nodes();
  // The stable sort keeps nodes of equal weight in the order the hypergraph lists them, so the
  // result is reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](NodeId a, NodeId b) { return hg.node_weight(a) > hg.node_weight(b); });
  return order;
}

std::vector<u32> pack_into_bins(std::span<const Weight> weights, std::span<const Weight> capacities,
                                std::vector<Weight>& loads, std::span<const Weight> preload) {
  ZARVEL_CHECK(!capacities.empty(), "at least one bin per bisection");
  const Weight largest = *std::max_element(capacities.begin(), capacities.end());
  loads.resize(capacities.size());
  for (std::size_t i = 0; i < capacities.size(); ++i) {
    // Starting a smaller bin with its shortfall lets a plain comparison of loads find the bin with
    // the most room. Capacities {100, 80} give loads {0, 20}; a weight of 30 goes to bin 0, then a
    // weight of 10 to bin 1. Capacity steers the choice but refuses nothing, and the returned
    // loads include these offsets.
    loads[i] = largest - capacities[i] + (i < preload.size() ? preload[i] : 0);
  }
  std::vector<u32> bin_of(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) {
    u32 best = kInvalidId;
    // The first level never locks a bin, so every bin is a candidate.
    for (u32 bin = 0; bin < loads.size(); ++bin) {
      if (best == kInvalidId || loads[bin] < loads[best]) best = bin;
    }
    ZARVEL_CHECK(best != kInvalidId, "all available bins are locked");
    loads[best] += weights[i];
    bin_of[i] = best;
  }
  return bin_of;
}

// Bins are dealt heaviest first to the least loaded open block, and a block closes once it has its
// number of bins. With equal bounds, `bins_per_block` {2, 1} and loads 50, 40, 30, block 0 takes
// 50, block 1 takes 40 and closes, and block 0 gets 30. Blocks beyond the end of `bins_per_block`
// never close; if all close early, the check below fails.
std::vector<BlockId> apply_second_level(std::span<const Weight> bin_loads,
                                        std::span<const Weight> max_part_weights,
                                        std::span<const u32> bins_per_block) {
  ZARVEL_CHECK(!max_part_weights.empty(), "at least one block");
  const Weight largest = *std::max_element(max_part_weights.begin(), max_part_weights.end());
  const std::size_t k = max_part_weights.size();
  std::vector<Weight> load(k);
  for (std::size_t b = 0; b < k; ++b) load[b] = largest - max_part_weights[b];
  std::vector<u8> locked(k, 0);
  std::vector<u32> received(k, 0);

  std::vector<u32> bins(bin_loads.size());
  std::iota(bins.begin(), bins.end(), 0u);
  std::stable_sort(bins.begin(), bins.end(),
                   [&](u32 a, u32 b) { return bin_loads[a] > bin_loads[b]; });
  std::vector<BlockId> block_of(bin_loads.size(), kUnassigned);
  for (u32 bin : bins) {
    u32 best = kInvalidId;
    for (u32 b = 0; b < k; ++b) {
      if (locked[b]) continue;
      if (best == kInvalidId || load[b] < load[best]) best = b;
    }
    ZARVEL_CHECK(best != kInvalidId, "all available bins are locked");
    load[best] += bin_loads[bin];
    block_of[bin] = static_cast<BlockId>(best);
    ++received[best];
    if (best < bins_per_block.size() && received[best] >= bins_per_block[best]) locked[best] = 1;
  }
  return block_of;
}

Result<void> initial_partition(IpBase& base, std::vector<NodeId>& order) {
  Hypergraph& hg = base.hg;
  const Context& ctx = base.ctx;
  const BlockId saved_unassigned = base.unassigned_part;
  // Nodes must start in no block at all here: then every block can accept them, and the rule
  // against emptying a block does not hold any of them back.
  base.unassigned_part = kUnassigned;
  base.reset_partitioning();
  if (order.empty()) {
    order = nodes_in_descending_weight_order(hg);
    // The fixed nodes are in their blocks already and are never moved.
    std::erase_if(order, [&](NodeId u) { return hg.is_fixed(u); });
  }

  // Nodes of equal weight are interchangeable for the packing; shuffling each weight class gives
  // the runs different partitions. The lightest class keeps its order.
  std::size_t run_start = 0;
  // For weights 9, 9, 7, 5, 5 the class of 9s is shuffled at i = 2, the single 7 is passed over at
  // i = 3, and the 5s are never closed by a lighter node.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (hg.node_weight(order[i]) == hg.node_weight(order[run_start])) continue;
    if (i - run_start >= 2) base.generator.shuffle_range(order, run_start, i);
    run_start = i;
  }

  const i64 low = ctx.partition.block_range_low;
  const i64 high = ctx.partition.block_range_high;
  // The range includes both ends, so [0, 3] means four bins.
  const i64 num_bins = high - low + 1;
  if (num_bins < 2) {
    return error(fmt::format("invalid bisection range for bin packing ([{}, {}])", low, high));
  }
  // The share is cut to a whole number before the slack is applied: a total of 10 over 4 bins
  // gives 2, not 2.5. All bins get the same capacity, so none starts with an offset in
  // pack_into_bins.
  const double per_bin = static_cast<double>(
      static_cast<i64>(static_cast<double>(hg.total_weight()) / static_cast<double>(num_bins)));
  const Weight capacity = saturating_i64((1.0 + ctx.partition.epsilon) * per_bin);
  const std::vector<Weight> capacities(static_cast<std::size_t>(num_bins), capacity);

  std::vector<Weight> weights(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) weights[i] = hg.node_weight(order[i]);
  const u32 k = ctx.initial_partitioning.k;
  std::vector<Weight> bin_loads;
  std::vector<BlockId> block_of;
  // With fixed nodes the bins are dealt to the blocks up front, as many to a block as it stands
  // for, and start loaded with an even share of the weight fixed to it: the free nodes then even
  // out the blocks rather than the bins, on top of which the fixed weight would come.
  std::vector<BlockId> owner;
  if (hg.has_fixed_nodes()) {
    const auto& multiplicities = ctx.initial_partitioning.block_multiplicities;
    if (static_cast<u32>(num_bins) == k) {
      for (u32 b = 0; b < k; ++b) owner.push_back(static_cast<BlockId>(b));
    } else if (multiplicities.size() == k &&
               std::accumulate(multiplicities.begin(), multiplicities.end(), i64{0}) == num_bins) {
      // Three bins with multiplicities {2, 1} give the owners {0, 0, 1}. If neither case applies,
      // `owner` stays empty and the two-level packing is used.
      for (u32 b = 0; b < k; ++b)
        owner.insert(owner.end(), multiplicities[b], static_cast<BlockId>(b));
    }
  }
  if (!owner.empty()) {
    std::vector<Weight> fixed(k, 0);
    for (NodeId u : hg.nodes()) {
      const auto b = static_cast<u32>(hg.fixed_block(u));
      if (hg.is_fixed(u) && b < k) fixed[b] += hg.node_weight(u);
    }
    std::vector<Weight> bins_of(k, 0);
    for (BlockId b : owner) ++bins_of[static_cast<u32>(b)];
    std::vector<Weight> preload(owner.size());
    std::vector<Weight> dealt(k, 0);
    for (std::size_t bin = 0; bin < owner.size(); ++bin) {
      const auto b = static_cast<u32>(owner[bin]);
      // The remainder goes to the block's first bins, one unit each, so the shares add up exactly:
      // 7 over 3 bins is 3, 2, 2. The divisor is at least 1 because a block appears in `owner`
      // only if it has a bin.
      preload[bin] = fixed[b] / bins_of[b] + (dealt[b] < fixed[b] % bins_of[b] ? 1 : 0);
      ++dealt[b];
    }
    const auto bin_of = pack_into_bins(weights, capacities, bin_loads, preload);
    block_of.resize(bin_of.size());
    // The bins already belong to blocks, so the second level is skipped.
    for (std::size_t i = 0; i < bin_of.size(); ++i) block_of[i] = owner[bin_of[i]];
  } else {
    const auto bin_of = pack_into_bins(weights, capacities, bin_loads);
    const auto second =
        apply_second_level(bin_loads, base.ctx.initial_partitioning.max_part_weights,
                           ctx.initial_partitioning.block_multiplicities);
    block_of.resize(bin_of.size());
    for (std::size_t i = 0; i < bin_of.size(); ++i) block_of[i] = second[bin_of[i]];
  }

  for (std::size_t i = 0; i < order.size(); ++i) {
    const NodeId u = order[i];
    const BlockId first = block_of[i];
    bool placed = false;
    // The packing may pick a block that the bounds refuse, so the others are tried in turn: with k
    // = 3 and first = 2 the order is 2, 0, 1.
    for (u32 step = 0; step < k && !placed; ++step) {
      placed = base.assign_hypernode_to_partition(
          u, static_cast<BlockId>((static_cast<u32>(first) + step) % k));
    }
    // If every block refuses, the node goes to its packed block despite the bound, so that none is
    // left unassigned.
    if (!placed) hg.set_node_part(u, first);
  }

  base.unassigned_part = saved_unassigned;
  return base.perform_fm_refinement();
}

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  IpBase base(hg, ctx, ip_salt::kBinPacking, hooks);
  // Sorted by the first run and kept for the later ones, which only reshuffle within the weight
  // classes.
  std::vector<NodeId> order;
  return base.multiple_runs([&] { return initial_partition(base, order); });
}

}  // namespace zarvel::bin_packing
