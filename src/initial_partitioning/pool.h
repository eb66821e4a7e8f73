// Entry of initial partitioning: the derived context in which it runs, the choice between a
// nested multilevel run and a direct algorithm, and the pool that runs every enabled algorithm
// and keeps the best partition by quality and balance.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "initial_partitioning/base.h"

namespace zarvel {

namespace initial_partitioning {

// Bisects the (coarsest) hypergraph; on success every enabled node carries its block.
Result<void> partition(Hypergraph& hg, const Context& ctx, const IpHooks& hooks);

// The context initial partitioning runs in: its own block weights, coarsening and refinement
// settings, and "direct"/"flat" so that a nested multilevel run bisects its coarsest level.
Result<Context> create_context(const Hypergraph& hg, const Context& ctx);

// One algorithm of the flat path (also the pool's entries); leaves its best run in the hypergraph.
Result<void> run_algorithm(InitialPartitionerAlgorithm algorithm, Hypergraph& hg,
                           const Context& ctx, const IpHooks& hooks);

}  // namespace initial_partitioning

namespace pool {

// Pool entries in execution order; entry i is gated by bit 12 - i of the pool mask.
inline constexpr std::array<InitialPartitionerAlgorithm, 13> kEntries = {
    InitialPartitionerAlgorithm::bin_packing,
    InitialPartitionerAlgorithm::greedy_global,
    InitialPartitionerAlgorithm::greedy_round,
    InitialPartitionerAlgorithm::greedy_sequential,
    InitialPartitionerAlgorithm::greedy_global_maxpin,
    InitialPartitionerAlgorithm::greedy_round_maxpin,
    InitialPartitionerAlgorithm::greedy_sequential_maxpin,
    InitialPartitionerAlgorithm::greedy_global_maxnet,
    InitialPartitionerAlgorithm::greedy_round_maxnet,
    InitialPartitionerAlgorithm::greedy_sequential_maxnet,
    InitialPartitionerAlgorithm::lp,
    InitialPartitionerAlgorithm::bfs,
    InitialPartitionerAlgorithm::random,
};

// Whether pool entry `position` runs under `mask` (max-pin entries never run).
bool entry_enabled(u32 mask, std::size_t position);

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks);

// Nodes heavier than the slack of a block: local search cannot move one of them without
// overloading the other block beyond what it can give back within its fruitless-move limit, so
// the blocks initial partitioning puts them in hold through every later level. The pool's
// algorithms grow blocks around structure and draw these blocks from few patterns; each
// placement below is a start the pool then also runs from.
struct HeavyPlacements {
  std::vector<NodeId> nodes;     // the placed nodes, heaviest first (ties: lower id)
  std::vector<u64> assignments;  // bit i: the block of nodes[i]
};

// The bisection placements of the heaviest free nodes above the slack (the smallest gap between
// a block's bound and its perfect weight) that leave both blocks within their bounds, counting
// the weight of fixed nodes. Only as many nodes as give at most `budget` placements; with no
// fixed node and equal bounds, the heaviest stays in block 0 (the mirror image cuts the same).
// Empty when fewer than two placements are left to choose between.
HeavyPlacements heavy_placements(const Hypergraph& hg, std::span<const Weight> max_weights,
                                 std::span<const Weight> perfect_weights, u64 budget);

}  // namespace pool

}  // namespace zarvel
