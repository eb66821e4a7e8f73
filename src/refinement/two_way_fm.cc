#include "refinement/two_way_fm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "refinement/fixed_hold.h"
#include "util/check.h"
#include "util/run_state.h"

namespace zarvel {

namespace {

// Net states of a pass, stored in a u32: a block id for "every moved pin went there".
constexpr u32 kFree = 0xFFFFFFFEu;    // -2: no pin moved yet
constexpr u32 kLocked = 0xFFFFFFFFu;  // -1: pins moved into both blocks

// Nets with more pins than this never queue their pins. Queuing them costs their size on every
// pass that moves one of their pins, and passes run after each of the n uncontractions, while a
// single move can hardly uncut a net that large. Few nets of circuits are that large after
// coarsening (ibm01-ibm10 at both epsilons: geometric mean cut +0.02% against no limit); on
// hub-heavy inputs the limit removes two thirds of the local search and lowers the cut.
constexpr u32 kActivationNetSize = 20;

// The simple rule also ends a pass once the nodes moved since the last kept state have, summed,
// this many times the degree of an average node per allowed fruitless move. A move costs the
// degree of its node, and on hub-heavy inputs the fruitless tails of passes wander into nodes of
// hundreds of nets; at 2 the tails cut off never held an improvement on the shared circuits or on
// generated power-law inputs (partitions unchanged), while the 100,000-node power-law input
// queues 30% fewer nodes. At 1 the circuits' cuts moved (+0.26% at epsilon 0.20). The moves
// allowed are those of the pass, so the shorter passes of the fine levels get the smaller budget.
constexpr u64 kFruitlessDegreeFactor = 2;

// A node with more than this many times the average degree of its level queues, when it moves,
// only the pins whose gain the move changes; any other node queues every pin of its small nets.
// On hub-heavy inputs FM prefers moving hubs, and each such move queued hundreds of neighbours
// that never moved and whose gains it had not changed (the 100,000-node power-law input queued a
// hundred nodes per move). Restricting every move this way lost cut; restricting hubs alone did
// not.
constexpr u64 kHubDegreeFactor = 2;

// "r-fm-stop-fine-i" shortens the passes of the levels with at least this many times the
// contraction limit of nodes. After an uncontraction there, an improvement comes within a few
// fruitless moves or not at all (ibm05 and a 10,000-node power-law input: about 90% of the gain
// the passes kept came within 2 and at most 2% after 10), while the first levels after the initial
// partition still move whole clusters and find improvements after long tails (ibm02.weight: one
// after 18 fruitless moves at 337 nodes; bounds that cut such tails cost it 268 -> 293).
constexpr u64 kFineLevelFactor = 4;

// A move visits every net of its node, and on the coarse levels of hub-heavy inputs these are
// hundreds of nets scattered over the net arrays: their records are requested this many nets
// ahead and their pin lists half as far, so the loads overlap instead of stalling one by one.
constexpr std::size_t kPrefetchNets = 8;

// Golden-ratio increment of SplitMix64; spreads seeds that differ in few bits.
constexpr u64 kSeedMultiplier = 0x9E3779B97F4A7C15ull;

[[noreturn, gnu::cold, gnu::noinline]] void block_outside_bisection(BlockId b) {
  check_failed(fmt::format("TwoWayFmRefiner: block {} is not 0 or 1", b));
}

// Read for every queued node and every gain update, so the check stays a compare and a branch.
BlockId other_block(BlockId b) {
  if (static_cast<u32>(b) > 1) [[unlikely]] {
    block_outside_bisection(b);
  }
  return b ^ 1;
}

// Some pin of some net of `v` lies outside its block; a node without nets is no border node.
bool has_cut_net(const Hypergraph& hg, NodeId v) {
  const BlockId b = hg.part_id(v);
  for (NetId e : hg.incident_nets(v)) {
    if (hg.pin_count_in_part(e, b) != hg.edge_size(e)) return true;
  }
  return false;
}

Weight sum_multi_pin_weight(const Hypergraph& hg, NodeId v) {
  Weight sum = 0;
  for (NetId e : hg.incident_nets(v)) {
    if (hg.edge_size(e) >= 2) sum += hg.edge_weight(e);
  }
  return sum;
}

// What a memento says about a net, as bits: the partner's pin was relinked to the
// representative, or dropped because the representative was a pin already; the net was disabled
// until this uncontraction restored it.
constexpr u8 kRelinked = 1;
constexpr u8 kPinDropped = 2;
constexpr u8 kRestored = 4;

}  // namespace

TwoWayFmRefiner::TwoWayFmRefiner(const Context& context, u64 salt)
    : context_(&context),
      rng_(salt + static_cast<u64>(static_cast<i64>(context.partition.seed)) * kSeedMultiplier) {
  const RefinementParameters& r = context.refinement;
  adaptive_ = r.fm_stopping_rule == RefinementStoppingRule::adaptive_opt;
  steps_ = adaptive_ ? 0 : r.fm_stop_i;
  fine_steps_ = adaptive_ ? 0 : r.fm_stop_fine_i;
  alpha_term_ = r.fm_stop_alpha * 0.5 - 0.25;
  oracle_ = current_run().switches.fm_cache_oracle;
}

TwoWayFmRefiner TwoWayFmRefiner::with_salt(const Context& context, u64 salt) {
  return TwoWayFmRefiner(context, salt);
}

void TwoWayFmRefiner::take_storage(TwoWayFmRefiner& spent, bool same_hypergraph) {
  pq_ = std::move(spent.pq_);
  moves_ = std::move(spent.moves_);
  node_state_ = std::move(spent.node_state_);
  // The states stay valid against the stamps they were written with.
  active_stamp_ = spent.active_stamp_;
  moved_stamp_ = spent.moved_stamp_;
  net_state_ = std::move(spent.net_state_);
  fully_active_nets_ = std::move(spent.fully_active_nets_);
  touched_nodes_ = std::move(spent.touched_nodes_);
  interior_nodes_ = std::move(spent.interior_nodes_);
  scratch_nodes_ = std::move(spent.scratch_nodes_);
  gain_cache_ = std::move(spent.gain_cache_);
  uncontracted_nets_ = std::move(spent.uncontracted_nets_);
  net_role_ = std::move(spent.net_role_);
  merged_weight_ = std::move(spent.merged_weight_);
  net_seen_ = std::move(spent.net_seen_);
  repair_nodes_ = std::move(spent.repair_nodes_);
  repair_node_marker_ = std::move(spent.repair_node_marker_);
  repair_net_marker_ = std::move(spent.repair_net_marker_);
  enabled_nodes_ = std::move(spent.enabled_nodes_);
  enabled_nets_ = std::move(spent.enabled_nets_);
  // The net weight sums stay in the cache entries, which the next initialize() keeps.
  known_hypergraph_ = same_hypergraph && spent.initialized_ && spent.cache_enabled_;
  known_weight_test_ = spent.weight_test_;
  initialized_ = false;
}

void TwoWayFmRefiner::read_block_weights(const Hypergraph& hg) {
  const auto& weights = hg.part_weights();
  const auto& sizes = hg.part_sizes();
  for (std::size_t b = 0; b < 2; ++b) {
    block_weights_[b] = b < weights.size() ? weights[b] : 0;
    block_sizes_[b] = b < sizes.size() ? static_cast<i32>(sizes[b]) : 0;
  }
}

bool TwoWayFmRefiner::is_border(const Hypergraph& hg, NodeId v) const {
  if (!weight_test_) return has_cut_net(hg, v);
  const GainCacheEntry& entry = gain_cache_.entry(v);
  ZARVEL_CHECK(entry.valid, "missing FM cache lifecycle repair for node {}", v);
  return entry.value != -entry.multi_pin_weight;
}

// Inlined into both callers: it runs for every node of every pool run without cut-net counting,
// and for the partner of every uncontraction.
[[gnu::always_inline]] inline TwoWayFmRefiner::NodeGain TwoWayFmRefiner::walk_node_gain(
    const Hypergraph& hg, NodeId u, BlockId a, BlockId o) const {
  NodeGain g;
  for (NetId e : hg.nets_of(u)) {
    const Weight w = hg.net_weight(e);
    if (w == 0) g.zero_weight = true;
    if (pin_count(hg, e, o) == 0) g.gain -= w;
    if (pin_count(hg, e, a) == 1) g.gain += w;
    if (hg.net_size(e) >= 2) g.multi_pin_weight += w;
  }
  return g;
}

void TwoWayFmRefiner::initialize(Hypergraph& hg) {
  ZARVEL_CHECK_EQ(context_->partition.perfect_part_weights.size(), std::size_t{2},
                  "TwoWayFmRefiner needs a 2-way context");
  const u32 n = hg.initial_num_nodes();
  const u32 m = hg.initial_num_edges();
  // Buffers taken over from another refiner are reused when they fit exactly.
  if (pq_.queue(0).capacity() == n) {
    pq_.clear();
  } else {
    pq_ = KWayPq2(n);
  }

  moves_.clear();
  moves_.reserve(n);
  // Every pass stamps anew and reads older stamps as idle, so states that fit are kept: the
  // pool initializes a refiner for each of its runs.
  if (node_state_.size() != n) {
    node_state_.assign(n, 0);
    active_stamp_ = 2;
    moved_stamp_ = 3;
  }
  if (net_state_.size() == m) {
    net_state_.reset();
  } else {
    net_state_ = FastResetArray(m, kFree);
  }
  fully_active_nets_.resize(m);
  touched_nodes_.clear();
  touched_nodes_.reserve(n);
  interior_nodes_.clear();
  interior_nodes_.reserve(n);
  scratch_nodes_.clear();
  scratch_nodes_.reserve(n);
  repair_nodes_.clear();
  repair_nodes_.reserve(n);
  repair_node_marker_.resize(n);
  repair_net_marker_.resize(m);
  uncontracted_nets_.clear();
  // Written for a net when an uncontraction first touches it, before any read.
  net_role_.resize(m);
  merged_weight_.resize(m);
  net_seen_.resize(m);

  read_block_weights(hg);
  initialized_ = true;

  const bool known = known_hypergraph_;
  known_hypergraph_ = false;
  if (!known) {
    enabled_nodes_.clear();
    for (NodeId u = 0; u < n; ++u) {
      if (hg.node_enabled(u)) enabled_nodes_.push_back(u);
    }
    enabled_nets_.clear();
    for (NetId e = 0; e < m; ++e) {
      if (hg.edge_enabled(e)) enabled_nets_.push_back(e);
    }
  }

  // Pin counts overstate a node's share of a net that lists it twice, and unassigned nodes have
  // no other block, so the incremental rules hold only without either.
  cache_enabled_ = !hg.has_duplicate_pins();
  for (std::size_t i = 0; i < enabled_nodes_.size() && cache_enabled_; ++i) {
    const BlockId b = hg.part_id(enabled_nodes_[i]);
    cache_enabled_ = b == 0 || b == 1;
  }
  weight_test_ = cache_enabled_;
  counts_tracked_ = cache_enabled_ && hg.k() >= 2;
  if (cache_enabled_ && known) {
    // Every net with two or more pins costs each pin its weight unless it is cut, and a cut net
    // gives its weight back to each pin, twice to a pin alone in its block; a single-pin net
    // costs and saves alike. So with the net weight sums known, only the pins of cut nets are
    // visited, where a full count walks every pin (the initial partitioning pool does this for
    // every run on one hypergraph, and few of its nets are cut). The pool's hypergraph is a
    // coarse one with most ids disabled, so only the enabled ones are visited, and the entries
    // of the others are left as they are: nothing reads them.
    weight_test_ = known_weight_test_;
    gain_cache_.forget_changes();
    for (NodeId u : enabled_nodes_) {
      gain_cache_.assign(u, -gain_cache_.entry(u).multi_pin_weight);
    }
    for (NetId e : enabled_nets_) {
      const u32 in0 = pin_count(hg, e, 0);
      const u32 in1 = pin_count(hg, e, 1);
      if (in0 == 0 || in1 == 0) continue;
      const Weight w = hg.net_weight(e);
      for (NodeId p : hg.net_pins(e)) {
        const u32 own = hg.pin_part(p) == 0 ? in0 : in1;
        gain_cache_.shift(p, own == 1 ? 2 * w : w);
      }
    }
  } else {
    gain_cache_.reset(n);
    if (cache_enabled_) {
      // One walk over a node's nets gives its gain, its net weight sum and the zero-weight test.
      // Without duplicate pins and with every node in block 0 or 1 the gain is the plain count.
      for (NodeId u : enabled_nodes_) {
        const BlockId a = hg.part_id(u);
        const NodeGain g = walk_node_gain(hg, u, a, a ^ 1);
        if (g.zero_weight) weight_test_ = false;
        gain_cache_.assign(u, g.gain);
        gain_cache_.set_multi_pin_weight(u, g.multi_pin_weight);
      }
    }
  }
  check_cache(hg);
}

void TwoWayFmRefiner::after_uncontract(Hypergraph& hg, const Memento& m) {
  if (!cache_enabled_) return;
  // A coarse representative can hold thousands of nets, so only the memento's nets are
  // revisited; the partner's nets are exactly those of the memento's net actions.
  update_representative(hg, m);
  // One walk over the partner's nets, which are enabled, gives its gain and its net weight sum;
  // the cache holds no node with duplicate pins or outside blocks 0 and 1.
  const NodeId p = m.partner;
  const BlockId a = hg.part_id(p);
  const NodeGain g = walk_node_gain(hg, p, a, other_block(a));
  gain_cache_.assign(p, g.gain);
  gain_cache_.set_multi_pin_weight(p, g.multi_pin_weight);
  check_cache(hg);
}

void TwoWayFmRefiner::update_representative(const Hypergraph& hg, const Memento& m) {
  net_seen_.clear();
  uncontracted_nets_.clear();
  const auto touch = [&](NetId e, u8 role) {
    if (net_seen_.insert_new(e)) {
      net_role_[e] = 0;
      merged_weight_[e] = 0;
      uncontracted_nets_.push_back(e);
    }
    net_role_[e] |= role;
  };
  for (const NetAction& action : m.net_actions) {
    touch(action.net, action.kind == NetAction::Kind::Removed ? kPinDropped : kRelinked);
  }
  for (NetId e : m.removed_single_pin_nets) touch(e, kRestored);
  for (const auto& [kept, removed] : m.removed_parallel_nets) {
    touch(kept, 0);
    touch(removed, kRestored);
    merged_weight_[kept] += hg.edge_weight(removed);
  }

  // Pin counts and weights are read after the uncontraction; before it, a net whose pin was
  // dropped had one pin less in the representative's block, and a kept parallel net also carried
  // the weights of the nets merged into it. Relinked nets left the representative, restored ones
  // joined it.
  const NodeId u = m.representative;
  const BlockId a = hg.part_id(u);
  const BlockId o = other_block(a);
  i64 gain_delta = 0;
  Weight weight_delta = 0;
  for (NetId e : uncontracted_nets_) {
    const u8 role = net_role_[e];
    const Weight w = hg.edge_weight(e);
    if (w == 0) weight_test_ = false;
    const u32 in_a = hg.pin_count_in_part(e, a);
    const i64 none_in_o = hg.pin_count_in_part(e, o) == 0 ? 1 : 0;
    const u32 size = hg.edge_size(e);
    if ((role & kRelinked) == 0) {
      gain_delta += w * ((in_a == 1 ? 1 : 0) - none_in_o);
      if (size >= 2) weight_delta += w;
    }
    if ((role & kRestored) == 0) {
      const u32 dropped = (role & kPinDropped) != 0 ? 1 : 0;
      const Weight before = w + merged_weight_[e];
      gain_delta -= before * ((in_a - dropped == 1 ? 1 : 0) - none_in_o);
      if (size - dropped >= 2) weight_delta -= before;
    }
  }
  gain_cache_.shift(u, gain_delta);
  gain_cache_.add_multi_pin_weight(u, weight_delta);
}

void TwoWayFmRefiner::repair_after_external_moves(const Hypergraph& hg,
                                                  std::span<const NodeId> moved) {
  if (moved.empty() || !cache_enabled_) return;
  repair_node_marker_.clear();
  repair_net_marker_.clear();
  repair_nodes_.clear();
  const auto add_node = [&](NodeId u) {
    if (repair_node_marker_.contains(u)) return;
    repair_node_marker_.insert(u);
    repair_nodes_.push_back(u);
  };
  for (NodeId x : moved) {
    add_node(x);
    for (NetId e : hg.incident_nets(x)) {
      if (repair_net_marker_.contains(e)) continue;
      repair_net_marker_.insert(e);
      for (NodeId p : hg.pins(e)) add_node(p);
    }
  }
  for (NodeId u : repair_nodes_) gain_cache_.rebuild(hg, u);
  check_cache(hg);
}

void TwoWayFmRefiner::check_cache(const Hypergraph& hg) const {
  if (!oracle_ || !cache_enabled_) return;
  gain_cache_.check(hg);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    ZARVEL_CHECK_EQ(sum_multi_pin_weight(hg, u), gain_cache_.entry(u).multi_pin_weight,
                    fmt::format("net weight sum of {}", u));
    ZARVEL_CHECK_EQ(has_cut_net(hg, u), is_border(hg, u), fmt::format("border test of {}", u));
  }
}

