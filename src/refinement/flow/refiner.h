// Flow-based refiners for the multilevel cycle. The two-way refiner extracts a flow problem around
// the cut, runs a HyperFlowCutter on it and applies the result when the cut improves (or stays and
// the balance improves), repeating around each improved cut. The execution policy runs flows only
// at a few hypergraph sizes during uncoarsening. FlowOnlyRefiner wraps the two-way or the k-way
// scheduler; FmFlowRefiner follows the flows with two-way FM, whose gain cache is repaired for the
// nodes the flows moved.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "ds/stamped_set.h"
#include "metrics.h"
#include "refinement/refiner.h"
#include "refinement/two_way_fm.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

struct FlowExecutionPolicy {
  // Node counts at which flows run, largest first (consumed from the back). Mode: constant 0,
  // multilevel 1, exponential 2.
  static std::vector<u64> levels(u32 mode, u64 current, u64 initial, u64 beta);
  static u32 mode_of(FlowExecutionMode mode);
};

// Enabled nets with pins in both blocks, ascending.
std::vector<NetId> block_pair_cut_hyperedges(const Hypergraph& hg, BlockId a, BlockId b);

class TwoWayHyperFlowCutterRefiner {
 public:
  explicit TwoWayHyperFlowCutterRefiner(const Context& context) : context_(&context) {}

  void initialize_policy(const Hypergraph& hg);
  bool refine_impl(Hypergraph& hg, Metrics& metrics);
  // Sizes the move marks for `num_nodes` ids, then starts an empty accepted-move list.
  void reset_accepted_moves(u32 num_nodes);
  void start_accepted_moves();

  std::vector<u64> levels;
  std::vector<NodeId> accepted_moves;
  BlockId block0 = 0;
  BlockId block1 = 1;
  bool ignore_policy = false;
  // 0 nothing, 1 the pair's balance, 2 the overall balance at equal cut, 3 the cut improved.
  u8 improvement_kind = 0;

 private:
  void mark_moved(NodeId u);

  StampedSet moved_;  // nodes already in accepted_moves
  // Levels in a row whose first flow problem found no cut within its bound.
  u32 failed_levels_ = 0;
  const Context* context_;
  SplitMix64 rng_;
};

class KWayHyperFlowCutterRefiner {
 public:
  explicit KWayHyperFlowCutterRefiner(const Context& context);
  void initialize(const Hypergraph& hg);
  bool refine(Hypergraph& hg, Metrics& metrics);
  TwoWayHyperFlowCutterRefiner& inner() { return inner_; }
  const TwoWayHyperFlowCutterRefiner& inner() const { return inner_; }

 private:
  std::vector<u64> levels_;
  TwoWayHyperFlowCutterRefiner inner_;
  std::vector<i32> improvements_;  // k x k counters per block pair
  SplitMix64 rng_;
  const Context* context_;
};

class FlowOnlyRefiner final : public Refiner {
 public:
  FlowOnlyRefiner(const Context& context, bool kway);

  void initialize(Hypergraph& hg) override;
  void after_uncontract(Hypergraph& hg, const Memento& m) override;
  bool refine(Hypergraph& hg, std::span<const NodeId> nodes,
              std::span<const Weight> max_block_weights, Metrics& metrics) override;

  // Nodes the last refine moved, each once.
  std::span<const NodeId> accepted_moves() const { return two_way().accepted_moves; }
  // Whether block pairs are scheduled in passes rather than refined as the one pair (0, 1).
  bool kway() const { return kway_.has_value(); }

 private:
  const TwoWayHyperFlowCutterRefiner& two_way() const { return kway_ ? kway_->inner() : *two_way_; }
  TwoWayHyperFlowCutterRefiner& two_way() { return kway_ ? kway_->inner() : *two_way_; }

  std::optional<TwoWayHyperFlowCutterRefiner> two_way_;
  std::optional<KWayHyperFlowCutterRefiner> kway_;
};

class FmFlowRefiner final : public Refiner {
 public:
  FmFlowRefiner(const Context& context, bool kway_flows);

  void initialize(Hypergraph& hg) override;
  void after_uncontract(Hypergraph& hg, const Memento& m) override;
  bool refine(Hypergraph& hg, std::span<const NodeId> nodes,
              std::span<const Weight> max_block_weights, Metrics& metrics) override;

  const TwoWayFmRefiner& fm() const { return fm_; }
  const FlowOnlyRefiner& flows() const { return flows_; }

 private:
  TwoWayFmRefiner fm_;
  FlowOnlyRefiner flows_;
};

}  // namespace zarvel
