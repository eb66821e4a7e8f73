// The cutter's main loop, assimilation, partition writing, piercing and the most-balanced-cut
// search.
#include "refinement/flow/flow_cutter.h"

#include <algorithm>
#include <cmath>

#include "util/check.h"

namespace zarvel {

namespace {
// Grows a source side and a sink side of a flow network until the cut between them meets the block
// weight limits or its value exceeds the flow bound. Each round brings the flow to its maximum,
// settles what the lighter side reaches, and, if the weights still do not fit, pierces one more
// node into that side. The code is written for the source side only; flipping the view exchanges
// the roles so that it also serves the sink. Once balanced, an optional search pierces further
// without raising the flow, logging its moves so that it can undo and replay them.
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr f64 kMaxF64 = std::numeric_limits<f64>::max();
}  // namespace

// ---- NodeBorder ----

NodeBorder NodeBorder::create(u32 num_nodes, i32 sign) {
  NodeBorder b;
  b.members_.resize(num_nodes);
  b.sign_ = sign;
  b.buckets.resize(10);
  return b;
}

// The sign makes the distances of the side's own block positive: with sign -1, a distance of -3
// lands in bucket 3 and +2 in bucket 0. Passes run from the highest bucket down, so nodes of the
// opposite block come last.
u32 NodeBorder::bucket_of(const std::vector<i32>& distances, u32 v) const {
  return static_cast<u32>(std::max(0, sign_ * distances[v]));
}

void NodeBorder::reset(const std::vector<i32>& distances, u32 num_nodes) {
  most_balanced = false;
  members_.reset(num_nodes);
  for (int l = 0; l < 2; ++l) {
    // Only buckets between the bounds are cleared, so whatever appends to a list must also widen
    // its bounds, or stale nodes survive the reset.
    for (i32 b = lowest[l]; b <= highest[l]; ++b) buckets[static_cast<u32>(b)].lists[l].clear();
    reset_bounds(l);
    removed[l].clear();
  }
  i32 max_score = 0;
  for (u32 v = 0; v < num_nodes; ++v) max_score = std::max(max_score, sign_ * distances[v]);
  if (buckets.size() < static_cast<u32>(max_score) + 1)
    buckets.resize(static_cast<u32>(max_score) + 1);
}

void NodeBorder::add(const std::vector<i32>& distances, u32 v, bool target_reachable) {
  members_.insert(v);
  const u32 b = bucket_of(distances, v);
  if (buckets.size() < b + 1) buckets.resize(b + 1);
  // List 0 holds nodes that can be pierced without new flow, list 1 those the target reached when
  // they were added. In most-balanced mode list 1 instead collects what a run adds, so that the
  // run can be undone.
  const int l = (target_reachable || most_balanced) ? 1 : 0;
  buckets[b].lists[l].push_back(v);
  highest[l] = std::max(highest[l], static_cast<i32>(b));
  lowest[l] = std::min(lowest[l], static_cast<i32>(b));
}

// Drops the target-reachable candidates, since piercing them would raise the flow, and frees list
// 1 for the additions of a run. The bounds are saved because passes reset them once a list is used
// up.
void NodeBorder::enter_most_balanced_mode() {
  most_balanced = true;
  for (i32 b = lowest[1]; b <= highest[1]; ++b) buckets[static_cast<u32>(b)].lists[1].clear();
  reset_bounds(1);
  for (int l = 0; l < 2; ++l) {
    saved_highest[l] = highest[l];
    saved_lowest[l] = lowest[l];
  }
}

void NodeBorder::reset_for_most_balanced_cut(const std::vector<i32>& distances) {
  for (i32 b = lowest[1]; b <= highest[1]; ++b) {
    auto& list = buckets[static_cast<u32>(b)].lists[1];
    for (u32 v : list) members_.erase(v);
    list.clear();
  }
  // Nodes drawn from list 0 stayed members, so they only need to return to their buckets. Those
  // drawn from list 1 were added during the run and lose their membership too, or add_to_cut would
  // skip them in the next run.
  for (u32 v : removed[0]) buckets[bucket_of(distances, v)].lists[0].push_back(v);
  for (u32 v : removed[1]) members_.erase(v);
  removed[0].clear();
  removed[1].clear();
  for (int l = 0; l < 2; ++l) {
    highest[l] = saved_highest[l];
    lowest[l] = saved_lowest[l];
  }
}

void PersistentSet::reset(u32 num_nets) {
  set.reset(num_nets);
  members.clear();
  recorded_length = 0;
}

// ---- HyperFlowCutter ----

HyperFlowCutter::HyperFlowCutter(FlowHypergraph fh, std::vector<i32> distances, u64 seed,
                                 bool most_balanced_cut)
    : fh_(std::move(fh)),
      dinic_(Dinic::create(fh_.num_nodes(), fh_.num_nets())),
      rng_(seed),
      most_balanced_cut_enabled_(most_balanced_cut) {
  state_.distances = std::move(distances);
  state_.source_border = NodeBorder::create(fh_.num_nodes(), -1);
  state_.target_border = NodeBorder::create(fh_.num_nodes(), 1);
  reset_state();
}

void HyperFlowCutter::reset_state() {
  const u32 n = fh_.num_nodes();
  state_.sets.reset(n, fh_.num_nets());
  state_.moves.clear();
  state_.source_cut.reset(fh_.num_nets());
  state_.target_cut.reset(fh_.num_nets());
  if (state_.distances.size() < n) state_.distances.resize(n, 0);
  // Has to agree with the sign of the border that currently serves as the source border;
  // flip_view_direction changes both together.
  state_.piercing_sign = -1;
  state_.source_border.reset(state_.distances, n);
  state_.target_border.reset(state_.distances, n);
  state_.flow_value = 0;
  state_.augmenting = true;
  state_.cut_current = false;
  state_.most_balanced_mode = false;
  state_.partition_written = false;
  trees_[0].valid = trees_[1].valid = false;
}

void HyperFlowCutter::initialize(u32 source, u32 sink) {
  ZARVEL_CHECK(fh_.node_weights[source] <= state_.max_weights[state_.sets.view] &&
                   fh_.node_weights[sink] <= state_.max_weights[state_.sets.view ^ 1],
               "terminal weight exceeds its max block weight");
  state_.sets.source_piercing = {{source}};
  settle_node(source);
  state_.sets.target_piercing = {{sink}};
  // The sink is settled by the same source-side code under a flipped view, and the second flip
  // restores the view the caller had.
  flip_view_direction();
  settle_node(sink);
  flip_view_direction();
}

// Reachable weight includes settled weight, so a node not reached before adds to both sums and a
// reached one only to the settled sum. The side's stored search tree becomes invalid because its
// settled set is about to change.
void HyperFlowCutter::settle_node(u32 v) {
  ReachableSets& rs = state_.sets;
  trees_[rs.view].valid = false;
  if (rs.is_source_settled(v)) return;
  const i64 w = fh_.node_weights[v];
  if (!rs.is_source_reachable(v)) {
    rs.node_stamp[v] = rs.running;
    rs.source_reachable_weight += w;
  }
  rs.node_stamp[v] = rs.source_settled;
  rs.source_settled_weight += w;
  record(v, kNone, Move::kNode);
}

// Exchanges everything that is kept per side. Code that runs after a flip must read \"source\" as
// the other side, and any choice or piercing list saved earlier holds only for the view it was
// made in.
void HyperFlowCutter::flip_view_direction() {
  state_.sets.flip(fh_);
  std::swap(state_.source_cut, state_.target_cut);
  std::swap(state_.source_border, state_.target_border);
  state_.piercing_sign = -state_.piercing_sign;
}

void HyperFlowCutter::reset_piercing_roots() {
  ReachableSets& rs = state_.sets;
  // Whatever stamp a search left on the roots, they must count as settled before grow_assimilated
  // runs; otherwise a net leading back to a root would add its weight a second time.
  for (const PiercingNode& s : rs.source_piercing) rs.node_stamp[s.node] = rs.source_settled;
}

void HyperFlowCutter::add_to_cut(u32 e) {
  const ReachableSets& rs = state_.sets;
  state_.source_cut.members.push_back(e);
  const u32 end = fh_.pins_end(e);
  for (u32 q = fh_.pins_begin(e); q < end; ++q) {
    const u32 v = static_cast<u32>(fh_.pin_nodes[q]);
    if (rs.is_source_settled(v) || rs.is_target_settled(v) || state_.source_border.contains(v)) {
      continue;
    }
    const bool t = rs.is_target_reachable(v);
    // During the most-balanced search a target-reachable pin is not offered, because piercing it
    // would open an augmenting path and change the cut value.
    if (!state_.most_balanced_mode || !t) state_.source_border.add(state_.distances, v, t);
  }
}

// Settles everything the source side can reach in the residual network, starting from the latest
// piercing nodes only, as the nets around older settled nodes carry their stamps already. Each net
// acts as an in-node and an out-node joined by an edge of the net's capacity. Nets where only the
// in-node is reached become cut nets.
void HyperFlowCutter::grow_assimilated() {
  ReachableSets& rs = state_.sets;
  trees_[rs.view].valid = false;
  NetSets& nets = rs.nets;
  std::vector<u32>& queue = dinic_.queue();
  queue.clear();
  std::vector<u32>& found = found_cut_nets_;
  found.clear();
  for (const PiercingNode& s : rs.source_piercing) queue.push_back(s.node);
  auto settle_pin = [&](u32 q) {
    const u32 v = static_cast<u32>(fh_.pin_nodes[q]);
    if (rs.is_source_settled(v)) return;
    const i64 w = fh_.node_weights[v];
    if (!rs.is_source_reachable(v)) rs.source_reachable_weight += w;
    rs.node_stamp[v] = rs.source_settled;
    rs.source_settled_weight += w;
    record(v, kNone, Move::kNode);
    queue.push_back(v);
  };
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const u32 u = queue[head];
    const u32 slots_end = fh_.incidence_slot(u, fh_.degree(u));
    for (u32 slot = fh_.incidence_slot(u, 0); slot < slots_end; ++slot) {
      const u32 e = fh_.incidence_nets[slot];
      // A settled out-node means all pins of the net have been settled, so nothing is left to find
      // through it.
      if (nets.out_stamp[e] == nets.source_settled) continue;
      const u32 p = static_cast<u32>(fh_.incidences[slot]);
      const u32 begin = fh_.pins_begin(e);
      const u32 end = fh_.pins_end(e);
      // A full net entered by a pin that receives no flow from it leads only to its in-node. A pin
      // with negative flow receives some, and cancelling that reaches the out-node even when the
      // net is full.
      if (fh_.net_flow[e] == fh_.capacities[e] && fh_.flow(p) >= 0) {
        if (!nets.source_reach.contains(nets.out_stamp[e]) && !state_.source_cut.contains(e)) {
          state_.source_cut.set.insert(e);
          found.push_back(e);
        }
        if (nets.in_stamp[e] == nets.source_settled) continue;
        record(kNone, e, Move::kNetIn);
        nets.in_stamp[e] = nets.source_settled;
        // The order nodes settle in within one assimilation decides nothing: the cut nets it
        // meets are sorted before they offer piercing candidates.
        const u32 flowed_end = fh_.flowed_end(e);
        // From the in-node the search can only push flow back to pins that send some into the net,
        // hence the test for positive flow.
        for (u32 i = begin; i < flowed_end; ++i) {
          const u32 q = fh_.flowed_pins[i];
          if (fh_.flow(q) > 0) settle_pin(q);
        }
      } else {
        record(kNone, e, Move::kNetOut);
        nets.out_stamp[e] = nets.source_settled;
        // Recording the in-node only when its stamp changes keeps one log entry per change, so
        // undoing the log never clears a stamp twice.
        if (nets.in_stamp[e] != nets.source_settled) {
          record(kNone, e, Move::kNetIn);
          nets.in_stamp[e] = nets.source_settled;
        }
        for (u32 q = begin; q < end; ++q) settle_pin(q);
      }
    }
  }
  // The search meets the cut nets in an order that follows the flow, and a net met through its
  // in-node may still be passed through its out-node later on. Settled first and taken in id
  // order, the cut nets and the piercing candidates they offer depend only on the reachable set,
  // which every maximum flow shares, and not on which maximum flow was found.
  std::ranges::sort(found);
  for (u32 e : found) {
    if (nets.out_stamp[e] == nets.source_settled) {
      // The net entered the set when it was found, to keep it from being listed twice; now that
      // its out-node is settled it no longer separates the sides.
      state_.source_cut.set.erase(e);
    } else {
      add_to_cut(e);
    }
  }
}