i64 TwoWayFmRefiner::current_gain(const Hypergraph& hg, NodeId v) const {
  if (!cache_enabled_) return compute_gain(hg, v);
  const GainCacheEntry& entry = gain_cache_.entry(v);
  ZARVEL_CHECK(entry.valid, "missing FM cache lifecycle repair for node {}", v);
  if (oracle_) ZARVEL_CHECK_EQ(entry.value, compute_gain(hg, v), fmt::format("gain of {}", v));
  return entry.value;
}

bool TwoWayFmRefiner::held_across(const Hypergraph& hg, NodeId v) const {
  if (hg.is_fixed(v) || !is_border(hg, v) || current_gain(hg, v) > 0) return false;
  return held_by_fixed_nodes(hg, v, other_block(hg.part_id(v)));
}

void TwoWayFmRefiner::activate(const Hypergraph& hg, NodeId v,
                               std::span<const Weight> max_block_weights) {
  const u32 state = node_state_[v];
  if (state == active_stamp_ || state == moved_stamp_) return;
  const BlockId target = queue_if_border(hg, v);
  if (target != kUnassigned && takes_moves(target, max_block_weights)) pq_.enable(target);
}

std::optional<i64> TwoWayFmRefiner::checked_border_gain(const Hypergraph& hg, NodeId v) const {
  if (weight_test_) {
    const GainCacheEntry& entry = gain_cache_.entry(v);
    ZARVEL_CHECK(entry.valid, "missing FM cache lifecycle repair for node {}", v);
    if (entry.value == -entry.multi_pin_weight || hg.is_fixed(v)) return std::nullopt;
    if (oracle_) ZARVEL_CHECK_EQ(entry.value, compute_gain(hg, v), fmt::format("gain of {}", v));
    return entry.value;
  }
  if (!is_border(hg, v) || hg.is_fixed(v)) return std::nullopt;
  return current_gain(hg, v);
}

