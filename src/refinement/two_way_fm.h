// Two-way FM local search: a pass repeatedly moves the highest-gain node to the other block, even
// at a loss, remembers the best partition seen and finally undoes every move after it. Each node
// moves at most once per pass. Gains come from a cache that survives between passes and across
// uncontractions; after a move only the nets of the moved node are visited, and per-net states of
// the pass (free, moved into one block, locked) limit which pins can change gain at all.
#pragma once

#include <optional>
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

  // Takes over the buffers of a refiner that is done, so that a caller running many short
  // refinements (the initial partitioning pool) does not allocate and grow them for each; this
  // refiner keeps its own settings, and initialize() resets the buffers as for a new one. With
  // `same_hypergraph`, the next initialize() is on the hypergraph the spent refiner was last
  // initialized on, with the same nets, pins and weights (the partition may differ).
  void take_storage(TwoWayFmRefiner& spent, bool same_hypergraph);

  void initialize(Hypergraph& hg) override;
  void after_uncontract(Hypergraph& hg, const Memento& m) override;
  bool refine(Hypergraph& hg, std::span<const NodeId> nodes,
              std::span<const Weight> max_block_weights, Metrics& metrics) override;

  // Queues a border node that is neither queued nor moved in this pass.
  void activate(const Hypergraph& hg, NodeId v, std::span<const Weight> max_block_weights);

  // Rebuilds the cached gains of the pins of all nets of `moved`, which were moved by someone else.
  void repair_after_external_moves(const Hypergraph& hg, std::span<const NodeId> moved);

  // With the oracle on: every cached gain and net weight sum must equal a fresh one.
  void check_cache(const Hypergraph& hg) const;

  bool cache_enabled() const { return cache_enabled_; }
  const GainCache& gain_cache() const { return gain_cache_; }
  // Nodes moved by the last pass in move order, including the ones rolled back.
  std::span<const NodeId> moves() const { return moves_; }

 private:
  TwoWayFmRefiner(const Context& context, u64 salt);

  bool is_active(NodeId u) const { return node_state_[u] == active_stamp_; }
  // Some net of `v` has a pin in the other block; constant time while the weight test holds.
  bool is_border(const Hypergraph& hg, NodeId v) const;
  // Adds what the nets of `m` contribute to the representative's gain and net weight sum after
  // the uncontraction and takes away what they contributed before it.
  void update_representative(const Hypergraph& hg, const Memento& m);
  bool is_moved(NodeId u) const { return node_state_[u] == moved_stamp_; }
  // Queues idle `v` if it is a free border node and returns the block it is queued for (else
  // kUnassigned); enabling that queue is the caller's.
  BlockId queue_if_border(const Hypergraph& hg, NodeId v);
  // The gain of `v` if it is a free border node, with the oracle's checks; the path without the
  // weight test or with the oracle on.
  std::optional<i64> checked_border_gain(const Hypergraph& hg, NodeId v) const;
  i64 current_gain(const Hypergraph& hg, NodeId v) const;
  // A free border node whose every cut net holds a node fixed to the other block, and which
  // cannot gain by moving there.
  bool held_across(const Hypergraph& hg, NodeId v) const;
  bool stopping_rule_allows_move(double log_nodes, u32 fruitless) const;
  static u64 average_degree(const Hypergraph& hg);
  u64 fruitless_degree_budget(const Hypergraph& hg) const;
  void record_gain(i64 gain);

  void update_pin(const Hypergraph& hg, NodeId u, i64 delta);
  void perform_non_zero_full_update(const Hypergraph& hg, NodeId u, i64 delta, u32& active_count);
  // Pin counts of a net after a move, and whether the move made it internal to its target.
  struct NetCounts {
    u32 in_from;
    u32 in_to;
    u32 size;
    bool interior;
    // Gains change only where the move takes the count in `from` to 1 or 0, or the count in `to`
    // to 1 or 2; the test before the call spares the many locked nets with no such crossing.
    bool changes_gains() const { return in_to == 1 || in_to == 2 || in_from <= 1; }
  };
  // With `queue_changed`, idle pins whose gain changes are queued after the move. Both updates
  // also collect the queued pins of an interior net. Only for counts that change some gain.
  void delta_update_impl(const Hypergraph& hg, BlockId from, NetId e, const NetCounts& c,
                         bool update_queue, bool queue_changed);
  // The first move of the pass into each direction of net e; a hub queues only the pins whose
  // gain changes, any other node every pin.
  void full_update(const Hypergraph& hg, BlockId from, NetId e, const NetCounts& c, bool hub);
  // Gain updates of a move; also collects the queued pins of the nets the move made internal to
  // `to`, each idled after the updates unless it is still a border node. With `shift_counts` the
  // hypergraph has begun a counted move of `v` and each net's pin counts are shifted here, where
  // they are read anyway; else the move is complete.
  void update_neighbours(Hypergraph& hg, NodeId v, BlockId from, BlockId to, bool shift_counts);
  void read_block_weights(const Hypergraph& hg);
  // Pins of net e in block b; without the stale test while every node is in block 0 or 1.
  u32 pin_count(const Hypergraph& hg, NetId e, BlockId b) const {
    return counts_tracked_ ? hg.tracked_pin_count(e, b) : hg.pin_count_in_part(e, b);
  }
  // One walk over the nets of `u`, in block `a` (the other is `o`), on a hypergraph the cache
  // holds: its gain, the weight of its nets with two or more pins, and whether a net of weight
  // zero is among them.
  struct NodeGain {
    i64 gain = 0;
    Weight multi_pin_weight = 0;
    bool zero_weight = false;
  };
  NodeGain walk_node_gain(const Hypergraph& hg, NodeId u, BlockId a, BlockId o) const;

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
  // Idle nodes reached by the gain updates of the current move, activated after it. Their mark
  // lives in node_state_ (kTouched, which no pass stamp reaches), so a pin visit reads one array.
  static constexpr u32 kTouched = 0xFFFFFFFFu;
  std::vector<NodeId> touched_nodes_;
  std::vector<NodeId> interior_nodes_;
  std::vector<NodeId> scratch_nodes_;
  // Each entry also carries the node's summed weight of nets with two or more pins: an interior
  // node gains exactly minus this and a border node more, as long as no net weighs zero
  // (`weight_test_`).
  GainCache gain_cache_;
  bool weight_test_ = false;
  // Ids of the enabled nodes and nets, ascending, of the hypergraph last initialized on.
  std::vector<NodeId> enabled_nodes_;
  std::vector<NetId> enabled_nets_;
  // The next initialize() is on the hypergraph a spent refiner with the cache on was last
  // initialized on: the lists above and the net weight sums in the cache entries hold for it,
  // as does the spent refiner's weight test; see take_storage().
  bool known_hypergraph_ = false;
  bool known_weight_test_ = false;
  // Nets an uncontraction touched, with what the memento says about them (NetRole bits).
  std::vector<NetId> uncontracted_nets_;
  std::vector<u8> net_role_;
  std::vector<Weight> merged_weight_;  // weight the net carried for its parallel nets
  StampedSet net_seen_;
  std::vector<NodeId> repair_nodes_;
  StampedSet repair_node_marker_;
  StampedSet repair_net_marker_;

  bool adaptive_ = false;
  // Simple rule: fruitless moves allowed; adaptive rule: moves since the last accepted state.
  u32 steps_ = 0;
  // Simple rule: "r-fm-stop-fine-i" (0: off), and the fruitless moves allowed in this pass.
  u32 fine_steps_ = 0;
  u32 pass_steps_ = 0;
  double alpha_term_ = 0.0;
  // Gain statistics of the moves since the last accepted state (adaptive rule only).
  double variance_ = 0.0;
  double mean_gain_ = 0.0;
  double running_mean_ = 0.0;
  double running_m2_ = 0.0;

  // Degree above which a moved node counts as a hub in this pass.
  u64 hub_degree_ = 0;
  Weight block_weights_[2] = {0, 0};
  // Block weights a kept state must respect on the levels where the bound is enforced in passes
  // (else the largest weight), and whether the last move left a block above them.
  Weight bound_[2] = {0, 0};
  bool over_bound_ = false;
  // Whether the queue of moves into block `b` may stay enabled.
  bool takes_moves(BlockId b, std::span<const Weight> max_block_weights) const {
    return block_weights_[b] < max_block_weights[b] &&
           (!over_bound_ || block_weights_[b] <= bound_[b]);
  }
  i32 block_sizes_[2] = {0, 0};
  SplitMix64 rng_;
  bool initialized_ = false;
  bool cache_enabled_ = false;
  // Blocks 0 and 1 are both counted by the hypergraph and hold every node.
  bool counts_tracked_ = false;
  bool oracle_ = false;
};

}  // namespace zarvel
