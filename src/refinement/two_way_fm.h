// Two-way FM local search: a pass repeatedly moves the highest-gain node to the other block, even
// at a loss, remembers the best partition seen and finally undoes every move after it. Each node
// moves at most once per pass. Gains come from a cache that survives between passes and across
// uncontractions; after a move only the nets of the moved node are visited, and per-net states of
// the pass (free, moved into one block, locked) limit which pins can change gain at all.
#pragma once

#include <span>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "ds/stamped_set.h"
#include "metrics.h"
#include "refinement/bucket_queue.h"
#include "refinement/gain_cache.h"
#include "refinement/refiner.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

class TwoWayFmRefiner final : public Refiner {
 public:
  // Reads the seed, the stopping rule and its parameters, and whether FM_CACHE_ORACLE is set. The
  // context must outlive the refiner; its block weight limits are read on every pass.
  static TwoWayFmRefiner with_salt(const Context& context, u64 salt);

  void initialize(Hypergraph& hg) override;
  void after_uncontract(Hypergraph& hg, NodeId representative, NodeId partner) override;
  bool refine(Hypergraph& hg, std::span<const NodeId> nodes,
              std::span<const Weight> max_block_weights, Metrics& metrics) override;

  // Queues a border node that is neither queued nor moved in this pass.
  void activate(const Hypergraph& hg, NodeId v, std::span<const Weight> max_block_weights);

  // Rebuilds the cached gains of the pins of all nets of `moved`, which were moved by someone else.
  void repair_after_external_moves(const Hypergraph& hg, std::span<const NodeId> moved);

  // With the oracle on: every cached gain must equal a fresh one.
  void check_cache(const Hypergraph& hg) const;

  bool cache_enabled() const { return cache_enabled_; }
  const GainCache& gain_cache() const { return gain_cache_; }
  // Nodes moved by the last pass in move order, including the ones rolled back.
  std::span<const NodeId> moves() const { return moves_; }

 private:
  TwoWayFmRefiner(const Context& context, u64 salt);

  bool is_active(NodeId u) const { return node_state_[u] == active_stamp_; }
  bool is_moved(NodeId u) const { return node_state_[u] == moved_stamp_; }
  bool stopping_rule_allows_move(double log_nodes, u32 fruitless) const;
  void record_gain(i64 gain);

  void update_pin(const Hypergraph& hg, NodeId u, i64 delta);
  void perform_non_zero_full_update(const Hypergraph& hg, NodeId u, i64 delta, u32& active_count);
  void delta_update_impl(const Hypergraph& hg, BlockId from, BlockId to, NetId e,
                         bool update_queue);
  void full_update(const Hypergraph& hg, BlockId from, BlockId to, NetId e);
  void update_neighbours(const Hypergraph& hg, NodeId v, BlockId from, BlockId to);
  void collect_interior_nodes(const Hypergraph& hg, NodeId v, BlockId from, BlockId to);
  void read_block_weights(const Hypergraph& hg);

  const Context* context_;
  KWayPq2 pq_;
  std::vector<NodeId> moves_;
  // node_state_[u] == active_stamp_: queued; == moved_stamp_: moved in this pass; else idle.
  std::vector<u32> node_state_;
  u32 active_stamp_ = 2;
  u32 moved_stamp_ = 3;
  // Per net in this pass: kFree, the block all moved pins went to, or kLocked (both blocks).
  FastResetArray net_state_;
  // Net whose pins were all the moved node, active or newly touched at its last full update.
  StampedSet fully_active_nets_;
  // Idle nodes reached by the gain updates of the current move, activated after it.
  std::vector<NodeId> touched_nodes_;
  StampedSet node_touched_;
  std::vector<NodeId> interior_nodes_;
  std::vector<NodeId> scratch_nodes_;
  GainCache gain_cache_;
  std::vector<NodeId> repair_nodes_;
  StampedSet repair_node_marker_;
  StampedSet repair_net_marker_;

  bool adaptive_ = false;
  // Simple rule: fruitless moves allowed; adaptive rule: moves since the last accepted state.
  u32 steps_ = 0;
  double alpha_term_ = 0.0;
  // Gain statistics of the moves since the last accepted state (adaptive rule only).
  double variance_ = 0.0;
  double mean_gain_ = 0.0;
  double running_mean_ = 0.0;
  double running_m2_ = 0.0;

  Weight block_weights_[2] = {0, 0};
  i32 block_sizes_[2] = {0, 0};
  SplitMix64 rng_;
  bool initialized_ = false;
  bool cache_enabled_ = false;
  bool oracle_ = false;
};

}  // namespace zarvel