// Inlined into the loop over the nodes a move touched, tens per move, where the call cost as
// much as the queueing; the checked and the cacheless paths stay out of line.
[[gnu::always_inline]] inline BlockId TwoWayFmRefiner::queue_if_border(const Hypergraph& hg,
                                                                       NodeId v) {
  i64 gain;
  if (weight_test_ && !oracle_) [[likely]] {
    // Most activations are of pins of the moved node's nets: one read of the cache entry serves
    // the border test and the gain.
    const GainCacheEntry& entry = gain_cache_.entry(v);
    ZARVEL_CHECK(entry.valid, "missing FM cache lifecycle repair for node {}", v);
    if (entry.value == -entry.multi_pin_weight || hg.is_fixed(v)) return kUnassigned;
    gain = entry.value;
  } else {
    const std::optional<i64> checked = checked_border_gain(hg, v);
    if (!checked) return kUnassigned;
    gain = *checked;
  }
  const BlockId target = other_block(hg.pin_part(v));
  pq_.insert(v, target, gain);
  node_state_[v] = active_stamp_;
  return target;
}

// Inlined: a move runs these once per pin of its nets, and the call costs as much as the update.
[[gnu::always_inline]] inline void TwoWayFmRefiner::update_pin(const Hypergraph& hg, NodeId u,
                                                               i64 delta) {
  // Exactly the active nodes are queued, each for the block it is not in, so the block lookup
  // is skipped for all others and the queue is not asked.
  if (is_active(u)) pq_.update_queued(u, other_block(hg.pin_part(u)), delta);
  if (delta != 0 && cache_enabled_) gain_cache_.add(u, delta);
}

