// Bin packing: ignores the nets and balances weight. Nodes, heaviest first, go into the least
// loaded of as many equal bins as the bisection has blocks; the bins are then mapped onto blocks
// (the second level of the two-level packer), and local search reduces the cut afterwards.
#pragma once

#include <span>
#include <vector>

#include "initial_partitioning/base.h"

namespace zarvel::bin_packing {

// Enabled nodes by descending weight; equal weights keep ascending id order.
std::vector<NodeId> nodes_in_descending_weight_order(const Hypergraph& hg);

// First level: the bin of each weight, taken in the given order, into the least loaded bin; every
// bin starts levelled to the largest capacity, plus its entry of `preload` when given (the weight
// already in it). `loads` receives the final bin loads.
std::vector<u32> pack_into_bins(std::span<const Weight> weights, std::span<const Weight> capacities,
                                std::vector<Weight>& loads, std::span<const Weight> preload = {});

// Second level: block of each bin, heaviest bins first onto the least loaded block slot.
std::vector<BlockId> apply_second_level(std::span<const Weight> bin_loads,
                                        std::span<const Weight> max_part_weights,
                                        std::span<const u32> bins_per_block);

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks);

// One run; `order` is computed on the first run and reshuffled within weight classes by later ones.
Result<void> initial_partition(IpBase& base, std::vector<NodeId>& order);

}  // namespace zarvel::bin_packing