// Both reachable sets must fit, and all unreached nodes must fit together on one of the sides.
// With a total of 100, limits of 55 and reachable weights 30 and 45, the source side can take the
// rest: 100 - 45 = 55.
bool HyperFlowCutter::balanced() const {
  const ReachableSets& rs = state_.sets;
  const f64 total = static_cast<f64>(fh_.total_node_weight);
  const f64 s = static_cast<f64>(rs.source_reachable_weight);
  const f64 t = static_cast<f64>(rs.target_reachable_weight);
  return s <= own_max() && t <= other_max() && (total - t <= own_max() || total - s <= other_max());
}

// Compares giving all unreached nodes to the source side with giving them to the target side;
// lower quality values win and a tie goes to the source. With a total of 100, limits of 55, s = 30
// and t = 40, the first option fills the sides to 60 and 40, the second to 30 and 70. The log
// length is kept so that this state can be restored.
CutChoice HyperFlowCutter::choose_cut() const {
  const ReachableSets& rs = state_.sets;
  const f64 total = static_cast<f64>(fh_.total_node_weight);
  const f64 s = static_cast<f64>(rs.source_reachable_weight);
  const f64 t = static_cast<f64>(rs.target_reachable_weight);
  CutChoice a{(total - t) / own_max() - 1.0, t / other_max() - 1.0, state_.moves.size(), rs.view,
              true};
  if (a.quality() >= kMaxF64) a.source_imbalance = a.target_imbalance = kMaxF64;
  CutChoice b{s / own_max() - 1.0, (total - s) / other_max() - 1.0, state_.moves.size(), rs.view,
              false};
  return a.quality() > b.quality() ? b : a;
}