[[gnu::always_inline]] inline void TwoWayFmRefiner::perform_non_zero_full_update(
    const Hypergraph& hg, NodeId u, i64 delta, u32& active_count) {
  const u32 state = node_state_[u];
  if (state != moved_stamp_) {
    if (state == active_stamp_) {
      update_pin(hg, u, delta);
      ++active_count;
      return;
    }
    if (state != kTouched) {
      ++active_count;
      touched_nodes_.push_back(u);
      node_state_[u] = kTouched;
    }
  }
  if (delta != 0 && cache_enabled_) gain_cache_.add(u, delta);
}

void TwoWayFmRefiner::delta_update_impl(const Hypergraph& hg, BlockId from, NetId e,
                                        const NetCounts& c, bool update_queue, bool queue_changed) {
  const u32 pf = c.in_from;
  const u32 pt = c.in_to;
  const Weight w = hg.net_weight(e);
  const u32 s = c.size;
  for (NodeId u : hg.net_pins(e)) {
    if (c.interior && is_active(u)) interior_nodes_.push_back(u);
    const bool in_from = hg.pin_part(u) == from;
    i64 delta;
    if (s == 2) {
      delta = in_from ? 2 * w : -2 * w;
    } else if (pf == 0 || pt == 1) {
      delta = pt == 1 ? w : -w;
    } else if (in_from) {
      delta = pf == 1 ? w : 0;
    } else {
      delta = pt == 2 ? -w : 0;
    }
    if (delta == 0) continue;
    if (queue_changed) {
      // After a move that queued the whole net only a hub's move can have left pins idle here.
      const u32 state = node_state_[u];
      if (state != moved_stamp_ && state != active_stamp_ && state != kTouched) {
        touched_nodes_.push_back(u);
        node_state_[u] = kTouched;
      }
    }
    if (update_queue && !is_moved(u)) {
      update_pin(hg, u, delta);
    } else if (cache_enabled_) {
      gain_cache_.add(u, delta);
    }
  }
}

