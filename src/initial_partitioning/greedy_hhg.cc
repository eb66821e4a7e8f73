// Greedy growing with incrementally kept gain keys; see greedy_hhg.h.
#include "initial_partitioning/greedy_hhg.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "initial_partitioning/gain.h"
#include "initial_partitioning/start_nodes.h"
#include "util/parse.h"
#include "util/run_state.h"

namespace zarvel::greedy_hhg {

namespace {

// Pin counts and connectivity of one net, as seen before or after a move.
struct NetState {
  u32 connectivity;
  u32 count_pin_block;  // pins in the block of the pin being rated
  u32 count_target;     // pins in the target block
};

// Contribution of one occurrence of a net to `calculate_gain` of a pin in `pin_block` for
// `target`; the per-net terms of that function.
i64 contribution(const NetState& s, Weight w, BlockId pin_block, BlockId target, bool max_net) {
  if (max_net) return s.count_target > 0 ? w : 0;
  if (pin_block == kUnassigned) return s.connectivity == 1 && s.count_target == 0 ? -w : 0;
  if (pin_block == target) return 0;
  if (s.connectivity == 1 && s.count_pin_block >= 2) return -w;
  if (s.connectivity == 2 && s.count_pin_block == 1 && s.count_target >= 1) return w;
  return 0;
}

class GreedyRun {
 public:
  GreedyRun(IpBase& base, GreedyScratch& s, Variant variant, bool max_net)
      : base_(base),
        hg_(base.hg),
        s_(s),
        variant_(variant),
        max_net_(max_net),
        k_(base.ctx.initial_partitioning.k),
        cmaxnet_(base.ctx.partition.cmaxnet) {}

  Result<void> execute();

 private:
  Weight block_weight(BlockId b) const { return hg_.part_weights()[static_cast<u32>(b)]; }
  Weight max_weight(BlockId b) const {
    const auto bi = static_cast<u32>(b);
    return bi < base_.max_block_weights.size() ? base_.max_block_weights[bi] : 0;
  }
  // Fixed nodes never enter the queue: they sit in their blocks from the start.
  void insert(NodeId node, BlockId block) {
    if (hg_.is_fixed(node)) return;
    insert_node_into_pq(hg_, unassigned_, s_.queue, node, block, max_net_);
  }
  void insert_unassigned_node(BlockId block) {
    if (const auto v = base_.get_unassigned_node()) insert(*v, block);
  }

  // Next (node, block, key), or nothing when the phase ends.
  std::optional<KWayPq::Move> select(u32 phase);
  // Re-keys the queued pins of the moved node's nets and queues for `to` the pins of its nets
  // not yet expanded for `to`.
  void update_keys_after_move(NodeId node, BlockId from, BlockId to);
  // Every key a move changed equals a fresh gain, and every free pin its nets reached is queued.
  void check_keys_after_move(NodeId node, BlockId from, BlockId to);
  // Queues for `to` the pins of the nets of `node` not yet expanded for it.
  void expand(NodeId node, BlockId to);
  void after_move(NodeId node, BlockId from, BlockId to);