void HyperFlowCutter::write_partition(const CutChoice& choice) {
  ReachableSets& rs = state_.sets;
  // The choice says which side gets the unreached nodes in terms of its own view, so that view
  // must be active before the loop.
  if (rs.view != choice.view) flip_view_direction();
  const u32 n = fh_.num_nodes();
  for (u32 v = 0; v < n; ++v) {
    const i64 w = fh_.node_weights[v];
    if (rs.is_source_settled(v)) continue;
    if (rs.is_source_reachable(v)) {
      rs.node_stamp[v] = rs.source_settled;
      // The reachable sum already holds this node, so only the settled sum grows; unreached nodes
      // further down add to both.
      rs.source_settled_weight += w;
    } else if (rs.is_target_settled(v)) {
      continue;
    } else if (rs.is_target_reachable(v)) {
      rs.node_stamp[v] = rs.target_settled;
      rs.target_settled_weight += w;
    } else if (choice.unreachable_to_source) {
      rs.node_stamp[v] = rs.source_settled;
      rs.source_reachable_weight += w;
      rs.source_settled_weight += w;
    } else {
      rs.node_stamp[v] = rs.target_settled;
      rs.target_reachable_weight += w;
      rs.target_settled_weight += w;
    }
  }
  if (rs.view != 0) flip_view_direction();
  state_.partition_written = true;
}