// Inlined: most nets of a move come here, and the call with its saved registers and the counts
// passed through memory cost a tenth of the update.
[[gnu::always_inline]] inline void TwoWayFmRefiner::full_update(const Hypergraph& hg, BlockId from,
                                                                NetId e, const NetCounts& c,
                                                                bool hub) {
  const u32 pf = c.in_from;
  const u32 pt = c.in_to;
  const Weight w = hg.net_weight(e);
  const u32 s = c.size;
  u32 active_count = 1;  // the moved node
  if (pt == 1 || pf == 0) {
    // The net just became cut (every pin gains w) or internal to `to` (every pin loses w).
    const i64 uniform = pt == 1 ? w : -w;
    for (NodeId u : hg.net_pins(e)) {
      if (c.interior && is_active(u)) interior_nodes_.push_back(u);
      const i64 delta = s != 2 ? uniform : (hg.pin_part(u) == from ? 2 * w : -2 * w);
      perform_non_zero_full_update(hg, u, delta, active_count);
    }
  } else if (pf != 1 && pt != 2) {
    // No pin's gain changes: nothing to do once every unmoved pin is queued or when a hub moved,
    // else the walk only queues the idle pins. The stamps are held in locals here and below, as
    // every store into the states or the touched list would make the compiler read them again.
    if (hub || fully_active_nets_.contains(e)) return;
    const u32 moved = moved_stamp_;
    const u32 active = active_stamp_;
    for (NodeId u : hg.net_pins(e)) {
      const u32 state = node_state_[u];
      if (state == moved || state == kTouched) continue;
      ++active_count;
      if (state != active) {
        touched_nodes_.push_back(u);
        node_state_[u] = kTouched;
      }
    }
  } else {
    const u32 moved = moved_stamp_;
    const u32 active = active_stamp_;
    for (NodeId u : hg.net_pins(e)) {
      const bool in_from = hg.pin_part(u) == from;
      i64 delta = 0;
      if (pf == 1 && in_from) delta = w;
      if (pt == 2 && !in_from) delta = -w;
      bool was_active = false;
      const u32 state = node_state_[u];
      if (state != moved) {
        if (state == active) {
          was_active = true;
          ++active_count;
          if (delta != 0) update_pin(hg, u, delta);
        } else if (state != kTouched && (!hub || delta != 0)) {
          ++active_count;
          touched_nodes_.push_back(u);
          node_state_[u] = kTouched;
        }
      }
      if (!was_active && delta != 0 && cache_enabled_) gain_cache_.add(u, delta);
    }
  }
  if (active_count == s) {
    fully_active_nets_.insert(e);
  } else {
    fully_active_nets_.erase(e);
  }
}