  IpBase& base_;
  Hypergraph& hg_;
  GreedyScratch& s_;
  Variant variant_;
  bool max_net_;
  u32 k_;
  u32 cmaxnet_;
  BlockId unassigned_ = kUnassigned;
  BlockId current_ = 0;
};

std::optional<KWayPq::Move> GreedyRun::select(u32 phase) {
  KWayPq& q = s_.queue;
  if (variant_ == Variant::round) {
    for (u32 step = 1; step <= k_; ++step) {
      const auto b = static_cast<BlockId>((static_cast<u32>(current_) + step) % k_);
      if (!q.is_enabled(b)) continue;
      const auto top = q.delete_max_from_partition(b);
      ZARVEL_CHECK(top.has_value(), "an enabled heap is never empty");
      current_ = b;
      return KWayPq::Move{top->id, top->key, b};
    }
    return std::nullopt;
  }
  if (variant_ == Variant::global || phase == 2) return q.delete_max(base_.generator);

  // Sequential, first phase: fill the current block while its best node fits, then move on.
  if (block_weight(current_) < max_weight(current_) && q.is_enabled(current_)) {
    const auto top = q.delete_max_from_partition(current_);
    ZARVEL_CHECK(top.has_value(), "an enabled heap is never empty");
    if (block_weight(current_) + hg_.node_weight(top->id) <= max_weight(current_)) {
      return KWayPq::Move{top->id, top->key, current_};
    }
    q.insert(top->id, current_, top->key);
  }
  for (u32 c = static_cast<u32>(current_) + 1; c < k_; ++c) {
    const auto b = static_cast<BlockId>(c);
    if (!q.is_enabled(b)) continue;
    current_ = b;
    const auto top = q.delete_max_from_partition(b);
    ZARVEL_CHECK(top.has_value(), "an enabled heap is never empty");
    return KWayPq::Move{top->id, top->key, b};
  }
  return std::nullopt;
}

void GreedyRun::update_keys_after_move(NodeId node, BlockId from, BlockId to) {
  // Distinct nets of the node with the node's multiplicity in each; without duplicate pins they
  // are its incidences, each once.
  const bool duplicates = hg_.has_duplicate_pins();
  std::span<const NetId> nets = hg_.incident_nets(node);
  if (duplicates) {
    s_.net_seen.clear();
    s_.moved_nets.clear();
    for (NetId e : nets) {
      if (s_.net_seen.contains(e)) {
        ++s_.multiplicity[e];
      } else {
        s_.net_seen.insert(e);
        s_.multiplicity[e] = 1;
        s_.moved_nets.push_back(e);
      }
    }
    nets = s_.moved_nets;
  }
  KWayPq& q = s_.queue;
  // A pin shares many nets with the moved node on coarse levels, and each would re-key it in the
  // heaps; its changes are summed over the nets and applied once. The heaps order by key and then
  // id, so the keys they end with, not the order of the updates, decide every later choice.
  s_.pin_changed.clear();
  s_.changed_pins.clear();
  // Every block the loop reads is counted, so a net without a pin elsewhere answers from its
  // counts without the hypergraph's checked reads.
  const bool counted_blocks = k_ == hg_.k();
  // Only nodes of the unassigned block are queued (a move takes its node out of every heap), and
  // the moved node came from there: the keys to follow are those of the pins still in `from`.
  // Their change per net depends on the net alone, and most crossings of a net's counts (the
  // growing block's second pin, for one) leave it zero, so a net is walked only when it is not.
  ZARVEL_CHECK(from == unassigned_, "greedy growing: node {} moved from block {}, not from {}",
               node, from, unassigned_);
  // A net reached by `to` for the first time is expanded in the same walk: it is the one in
  // which the growing block's count leaves 0, and the keys of its pins change then anyway.
  // Its new pins are queued after the re-keying, with their gains of the state after the move.
  s_.pending.clear();
  s_.pending_marks.clear();
  const u32 mark = max_net_ ? 1 : 2;
  const std::size_t expand_base = static_cast<std::size_t>(to) * s_.num_edges;
  for (NetId e : nets) {
    const u32 m = duplicates ? s_.multiplicity[e] : 1;
    const bool reached = s_.expanded.insert_new(expand_base + e);
    const bool counted = counted_blocks && hg_.counted_connectivity(e) != Hypergraph::kStale;
    const auto pins_in = [&](BlockId b) {
      return counted ? hg_.tracked_pin_count(e, b) : hg_.pin_count_in_part(e, b);
    };
    // Every per-net term reads the connectivity as 1, 2 or more and the pin counts of a block as
    // 0, 1 or more (max-net: 0 or more), so a net whose pin counts of both blocks stay on the same
    // side of these marks changes no key.
    const u32 to_after = pins_in(to);
    const u32 from_after = from == kUnassigned ? 0 : pins_in(from);
    // No pin left in `from`: no queued pin.
    if (from != kUnassigned && from_after == 0) continue;
    const u32 conn_after = counted ? hg_.counted_connectivity(e) : gain::connectivity(hg_, e);
    const u32 conn_before = conn_after - (to_after == m ? 1 : 0);
    const bool to_same = std::min(to_after, mark) == std::min(to_after - m, mark);
    const bool from_same =
        from == kUnassigned || std::min(from_after, mark) == std::min(from_after + m, mark);
    const bool grow = reached && hg_.net_size(e) <= cmaxnet_;
    if (!grow && to_same && from_same && (max_net_ || conn_before == conn_after)) continue;
    const Weight w = hg_.net_weight(e);
    const u32 pb_after = from_after;
    const u32 pb_before = from == kUnassigned ? 0 : from_after + m;
    bool live = false;
    for (u32 c = 0; c < k_; ++c) {
      const auto target = static_cast<BlockId>(c);
      const u32 t_after = pins_in(target);
      const u32 t_before = target == to ? t_after - m : target == from ? pb_before : t_after;
      const NetState after{conn_after, pb_after, t_after};
      const NetState before{conn_before, pb_before, t_before};
      const i64 delta = contribution(after, w, from, target, max_net_) -
                        contribution(before, w, from, target, max_net_);
      s_.key_deltas[c] = delta;
      live = live || delta != 0;
    }
    if (!live && !grow) continue;
    const i64* delta = s_.key_deltas.data();
    for (NodeId p : hg_.net_pins(e)) {
      if (hg_.pin_part(p) != from) continue;
      // Most pins of a large net are queued for the block already.
      if (grow && !q.contains(p, to) && s_.pending_marks.insert_new(p)) s_.pending.push_back(p);
      if (!live) continue;
      i64* change = &s_.pin_key_change[static_cast<std::size_t>(p) * k_];
      const bool first = s_.pin_changed.insert_new(p);
      if (first) s_.changed_pins.push_back(p);
      // Bisections in their own lines: a loop over k slots becomes a library call for each pin.
      if (k_ == 2) {
        change[0] = (first ? 0 : change[0]) + delta[0];
        change[1] = (first ? 0 : change[1]) + delta[1];
      } else {
        for (u32 c = 0; c < k_; ++c) change[c] = (first ? 0 : change[c]) + delta[c];
      }
    }
  }
  for (NodeId p : s_.changed_pins) {
    const i64* change = &s_.pin_key_change[static_cast<std::size_t>(p) * k_];
    for (u32 c = 0; c < k_; ++c) {
      const auto target = static_cast<BlockId>(c);
      if (change[c] != 0 && q.contains(p, target)) {
        q.update_key(p, target, q.key(p, target) + change[c]);
      }
    }
  }
  for (NodeId p : s_.pending) insert(p, to);
}

void GreedyRun::check_keys_after_move(NodeId node, BlockId from, BlockId to) {
  for (NetId e : hg_.incident_nets(node)) {
    const bool expanded = hg_.edge_size(e) <= cmaxnet_;
    for (NodeId p : hg_.pins(e)) {
      if (p == node) continue;
      if (expanded && hg_.part_id(p) == unassigned_ && !hg_.is_fixed(p)) {
        ZARVEL_CHECK(s_.queue.contains(p, to), "pin {} of net {} is not queued for block {}", p, e,
                     to);
      }
      for (u32 c = 0; c < k_; ++c) {
        const auto target = static_cast<BlockId>(c);
        if (!s_.queue.contains(p, target)) continue;
        ZARVEL_CHECK_EQ(
            s_.queue.key(p, target), gain::calculate_gain(hg_, p, target, max_net_),
            fmt::format("delta gain mismatch on net {}: pin {} to block {}, move {} -> {}", e, p, c,
                        from, to));
      }
    }
  }
}

void GreedyRun::expand(NodeId node, BlockId to) {
  start_nodes::expand_nets(hg_, s_.expanded, s_.num_edges, static_cast<u32>(to), node, cmaxnet_,
                           [&](NodeId pin) {
                             // Most pins of a large net are queued for the block already; a
                             // pin of an enabled net is a valid id, read unchecked.
                             if (hg_.pin_part(pin) == unassigned_ && !s_.queue.contains(pin, to)) {
                               insert(pin, to);
                             }
                           });
}

void GreedyRun::after_move(NodeId node, BlockId from, BlockId to) {
  KWayPq& q = s_.queue;
  update_keys_after_move(node, from, to);
  if (ip_check_enabled()) check_keys_after_move(node, from, to);

  // Take the node out of every heap, keeping enabled heaps non-empty where a node is left.
  for (u32 c = 0; c < k_; ++c) {
    const auto block = static_cast<BlockId>(c);
    if (!q.contains(node, block)) continue;
    if (block != to && q.is_enabled(block) && q.block_size(block) == 1) {
      insert_unassigned_node(block);
    }
    q.remove(node, block);
  }
  if (!q.is_enabled(to)) insert_unassigned_node(to);
  if (block_weight(to) >= max_weight(to)) q.disable(to);
}

Result<void> GreedyRun::execute() {
  const Context& ctx = base_.ctx;
  KWayPq& q = s_.queue;
  const BlockId saved_unassigned = base_.unassigned_part;
  unassigned_ = variant_ == Variant::round ? kUnassigned : 1;
  base_.unassigned_part = unassigned_;
  base_.reset_partitioning();
  s_.expanded.clear();
  q.clear();

  const auto starts = start_nodes::calculate_start_nodes(base_, k_);
  for (u32 b = 0; b < k_; ++b) {
    for (NodeId v : starts[b]) insert(v, static_cast<BlockId>(b));
  }
  // A block also grows from its fixed nodes: their free neighbours are the nodes it gains most
  // by, and a block grown from its start node alone reached them late or never.
  if (hg_.has_fixed_nodes()) {
    for (NodeId u = 0; u < hg_.initial_num_nodes(); ++u) {
      if (!hg_.node_enabled(u) || !hg_.is_fixed(u)) continue;
      const BlockId b = hg_.fixed_block(u);
      if (b != unassigned_ && static_cast<u32>(b) < k_) expand(u, b);
    }
  }

  const auto& perfect = ctx.initial_partitioning.perfect_part_weights;
  std::vector<Weight> relaxed(perfect.size());
  for (std::size_t b = 0; b < perfect.size(); ++b) {
    relaxed[b] = saturating_i64((1.0 + ctx.partition.epsilon) * static_cast<double>(perfect[b]));
  }
  Weight stop_weight = 0;
  if (unassigned_ != kUnassigned) {
    q.disable(unassigned_);
    const auto u = static_cast<u32>(unassigned_);
    stop_weight = u < perfect.size() ? perfect[u] : 0;
  }
  base_.max_block_weights = perfect;
  for (u32 b = 0; b < k_; ++b) {
    const auto block = static_cast<BlockId>(b);
    if (q.is_enabled(block) && block_weight(block) >= max_weight(block)) q.disable(block);
  }

  u32 phase = 1;
  current_ = 0;
  while (true) {
    if (unassigned_ != kUnassigned && block_weight(unassigned_) < stop_weight) break;
    const auto move = select(phase);
    if (!move) {
      if (phase == 2) break;
      base_.max_block_weights = relaxed;
      phase = 2;
      for (u32 c = 0; c < k_; ++c) {
        const auto block = static_cast<BlockId>(c);
        if (block == unassigned_ || q.is_enabled(block)) continue;
        if (block_weight(block) >= max_weight(block)) continue;
        if (q.block_size(block) > 0) {
          q.enable(block);
        } else {
          insert_unassigned_node(block);
        }
      }
      current_ = 0;
      continue;
    }
    const NodeId node = move->id;
    const BlockId from = hg_.part_id(node);
    if (!base_.assign_hypernode_to_partition(node, move->block)) {
      q.insert(node, move->block, move->key);
      q.disable(move->block);
      continue;
    }
    after_move(node, from, move->block);
  }

  if (variant_ == Variant::round) {
    while (const auto v = base_.get_unassigned_node()) {
      const i64 g0 = gain::calculate_gain(hg_, *v, 0, max_net_);
      const i64 g1 = gain::calculate_gain(hg_, *v, 1, max_net_);
      hg_.set_node_part(*v, g0 <= g1 ? 1 : 0);
    }
  }
  base_.unassigned_part = saved_unassigned;
  base_.max_block_weights = relaxed;
  return base_.perform_fm_refinement();
}

}  // namespace

bool ip_check_enabled() { return current_run().switches.ip_check; }

GreedyScratch::GreedyScratch(u32 k, u32 num_nodes, u32 num_edges_)
    : num_edges(num_edges_),
      queue(k, num_nodes),
      expanded(static_cast<std::size_t>(k) * num_edges_),
      net_seen(num_edges_),
      multiplicity(num_edges_, 0),
      key_deltas(k, 0),
      pin_key_change(static_cast<std::size_t>(k) * num_nodes, 0),
      pin_changed(num_nodes),
      pending_marks(num_nodes) {
  changed_pins.reserve(num_nodes);
  pending.reserve(num_nodes);
}

void insert_node_into_pq(const Hypergraph& hg, BlockId unassigned, KWayPq& queue, NodeId node,
                         BlockId block, bool max_net) {
  if (hg.part_id(node) == block || queue.contains(node, block)) return;
  queue.insert(node, block, gain::calculate_gain(hg, node, block, max_net));
  if (block != unassigned && !queue.is_enabled(block)) queue.enable(block);
}

Result<void> initial_partition(IpBase& base, GreedyScratch& scratch, Variant variant,
                               bool max_net) {
  return GreedyRun(base, scratch, variant, max_net).execute();
}

Result<void> run(Hypergraph& hg, const Context& ctx, Variant variant, bool max_net,
                 const IpHooks& hooks) {
  const u64 salt = ip_salt::kGreedyRound + static_cast<u64>(variant) + (max_net ? 3 : 0);
  IpBase base(hg, ctx, salt, hooks);
  GreedyScratch scratch(ctx.initial_partitioning.k, hg.initial_num_nodes(), hg.initial_num_edges());
  return base.multiple_runs([&] { return initial_partition(base, scratch, variant, max_net); });
}

}  // namespace zarvel::greedy_hhg