// Runs the stages until the cut is balanced, and returns false when the flow bound is passed or no
// node can be pierced. Success and failure alike leave view 0 active, and only success writes a
// partition.
bool HyperFlowCutter::run_until_balanced_or_flow_bound_exceeded(u32 source, u32 sink) {
  ReachableSets& rs = state_.sets;
  auto fail = [&] {
    if (rs.view != 0) flip_view_direction();
    return false;
  };
  initialize(source, sink);
  if (flow_bound_ < state_.flow_value) return fail();
  enum class Stage { kTest, kGrow, kAugment, kAssimilate, kPierce };
  Stage stage = Stage::kTest;
  bool found = false;
  bool done = false;
  while (!done) {
    switch (stage) {
      case Stage::kTest:
        if (state_.flow_value > flow_bound_) return fail();
        if (state_.cut_current) {
          stage = Stage::kPierce;
        } else if (state_.augmenting) {
          found = dinic_.build_layered_network(fh_, rs);
          stage = Stage::kAugment;
        } else {
          stage = Stage::kGrow;
        }
        break;
      case Stage::kGrow:
        dinic_.build_layered_network(fh_, rs);
        reset_piercing_roots();
        state_.cut_current = true;
        stage = Stage::kAssimilate;
        break;
      case Stage::kAugment: {
        const i64 f = found ? dinic_.augment_flow_in_layered_network(fh_, rs) : 0;
        reset_piercing_roots();
        state_.flow_value += f;
        // Zero new flow proves the flow is maximum for the current terminals. Any positive amount
        // goes back to the test stage, which checks the bound before searching again.
        state_.cut_current = f == 0;
        if (f > 0) {
          stage = Stage::kTest;
          break;
        }
        // Maximum for these sources: the other side's reachable set lost what the new flow cut
        // off. While that side has not settled anything since its last complete search, the
        // set is updated from that search; hub-heavy inputs spent most of their flow time
        // searching the same large set again after every pierce of the other side.
        flip_view_direction();
        ReachTree& tree = trees_[rs.view];
        if (reach_updates_ && tree.valid) {
          dinic_.update_reachable(fh_, rs, tree);
        } else if (reach_updates_) {
          dinic_.search_reachable(fh_, rs, tree);
        } else {
          dinic_.build_layered_network(fh_, rs);
        }
        reset_piercing_roots();
        stage = Stage::kAssimilate;
        break;
      }
      case Stage::kAssimilate: {
        const f64 s = static_cast<f64>(rs.source_reachable_weight);
        const f64 t = static_cast<f64>(rs.target_reachable_weight);
        // Work continues on the side that is less full relative to its own limit: weights of 30 of
        // 60 and 40 of 100 select the second side, at 40 percent.
        if (t / other_max() < s / own_max()) flip_view_direction();
        grow_assimilated();
        if (balanced()) {
          done = true;
        } else {
          stage = Stage::kTest;
        }
        break;
      }
      case Stage::kPierce: {
        const u32 v = find_piercing_node();
        if (v == kNone) return fail();
        // Must be read before settle_node, which overwrites the node's stamp and with it the mark
        // that the target reached it.
        const bool reach = rs.is_target_settled(v) || rs.is_target_reachable(v);
        // A reachable pierce needs more flow, which the bound no longer allows.
        if (state_.flow_value == flow_bound_ && reach) return fail();
        state_.augmenting = reach;
        rs.source_piercing = {{v}};
        settle_node(v);
        state_.cut_current = false;
        // Without a path to the target the flow stays maximum, so only the source side's reachable
        // set has to be searched again.
        if (!reach) {
          stage = Stage::kGrow;
        } else {
          // The flow the pierce allows is left to fresh layered searches from the source side.
          // Augmenting first in the sink side's last layered network walked that whole stale
          // network for each pierce (on hub-heavy inputs more than the searches it was to spare),
          // and any maximum flow leaves the same reachable sets, so nothing downstream changes.
          found = dinic_.build_layered_network(fh_, rs);
          stage = Stage::kAugment;
        }
        break;
      }
    }
  }
  if (state_.flow_value > flow_bound_) return fail();
  const f64 total = static_cast<f64>(fh_.total_node_weight);
  const f64 s = static_cast<f64>(rs.source_reachable_weight);
  const f64 t = static_cast<f64>(rs.target_reachable_weight);
  // The search for a better balance is skipped when no node is unreached, or when the source side
  // with all unreached nodes is still no fuller than the target. With a total of 100, limits of 60
  // and t = 55, that compares 45 with 55.
  if (s + t == total || (total - t) / own_max() <= t / other_max() || !most_balanced_cut_enabled_) {
    write_partition_auto();
  } else {
    most_balanced_cut();
  }
  if (rs.view != 0) flip_view_direction();
  return true;
}