void TwoWayFmRefiner::update_neighbours(Hypergraph& hg, NodeId v, BlockId from, BlockId to,
                                        bool shift_counts) {
  const bool hub = hg.degree_of(v) > hub_degree_;
  GainCacheEntry before;
  if (cache_enabled_) before = gain_cache_.begin_move(v);
  const std::span<const NetId> nets = hg.nets_of(v);
  for (std::size_t i = 0; i < nets.size(); ++i) {
    const NetId e = nets[i];
    if (i + kPrefetchNets < nets.size()) {
      const NetId ahead = nets[i + kPrefetchNets];
      hg.prefetch_net(ahead);
      net_state_.prefetch(ahead);
    }
    if (i + kPrefetchNets / 2 < nets.size()) hg.prefetch_pins(nets[i + kPrefetchNets / 2]);
    NetCounts c{0, 0, hg.net_size(e), false};
    if (shift_counts) {
      const Hypergraph::MovedPinCounts moved = hg.move_pin_count(e, from, to);
      c.in_from = moved.in_from;
      c.in_to = moved.in_to;
    } else {
      c.in_from = pin_count(hg, e, from);
      c.in_to = pin_count(hg, e, to);
    }
    // Queued pins of a net the move made internal are tested after the move: an idle node stays
    // idle, and activation skips interior nodes anyway. Queue states do not change during the
    // updates, so the pin loops below collect them on their way; most nets still have a pin in
    // `from`, which needs no look at the pin list.
    c.interior = c.in_from == 0 && c.in_to == c.size;
    if (c.size > kActivationNetSize) {
      // A large net would queue all its pins on every pass that touches it, while one move can
      // hardly make it uncut: its pins only take the gain changes, and only when a pin count
      // crosses 0, 1 or 2, and wait for activation through their smaller nets.
      if (c.changes_gains()) delta_update_impl(hg, from, e, c, true, false);
      continue;
    }
    const u32 state = net_state_.get(e);
    if (state == kLocked) {
      // Only pins that already moved can change gain on a net locked in both directions.
      if (cache_enabled_) {
        if (c.changes_gains()) delta_update_impl(hg, from, e, c, false, false);
      } else if (c.interior) {
        for (NodeId u : hg.net_pins(e)) {
          if (is_active(u)) interior_nodes_.push_back(u);
        }
      }
    } else if (state == static_cast<u32>(to)) {
      if (c.changes_gains()) delta_update_impl(hg, from, e, c, true, true);
    } else {
      full_update(hg, from, e, c, hub);
      net_state_.set(e, state == kFree ? static_cast<u32>(to) : kLocked);
    }
  }
  if (cache_enabled_) gain_cache_.finish_move(v, before);
}

