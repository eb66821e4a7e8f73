// HyperFlowCutter: turns one flow problem into a balanced bipartition whose cut is as small as the
// flow allows. It alternates maximum flow from the source side with piercing (adding one more node
// to the lighter side as a new source) until one assignment of the undecided nodes is balanced or
// the flow exceeds the bound. Each side settles for good what it reaches in the residual network.
// Once balanced, a most-balanced-cut search may replay further piercings without adding flow and
// keep the best balance. All work is written for the source side; the sink side is served by
// swapping the view.
#pragma once

#include <limits>
#include <vector>

#include "ds/stamped_set.h"
#include "refinement/flow/flow_hypergraph.h"
#include "refinement/flow/max_flow.h"
#include "refinement/flow/reachable.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

// Piercing candidates of one side, in buckets by distance score; higher buckets are tried first.
class NodeBorder {
 public:
  static NodeBorder create(u32 num_nodes, i32 sign);
  void reset(const std::vector<i32>& distances, u32 num_nodes);
  void add(const std::vector<i32>& distances, u32 v, bool target_reachable);
  bool contains(u32 v) const { return members_.contains(v); }
  void enter_most_balanced_mode();
  void reset_for_most_balanced_cut(const std::vector<i32>& distances);

  struct Bucket {
    std::vector<u32> lists[2];
  };
  std::vector<Bucket> buckets;
  std::vector<u32> removed[2];
  i32 highest[2] = {-1, -1};
  i32 lowest[2] = {0, 0};
  i32 saved_highest[2] = {-1, -1};
  i32 saved_lowest[2] = {0, 0};
  bool most_balanced = false;

  void reset_bounds(int list) {
    highest[list] = -1;
    lowest[list] = 0;
  }

 private:
  u32 bucket_of(const std::vector<i32>& distances, u32 v) const;

  StampedSet members_;
  i32 sign_ = -1;
};

// Cut nets met by one side, each assimilation's in id order.
struct PersistentSet {
  StampedSet set;
  std::vector<u32> members;
  std::size_t recorded_length = 0;

  void reset(u32 num_nets);
  bool contains(u32 e) const { return set.contains(e); }
};

struct Move {
  enum Kind : u8 { kNode = 0, kNetOut = 1, kNetIn = 2 };
  u32 node;
  u32 net;
  u8 view;
  u8 kind;
};

struct CutChoice {
  f64 source_imbalance = 0.0;
  f64 target_imbalance = 0.0;
  std::size_t moves = 0;
  u8 view = 0;
  bool unreachable_to_source = false;

  f64 quality() const { return std::max(source_imbalance, target_imbalance); }
};

struct CutterState {
  ReachableSets sets;
  std::vector<Move> moves;
  PersistentSet source_cut;
  PersistentSet target_cut;
  std::vector<i32> distances;
  i64 piercing_sign = -1;
  NodeBorder source_border;
  NodeBorder target_border;
  i64 flow_value = 0;
  // Entry [view] belongs to the current source side.
  i64 max_weights[2] = {0, 0};
  bool augmenting = true;
  bool cut_current = false;
  bool most_balanced_mode = false;
  bool partition_written = false;
};

class HyperFlowCutter {
 public:
  HyperFlowCutter(FlowHypergraph fh, std::vector<i32> distances, u64 seed, bool most_balanced_cut);

  void set_max_weights(i64 block0_side, i64 block1_side) {
    state_.max_weights[0] = block0_side;
    state_.max_weights[1] = block1_side;
  }
  void set_flow_bound(i64 bound) { flow_bound_ = bound; }
  // Off: the side that did not pierce searches its reachable set afresh after every maximum
  // flow instead of updating the one it found before (the results are the same).
  void set_reach_updates(bool on) { reach_updates_ = on; }

  // True when a balanced bipartition within the flow bound was written; then every node is
  // source-settled (block 0 side) or target-settled (block 1 side).
  bool run_until_balanced_or_flow_bound_exceeded(u32 source, u32 sink);

  const FlowHypergraph& flow_hg() const { return fh_; }
  const CutterState& state() const { return state_; }
  i64 flow_value() const { return state_.flow_value; }
  bool is_source_side(u32 v) const { return state_.sets.is_source_settled(v); }
  bool is_sink_side(u32 v) const { return state_.sets.is_target_settled(v); }
  i64 source_weight() const { return state_.sets.source_settled_weight; }
  i64 sink_weight() const { return state_.sets.target_settled_weight; }

 private:
  void reset_state();
  void initialize(u32 source, u32 sink);
  void settle_node(u32 v);
  void flip_view_direction();
  void grow_assimilated();
  void add_to_cut(u32 e);
  void reset_piercing_roots();
  bool balanced() const;
  CutChoice choose_cut() const;
  void write_partition(const CutChoice& choice);
  void write_partition_auto() { write_partition(choose_cut()); }

  // Piercing and the most-balanced-cut search.
  u32 find_piercing_node();
  u32 pass_over_list(int list);
  void most_balanced_cut();
  void apply_moves(const std::vector<Move>& moves);
  void revert_moves(std::size_t length);
  void record(u32 node, u32 net, u8 kind) {
    if (state_.most_balanced_mode) state_.moves.push_back({node, net, state_.sets.view, kind});
  }

  f64 own_max() const { return static_cast<f64>(state_.max_weights[state_.sets.view]); }
  f64 other_max() const { return static_cast<f64>(state_.max_weights[state_.sets.view ^ 1]); }

  FlowHypergraph fh_;
  CutterState state_;
  // Cut nets met by one assimilation, before they join the cut.
  std::vector<u32> found_cut_nets_;
  Dinic dinic_;
  // Per view: the source side's reachable set from its last complete search, valid while the
  // side has neither settled a node nor changed its roots since.
  ReachTree trees_[2];
  bool reach_updates_ = true;
  i64 flow_bound_ = std::numeric_limits<i64>::max();
  SplitMix64 rng_;
  i32 piercing_attempts_[2] = {0, 0};
  bool most_balanced_cut_enabled_;
};

}  // namespace zarvel