// ---- Piercing ----

u32 HyperFlowCutter::pass_over_list(int l) {
  const ReachableSets& rs = state_.sets;
  NodeBorder& border = state_.source_border;
  const i64 settled = rs.source_settled_weight;
  const i64 max_weight = state_.max_weights[rs.view];
  for (i32 b = border.highest[l]; b >= border.lowest[l]; --b) {
    auto& list = border.buckets[static_cast<u32>(b)].lists[l];
    while (!list.empty()) {
      const std::size_t pos = rng_.next() % list.size();
      const u32 v = list[pos];
      // Filling the gap with the last entry removes a random node in constant time; the order
      // within a list carries no meaning.
      list[pos] = list.back();
      list.pop_back();
      // Logged before the tests below, so that nodes rejected in this run are also available again
      // after the reset.
      if (border.most_balanced) border.removed[l].push_back(v);
      if (rs.is_source_settled(v) || rs.is_target_settled(v) ||
          settled + fh_.node_weights[v] > max_weight) {
        continue;
      }
      if (l == 1 || !rs.is_target_reachable(v)) return v;
      // The target has reached this node since it was queued, so it moves to list 1 at the same
      // score and is tried only after list 0 runs out. In most-balanced mode it is left out until
      // the border is reset.
      if (!border.most_balanced) {
        const i32 target = std::max(b, 0);
        border.buckets[static_cast<u32>(target)].lists[1].push_back(v);
        border.highest[1] = std::max(border.highest[1], target);
        border.lowest[1] = std::min(border.lowest[1], target);
      }
    }
  }
  border.reset_bounds(l);
  return kNone;
}