u64 TwoWayFmRefiner::average_degree(const Hypergraph& hg) {
  const u64 nodes = std::max<u64>(1, hg.current_num_nodes());
  return std::max<u64>(1, hg.current_num_pins() / nodes);
}

u64 TwoWayFmRefiner::fruitless_degree_budget(const Hypergraph& hg) const {
  if (adaptive_) return std::numeric_limits<u64>::max();
  return u64{pass_steps_} * kFruitlessDegreeFactor * average_degree(hg);
}

bool TwoWayFmRefiner::stopping_rule_allows_move(double log_nodes, u32 fruitless) const {
  if (!adaptive_) return fruitless < pass_steps_;
  const double s = static_cast<double>(steps_);
  if (mean_gain_ == 0.0) return log_nodes >= s;
  return log_nodes >= s || variance_ / (mean_gain_ * mean_gain_) * alpha_term_ > s;
}

void TwoWayFmRefiner::record_gain(i64 gain) {
  const double g = static_cast<double>(gain);
  const u32 before = steps_++;
  if (before == 0) {
    running_mean_ = mean_gain_ = g;
    running_m2_ = 0.0;
    return;
  }
  const double n = static_cast<double>(steps_);
  const double d = g - running_mean_;
  running_mean_ += d / n;
  running_m2_ += d * (g - running_mean_);
  variance_ = running_m2_ / (n - 1.0);
  mean_gain_ = running_mean_;
}

