// Shared machinery of the initial partitioners: the per-invocation state `IpBase` (seeded
// generator, shuffled node list, bounds), the repeated runs that keep the best partition by the
// quality/balance acceptance rule, and the local-search polish that ends every run. The refiner
// and the nested multilevel cycle live above this layer, so callers hand them in as hooks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "ds/stamped_set.h"
#include "refinement/refiner.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

// Pool results a caller carries further than the coarsest level, because the coarsest cut tells
// the final one only roughly: at most `wanted`, the pool's choice first, then the other feasible
// results of its entries by cut, all distinct. One block per node id (kUnassigned if disabled).
struct IpCandidates {
  u32 wanted = 1;
  std::vector<std::vector<BlockId>> partitions;
};

// What the runs of initial partitioning hand on to the next run: the refiner that polished the
// last one, whose buffers the next one takes over instead of allocating its own.
struct IpShared {
  std::unique_ptr<Refiner> refiner;
  // The hypergraph it was initialized on. Runs change partitions only, so while this lives, the
  // same address means the same nets, pins and weights.
  const Hypergraph* hypergraph = nullptr;
};

// What initial partitioning needs from the multilevel layer above it.
struct IpHooks {
  // Builds the refiner that polishes every run ("r-type" of the context it is given).
  std::function<Result<std::unique_ptr<Refiner>>(const Context&)> create_refiner;
  // Nested multilevel bisection of the coarsest hypergraph; empty while that path is not wired.
  std::function<Result<void>(Hypergraph&, const Context&)> partition_multilevel;
  // Filled by the pool when set; nested runs get hooks without it.
  IpCandidates* candidates = nullptr;
  // Set by the pool so that all of its entries share one; each invocation has its own otherwise.
  IpShared* shared = nullptr;
};

// Generator salts: each algorithm draws from its own stream, independent of which ran before.
namespace ip_salt {
inline constexpr u64 kBinPacking = 1;
inline constexpr u64 kBfs = 2;
inline constexpr u64 kRandom = 3;
inline constexpr u64 kGreedyRound = 4;  // + variant index, + 3 for the max-net gain
inline constexpr u64 kLp = 10;
}  // namespace ip_salt

// Objective value of the partition held by the hypergraph: km1 recounted from the pins, or the cut
// from the pin counts the hypergraph keeps (one read per net; a stale net is recounted).
Weight ip_quality(const Hypergraph& hg, Objective objective);

// Whether a new result (quality q, imbalance i) replaces the best one (Q, I). Feasible means an
// imbalance of at most epsilon; exact ties keep the earlier result.
bool accept_result(Weight q, double i, Weight best_q, double best_i, double epsilon);

// State of one algorithm invocation (all of its runs).
struct IpBase {
  IpBase(Hypergraph& hg, const Context& ctx, u64 salt, const IpHooks& hooks);
  IpBase(const IpBase&) = delete;  // shared_ may point into this object
  IpBase& operator=(const IpBase&) = delete;

  // Unassigns every node, then puts the enabled ones into `unassigned_part` (unless -1), the
  // fixed ones into their blocks, and reshuffles the node list.
  void reset_partitioning();
  // A node still in `unassigned_part`, taken from the front of the active prefix of the list.
  std::optional<NodeId> get_unassigned_node();
  // Moves u into b unless u is fixed, or that overloads b, is no move, or would empty u's
  // current block.
  bool assign_hypernode_to_partition(NodeId u, BlockId b);
  // Calls `one_run` "i-runs" times and leaves the best partition in the hypergraph.
  Result<void> multiple_runs(const std::function<Result<void>()>& one_run);
  // Local search on the border nodes of the current partition.
  Result<void> perform_fm_refinement();

  Hypergraph& hg;
  const Context& ctx;
  const IpHooks& hooks;
  std::vector<NodeId> unassigned_nodes;  // enabled free node ids, shuffled
  u32 unassigned_count = 0;              // length of the still-active prefix
  std::vector<Weight> max_block_weights;
  Weight max_node_weight = 0;
  SplitMix64 generator;
  BlockId unassigned_part = 1;
  // The start-node search's marks, kept across the runs instead of allocated by each.
  StampedSet start_node_marks;
  StampedSet start_net_marks;

 private:
  std::vector<NodeId> border_nodes_;  // reused by every refinement pass
  IpShared own_shared_;
  IpShared* shared_;
  // The cut the polish of the current run ended with: the local search keeps it up to date, so
  // the run's quality needs no second sweep over the pins.
  std::optional<Weight> polished_cut_;
};

}  // namespace zarvel