u32 HyperFlowCutter::find_piercing_node() {
  const ReachableSets& rs = state_.sets;
  if (rs.source_settled_weight + rs.target_settled_weight == fh_.total_node_weight) return kNone;
  // Nodes that need no extra flow come first, as they improve the balance at an unchanged cut
  // value.
  if (const u32 v = pass_over_list(0); v != kNone) return v;
  if (const u32 v = pass_over_list(1); v != kNone) return v;
  // Fall-back: a full scan for the best-scored fitting node, at most three times per view.
  i32& attempts = piercing_attempts_[rs.view];
  if (attempts > 2) return kNone;
  ++attempts;
  const i64 settled = rs.source_settled_weight;
  const i64 max_weight = state_.max_weights[rs.view];
  u32 best = kNone;
  i64 best_score = 0;
  u64 best_random = 0;
  for (u32 v = 0; v < fh_.num_nodes(); ++v) {
    if (rs.is_source_settled(v) || rs.is_target_settled(v) ||
        settled + fh_.node_weights[v] > max_weight) {
      continue;
    }
    const i64 score = std::max<i64>(0, state_.piercing_sign * state_.distances[v]);
    if (best != kNone && score < best_score) continue;
    const u64 random = rng_.next() & 0x1FFFFFFu;
    // The higher score wins and equal scores are decided by the larger random draw. For scores 2,
    // 5, 5 the first node loses to the second, which the third replaces only with a larger draw.
    if (best == kNone || score > best_score || random > best_random) {
      best = v;
      best_score = score;
      best_random = random;
    }
  }
  return best;
}

// ---- Most balanced cut ----

void HyperFlowCutter::apply_moves(const std::vector<Move>& moves) {
  // Replays a log on the state it started from. Each move keeps the view it was made in, so it can
  // be applied under either view: a move from the other view settles on the target side, and there
  // a net's out-node is this view's in-node.
  ReachableSets& rs = state_.sets;
  NetSets& nets = rs.nets;
  for (const Move& m : moves) {
    const bool same = m.view == rs.view;
    if (m.kind == Move::kNode) {
      const i64 w = fh_.node_weights[m.node];
      rs.node_stamp[m.node] = same ? rs.source_settled : rs.target_settled;
      (same ? rs.source_reachable_weight : rs.target_reachable_weight) += w;
      (same ? rs.source_settled_weight : rs.target_settled_weight) += w;
    } else if (same) {
      (m.kind == Move::kNetOut ? nets.out_stamp : nets.in_stamp)[m.net] = nets.source_settled;
    } else {
      (m.kind == Move::kNetOut ? nets.in_stamp : nets.out_stamp)[m.net] = nets.target_settled;
    }
  }
}