bool TwoWayFmRefiner::refine(Hypergraph& hg, std::span<const NodeId> nodes,
                             std::span<const Weight> max_block_weights, Metrics& metrics) {
  if (!initialized_) initialize(hg);
  read_block_weights(hg);

  pq_.clear();
  active_stamp_ += 2;
  moved_stamp_ += 2;
  if (moved_stamp_ == 0xFFFFFFFFu || active_stamp_ > 0xFFFFFFFDu) {
    std::fill(node_state_.begin(), node_state_.end(), 0u);
    active_stamp_ = 2;
    moved_stamp_ = 3;
  }
  moves_.clear();
  fully_active_nets_.clear();
  net_state_.reset();

  // Without a contraction limit (initial partitioning) there are no levels to tell apart.
  pass_steps_ = steps_;
  const u64 fine_level = kFineLevelFactor * context_->coarsening.contraction_limit;
  const bool fine = fine_level > 0 && hg.current_num_nodes() >= fine_level;
  if (fine_steps_ > 0 && fine) pass_steps_ = std::min(steps_, fine_steps_);
  // The queue limits may exceed the bound by a node so that a block at its bound can still swap,
  // but a state over the bound is never kept. Where the bound is tight and many moves gain by
  // entering the heavier block, as on hub-heavy inputs, passes spent their fruitless moves
  // piling nodes into it (the 30,000-node power-law input: three quarters of all moves) and
  // rolled all of them back; once a move leaves a block over the bound, the next one must leave
  // it, and such swaps now get kept (cut -5% there). The coarse levels keep the long excursions:
  // their moves are whole clusters of uneven weight that a lighter block takes in several steps
  // (ibm02.weight at epsilon 0.04: 268 -> 293 with the rule on every level).
  over_bound_ = false;
  for (std::size_t b = 0; b < 2; ++b) {
    bound_[b] = fine ? context_->partition.max_part_weights[b] : std::numeric_limits<Weight>::max();
  }

  scratch_nodes_.assign(nodes.begin(), nodes.end());
  rng_.shuffle_range(scratch_nodes_, 0, scratch_nodes_.size());
  // A node that is a border node only because nodes fixed to the other block sit on its cut nets
  // stays where it is: those nets leave the cut only if every pin of its block follows, against
  // the gains of the nodes it pulls in, so a pass from such a node ends rolled back (with 1% of the
  // nodes fixed at random: more than half of all passes, none of them kept an improvement). It
  // still moves when a pass that starts elsewhere reaches it.
  const bool skip_held = hg.has_fixed_nodes();
  for (NodeId v : scratch_nodes_) {
    if (skip_held && held_across(hg, v)) continue;
    activate(hg, v, max_block_weights);
  }

  if (adaptive_) {
    steps_ = 0;
    variance_ = 0.0;
  }

  const std::vector<i64>& perfect = context_->partition.perfect_part_weights;
  const std::vector<i64>& max_allowed = context_->partition.max_part_weights;
  const Weight initial_objective = metrics.cut;
  const double initial_imbalance = metrics.imbalance;
  const double log_nodes = std::log(static_cast<double>(hg.current_num_nodes()));
  Weight objective = initial_objective;
  Weight best_objective = initial_objective;
  double best_imbalance = initial_imbalance;
  std::size_t best_index = 0;  // number of moves kept
  u32 fruitless = 0;
  // Degrees of the nodes moved since the last kept state, against the simple rule's budget.
  u64 fruitless_degrees = 0;
  const u64 degree_budget = fruitless_degree_budget(hg);
  hub_degree_ = kHubDegreeFactor * average_degree(hg);

  while ((pq_.is_enabled(0) || pq_.is_enabled(1)) && pq_.size() != 0 &&
         stopping_rule_allows_move(log_nodes, fruitless) && fruitless_degrees <= degree_budget) {
    const auto top = pq_.delete_max();
    ZARVEL_CHECK(top.has_value(), "non-empty FM queue must yield a move");
    const NodeId v = top->id;
    // Without the cache the queue keys may be off where a net lists a node twice (each listing
    // is updated), so the move's own gain is recounted to keep the objective exact.
    const i64 gain = cache_enabled_ ? top->key : compute_gain(hg, v);
    const BlockId to = top->block;
    const BlockId from = hg.part_id(v);

    const Weight w = hg.node_weight(v);
    block_weights_[from] -= w;
    block_weights_[to] += w;
    --block_sizes_[from];
    ++block_sizes_[to];
    // Where every node is in block 0 or 1 no net is stale, and the gain updates shift the counts
    // of each net as they read it.
    if (counts_tracked_) {
      hg.begin_counted_move(v, from, to);
    } else {
      hg.set_node_part(v, to);
    }
    over_bound_ = block_weights_[0] > bound_[0] || block_weights_[1] > bound_[1];

    if (!takes_moves(to, max_block_weights)) pq_.disable(to);
    if (takes_moves(from, max_block_weights) && pq_.is_nonempty(from)) pq_.enable(from);

    const double imbalance =
        std::max(
            std::max(0.0, static_cast<double>(block_weights_[0]) / static_cast<double>(perfect[0])),
            static_cast<double>(block_weights_[1]) / static_cast<double>(perfect[1])) -
        1.0;

    if (adaptive_) record_gain(gain);
    node_state_[v] = moved_stamp_;

    update_neighbours(hg, v, from, to, counts_tracked_);
    // The block weights stay as they are while the touched nodes are queued, so whether a queue
    // may be enabled is asked once per block.
    bool queued[2] = {false, false};
    for (NodeId u : touched_nodes_) {
      node_state_[u] = 0;  // idle
      const BlockId target = queue_if_border(hg, u);
      if (target != kUnassigned) queued[target] = true;
    }
    touched_nodes_.clear();
    for (BlockId b = 0; b < 2; ++b) {
      if (queued[b] && takes_moves(b, max_block_weights)) pq_.enable(b);
    }

    for (NodeId u : interior_nodes_) {
      if (is_moved(u) || is_border(hg, u)) continue;
      if (is_active(u)) pq_.remove(u, other_block(hg.part_id(u)));
      // Idle again: a later move may make it a border node and queue it in this pass.
      node_state_[u] = active_stamp_ - 1;
    }
    interior_nodes_.clear();

    check_cache(hg);
    moves_.push_back(v);

    objective -= gain;
    const bool within = objective < best_objective && block_weights_[0] <= max_allowed[0] &&
                        block_weights_[1] <= max_allowed[1];
    const bool rebalanced = imbalance < best_imbalance && objective <= best_objective;
    if (block_sizes_[from] > 0 && (within || rebalanced)) {
      metrics.cut = objective;
      metrics.km1 = objective;
      metrics.imbalance = imbalance;
      if (adaptive_) {
        steps_ = 0;
        variance_ = 0.0;
      }
      if (cache_enabled_) gain_cache_.set_baseline();
      fruitless = 0;
      best_objective = objective;
      best_imbalance = imbalance;
      best_index = moves_.size();
      fruitless_degrees = 0;
    } else {
      ++fruitless;
      fruitless_degrees += hg.node_degree(v);
    }
  }

  for (std::size_t i = moves_.size(); i > best_index; --i) {
    const NodeId u = moves_[i - 1];
    const BlockId b = hg.part_id(u);
    const BlockId o = other_block(b);
    const Weight w = hg.node_weight(u);
    block_weights_[b] -= w;
    block_weights_[o] += w;
    --block_sizes_[b];
    ++block_sizes_[o];
    if (counts_tracked_) {
      hg.begin_counted_move(u, b, o);
      for (NetId e : hg.nets_of(u)) hg.move_pin_count(e, b, o);
    } else {
      hg.set_node_part(u, o);
    }
  }
  if (cache_enabled_) gain_cache_.rollback();
  check_cache(hg);

  if (best_objective < initial_objective) return true;
  return initial_imbalance > context_->partition.epsilon && best_imbalance < initial_imbalance;
}

}  // namespace zarvel