// Undoes moves from the end until the given length remains. Stamps go back to 0 and weights leave
// both sums, which is right only for nodes and nets that neither side had reached before the move.
void HyperFlowCutter::revert_moves(std::size_t length) {
  ReachableSets& rs = state_.sets;
  NetSets& nets = rs.nets;
  while (state_.moves.size() > length) {
    const Move m = state_.moves.back();
    state_.moves.pop_back();
    const bool same = m.view == rs.view;
    if (m.kind == Move::kNode) {
      const i64 w = fh_.node_weights[m.node];
      rs.node_stamp[m.node] = 0;
      (same ? rs.source_reachable_weight : rs.target_reachable_weight) -= w;
      (same ? rs.source_settled_weight : rs.target_settled_weight) -= w;
    } else if ((m.kind == Move::kNetOut) == same) {
      nets.out_stamp[m.net] = 0;
    } else {
      nets.in_stamp[m.net] = 0;
    }
  }
}

void HyperFlowCutter::most_balanced_cut() {
  ReachableSets& rs = state_.sets;
  // The other side is settled as well before the search starts, so its reached nodes are not taken
  // for new moves later. This comes before the mode switch, while its cut nets still fill the
  // border lists in the ordinary way.
  flip_view_direction();
  grow_assimilated();
  flip_view_direction();

  state_.most_balanced_mode = true;
  state_.source_border.enter_most_balanced_mode();
  state_.target_border.enter_most_balanced_mode();
  // Cut nets past these lengths belong to a run and are removed when it is reset.
  state_.source_cut.recorded_length = state_.source_cut.members.size();
  state_.target_cut.recorded_length = state_.target_cut.members.size();
  const std::vector<PiercingNode> first_source = rs.source_piercing;
  const std::vector<PiercingNode> first_target = rs.target_piercing;
  const u8 first_view = rs.view;

  auto reset_to_first_balanced_state = [&] {
    // The saved piercing nodes are named by role in the first view, so that view must be active
    // before they are put back.
    if (rs.view != first_view) flip_view_direction();
    rs.source_piercing = first_source;
    rs.target_piercing = first_target;
    revert_moves(0);
    state_.source_border.reset_for_most_balanced_cut(state_.distances);
    state_.target_border.reset_for_most_balanced_cut(state_.distances);
    for (PersistentSet* set : {&state_.source_cut, &state_.target_cut}) {
      for (std::size_t i = set->recorded_length; i < set->members.size(); ++i) {
        set->set.erase(set->members[i]);
      }
      set->members.resize(set->recorded_length);
    }
  };
  // Equal imbalances mean both sides are equally full relative to their limits, so moving weight
  // across would only make one of them worse.
  auto even = [](const CutChoice& c) {
    return std::abs(c.source_imbalance - c.target_imbalance) < 1e-9;
  };

  CutChoice best = choose_cut();
  std::vector<Move> best_moves;
  // Every run restarts from the same state, but the random generator is not rewound, so the runs
  // can pierce different nodes.
  for (int run = 0; run < 7 && !even(best); ++run) {
    CutChoice run_best = best;
    while (true) {
      const u32 v = find_piercing_node();
      // The fallback scan can return a target-reachable node, and piercing it would need more
      // flow, so the run ends there.
      if (v == kNone || rs.is_target_settled(v) || rs.is_target_reachable(v)) break;
      state_.augmenting = false;
      rs.source_piercing = {{v}};
      settle_node(v);
      state_.cut_current = false;
      // No augmentation is needed here: the pierced node has no path to the target, so the flow
      // stays maximum and the side only has to grow.
      grow_assimilated();
      state_.cut_current = true;
      const f64 s = static_cast<f64>(rs.source_reachable_weight);
      const f64 t = static_cast<f64>(rs.target_reachable_weight);
      if (t / other_max() < s / own_max()) flip_view_direction();
      const CutChoice c = choose_cut();
      if (c.quality() < run_best.quality()) run_best = c;
      if (even(run_best)) break;
    }
    if (run_best.quality() < best.quality()) {
      // Cuts the log back to the point where this run was best and copies it before the reset
      // empties it. The strict comparison above matters, since without an improvement
      // run_best.moves counts entries in the log of an earlier run.
      revert_moves(run_best.moves);
      best_moves = state_.moves;
      best = run_best;
    }
    reset_to_first_balanced_state();
  }
  // The last reset restored the starting state, so the best run can be replayed on it. If no run
  // improved, the list is empty and the first choice is written.
  apply_moves(best_moves);
  write_partition(best);
}

}  // namespace zarvel
