/*
 * Drives coarsening from the first contraction to the last undo. coarsen runs the optional cluster
 * and net-collapse passes, groups isolated nodes, then rates all nodes into a priority queue and
 * keeps contracting the top node with its stored target until the limit, the deadline or an empty
 * queue stops it. perform_contraction keeps the hypergraph, embedding, rater, pin index, history
 * and weight checkpoints in step. Stale ratings are refreshed right after a contraction or, under
 * the lazy policy, when their node reaches the top. release_coarsening_state ends this phase, and
 * uncontract_next walks the history backwards.
 */
#include "coarsening/diffusion_rating.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "coarsening/pre_passes.h"
#include "timing.h"
#include "util/diag.h"

namespace zarvel {
namespace {

// Accumulates elapsed milliseconds into a counter; reads no clock when timing is off.
class Stopwatch {
 public:
  explicit Stopwatch(bool on) : on_(on) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  void add_to(f64& ms) const {
    if (!on_) return;
    ms += std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

// Nets with more pins than this are read through the community index while partners must share
// a community. Below it, reading every pin costs about what a group lookup does, and keeping the
// index in step with the contractions would cost more than it saves.
constexpr u32 kIndexedNetSize = 64;

Weight heaviest_enabled_node(const Hypergraph& hg) {
  Weight heaviest = 0;
  bool any = false;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    heaviest = any ? std::max(heaviest, hg.node_weight(u)) : hg.node_weight(u);
    any = true;
  }
  return heaviest;
}

}  // namespace

DiffusionRatingCoarsener::DiffusionRatingCoarsener(Hypergraph hypergraph, const Context& context)
    : hypergraph_(std::move(hypergraph)),
      context_(context),
      rater_(hypergraph_.initial_num_nodes(), context.partition.seed),
      pq_(hypergraph_.initial_num_nodes()) {
  // The parameter has been moved from by now, so the sizes come from the member, which is declared
  // before rater_ and pq_ and thus ready for their initialisers too.
  const u32 n = hypergraph_.initial_num_nodes();
  target_.assign(n, kInvalidId);
  touched_.assign(hypergraph_.initial_num_edges(), 0);
  fresh_.assign(n, 0);
  rerated_.resize(n);
  dropped_.resize(n);
  history_.reserve(n);
  levels_.push_back({n, heaviest_enabled_node(hypergraph_)});
  count_fixed_nodes();
}

void DiffusionRatingCoarsener::count_fixed_nodes() {
  fixed_nodes_ = 0;
  fixed_blocks_ = 0;
  if (!hypergraph_.has_fixed_nodes()) return;
  std::vector<BlockId> blocks;
  for (NodeId u = 0; u < hypergraph_.initial_num_nodes(); ++u) {
    if (!hypergraph_.node_enabled(u) || !hypergraph_.is_fixed(u)) continue;
    ++fixed_nodes_;
    blocks.push_back(hypergraph_.fixed_block(u));
  }
  // Sorted blocks 0, 0, 2, 2, 2 leave two distinct ones, so five fixed nodes count as two in
  // counted_nodes.
  std::sort(blocks.begin(), blocks.end());
  fixed_blocks_ = static_cast<u32>(std::unique(blocks.begin(), blocks.end()) - blocks.begin());
}

void DiffusionRatingCoarsener::merge_fixed_nodes() {
  if (fixed_nodes_ <= fixed_blocks_) return;
  // Initial partitioning puts every one of them into their block whatever it does, so one node
  // per block stands for them all; uncoarsening splits them again first, before any free node.
  std::vector<std::pair<BlockId, NodeId>> fixed;
  for (NodeId u = 0; u < hypergraph_.initial_num_nodes(); ++u) {
    if (hypergraph_.node_enabled(u) && hypergraph_.is_fixed(u)) {
      fixed.push_back({hypergraph_.fixed_block(u), u});
    }
  }
  std::sort(fixed.begin(), fixed.end());
  // Outside a V-cycle all blocks are unassigned; inside one a fixed node sits in its block. The
  // policy may keep fixed nodes out of coarsening altogether.
  const auto may_merge = [&](NodeId u, NodeId v) {
    return hypergraph_.part_id(u) == hypergraph_.part_id(v) &&
           fixed_blocks_allow(hypergraph_, u, v, context_.coarsening.fixed_vertex_acceptance);
  };
  std::vector<NodeId> round;
  for (std::size_t begin = 0; begin < fixed.size();) {
    std::size_t end = begin;
    round.clear();
    for (; end < fixed.size() && fixed[end].first == fixed[begin].first; ++end) {
      round.push_back(fixed[end].second);
    }
    begin = end;
    // Each round pairs neighbours in the list: a, b, c, d, e becomes a, c, e, then a, e, then a. A
    // refused pair keeps both nodes, and a round that contracts nothing ends the block, so several
    // nodes can remain.
    while (round.size() > 1) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < round.size(); i += 2) {
        const NodeId u = round[i];
        if (i + 1 < round.size() && may_merge(u, round[i + 1])) {
          perform_contraction(u, round[i + 1]);
        } else if (i + 1 < round.size()) {
          round[kept++] = round[i + 1];
        }
        round[kept++] = u;
      }
      if (kept == round.size()) break;
      round.resize(kept);
    }
  }
}

Result<void> DiffusionRatingCoarsener::coarsen(u32 limit) {
  const CoarseningParameters& c = context_.coarsening;
  const bool timing = timing::enabled();
  const bool lazy = c.lazy_rerating != 0;
  rebuilds_.clear();
  count_fixed_nodes();

  if (c.algorithm == CoarseningAlgorithm::diffusion_rating ||
      c.embedding_in_other_coarseners != 0) {
    const Stopwatch sw(timing);
    embedding_.init(hypergraph_, context_);
    sw.add_to(embed_ms_);
  }

  const i32 passes = c.cluster_passes;
  auto run_cluster_passes = [&] {
    const Stopwatch sw(timing);
    cluster_passes(*this, passes, limit);
    sw.add_to(cluster_ms_);
  };
  if (c.cluster_order == 1 && passes > 0) run_cluster_passes();
  if (c.net_collapse != 0) {
    const Stopwatch sw(timing);
    collapse_coherent_nets(*this, -1.0);
    sw.add_to(collapse_ms_);
  }
  if (c.cluster_order == 0 && passes > 0) run_cluster_passes();

  group_isolated_nodes(limit);

  rechecks_left_ = std::max(0, c.embedding_recheck);
  // With 1000 initial nodes the rebuilds fall due at 500, 250, 125 and so on, as long as rechecks
  // are left. The count is the initial one, so if the passes above already went below half, the
  // first is due as the loop starts.
  next_recheck_ = c.embedding_recheck > 0 ? hypergraph_.initial_num_nodes() / 2 : 0;

  pq_.clear();
  if (lazy) clear_dirty();
  // Built only now because the passes above contract without the index following, and before the
  // first rating, which already reads it.
  if (rater_.refuses_cross_community(context_)) {
    pin_index_.build(hypergraph_, kIndexedNetSize);
    pin_index_on_ = true;
  }
  if (auto r = rate_all_hypernodes(); !r) return r;
  clear_rerated();
  clear_dropped();

  // Communities keep the natural clusters whole while coarse nodes are small against them;
  // with a few coarse nodes per community left, they would also fix where the cut can run.
  u32 lift_at = 0;
  // Zero means that no lift is pending. With community_lift at 3 and 200 communities, the lift is
  // due at 600 nodes; the cap keeps the product within u32.
  if (c.community_policy == 0 && c.community_lift > 0.0) {
    lift_at =
        static_cast<u32>(std::min(c.community_lift * static_cast<f64>(count_communities()), 4.0e9));
  }
  const auto lift = [&]() -> Result<void> {
    if (diff_debug_enabled()) {
      diag("[communities] lifted at {} nodes ({})\n", hypergraph_.current_num_nodes(),
           pq_.empty() ? "no partner left" : "size");
    }
    // Reset so that the lift happens once; otherwise the loop would come back here without end, as
    // a pending lift keeps it running even on an empty queue.
    lift_at = 0;
    rater_.lift_communities();
    drop_pin_index();
    pq_.clear();
    if (lazy) clear_dirty();
    return rate_all_hypernodes();
  };

  const Stopwatch loop(timing);
  // A run that must deliver coarsens on: bisecting a large level would cost more than the rest.
  const u64 abandon_at =
      context_.partition.deliver_when_abandoned ? 0 : context_.partition.abandon_at_ns;
  u32 until_clock = 0;
  while (!pq_.empty() || lift_at != 0) {
    if (counted_nodes() <= limit) break;
    if (lift_at != 0 && (pq_.empty() || hypergraph_.current_num_nodes() <= lift_at)) {
      if (auto r = lift(); !r) return r;
      continue;
    }
    // The clock is read now and then only: a contraction costs far less than reading it.
    if (abandon_at != 0 && ++until_clock == 1024) {
      until_clock = 0;
      if (timing::passed(abandon_at)) break;
    }
    if (rechecks_left_ > 0 && hypergraph_.current_num_nodes() <= next_recheck_) {
      auto more = recheck_embedding();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
    ZARVEL_CHECK(!pq_.empty(), "pq is non-empty inside the loop");
    const NodeId u = pq_.top().id;

    // The top key may date from before a net of u changed. Re-rating moves u to its proper place
    // or removes it, and the loop looks at the top again; u is contracted only once it gets there
    // with a current key. The fresh stamp keeps it from being found dirty again at once.
    if (lazy && is_dirty(u)) {
      fresh_[u] = epoch_;
      if (auto r = rerate_queued(u); !r) return r;
      continue;
    }

    const NodeId v = target_[u];
    perform_contraction(u, v);
    pq_.remove(v);
    if (lazy) {
      // Marking comes first: it opens a new epoch and stamps u as fresh in it, which the rating
      // that follows makes true. u is still queued here, as reading the top did not take it out.
      mark_neighbours_dirty(u);
      if (auto r = rerate_queued(u); !r) return r;
    } else {
      if (auto r = rerate_eager(u); !r) return r;
      // Keeps the walk over the neighbours from rating u a second time, as u is itself a pin of
      // its nets.
      rerated_.insert(u);
      if (auto r = update_neighbours_eager(u); !r) return r;
      clear_rerated();
    }
  }
  loop.add_to(pq_ms_);
  drop_pin_index();
  merge_fixed_nodes();

  if (timing) diag("{}\n", timer_line("diff-timers"));
  return {};
}

u32 DiffusionRatingCoarsener::count_communities() const {
  std::vector<i32> ids;
  ids.reserve(hypergraph_.current_num_nodes());
  for (NodeId u = 0; u < hypergraph_.initial_num_nodes(); ++u) {
    if (hypergraph_.node_enabled(u)) ids.push_back(hypergraph_.community(u));
  }
  std::sort(ids.begin(), ids.end());
  return static_cast<u32>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

void DiffusionRatingCoarsener::group_isolated_nodes(u32 limit) {
  const Weight max_weight = context_.coarsening.max_allowed_node_weight;
  NodeId group = kInvalidId;
  for (NodeId u = 0; u < hypergraph_.initial_num_nodes(); ++u) {
    if (counted_nodes() <= limit) return;
    if (!hypergraph_.node_enabled(u) || hypergraph_.node_degree(u) != 0) continue;
    // With a limit of 10 and weights 4, 5, 3, the first two form a group of 9; adding 3 would make
    // 12, so that node opens the next group. Earlier groups are not tried again.
    if (group != kInvalidId &&
        hypergraph_.node_weight(group) + hypergraph_.node_weight(u) <= max_weight &&
        fixed_blocks_allow(hypergraph_, group, u, context_.coarsening.fixed_vertex_acceptance)) {
      perform_contraction(group, u);
    } else {
      group = u;
    }
  }
}

Result<bool> DiffusionRatingCoarsener::recheck_embedding() {
  const CoarseningParameters& c = context_.coarsening;
  if (!embedding_.built()) {
    --rechecks_left_;
    next_recheck_ /= 2;
    return true;
  }
  const bool timing = timing::enabled();
  const u32 nodes = hypergraph_.current_num_nodes();
  {
    const Stopwatch sw(timing);
    embedding_.init(hypergraph_, context_);
    if (diff_debug_enabled()) {
      diag("[diff-embed-recheck] nodes={} sweeps={} cols={}\n", nodes, c.sweeps, embedding_.cols());
    }
    sw.add_to(embed_ms_);
  }
  rebuilds_.push_back(nodes);
  // Comes before the queue is cleared and refilled, because it may contract nodes that are still
  // queued.
  if (c.net_collapse != 0 && c.net_collapse_late_threshold > 0) {
    const Stopwatch sw(timing);
    collapse_coherent_nets(*this, c.net_collapse_late_threshold);
    sw.add_to(collapse_ms_);
  }
  pq_.clear();
  clear_rerated();
  clear_dropped();
  if (c.lazy_rerating != 0) clear_dirty();
  if (auto r = rate_all_hypernodes(); !r) return std::unexpected(std::move(r.error()));
  --rechecks_left_;
  next_recheck_ /= 2;
  return !pq_.empty();
}

Result<void> DiffusionRatingCoarsener::rate_all_hypernodes() {
  rater_.follow(hypergraph_);
  for (NodeId u = 0; u < hypergraph_.initial_num_nodes(); ++u) {
    if (!hypergraph_.node_enabled(u)) continue;
    const Result<Rating> r = rater_.rate(hypergraph_, context_, embedding_, u, pin_index_ptr());
    if (!r) return std::unexpected(r.error());
    if (!r->valid) continue;
    pq_.push(u, r->score);
    target_[u] = r->target;
  }
  return {};
}

Result<void> DiffusionRatingCoarsener::rerate_queued(NodeId u) {
  const Result<Rating> r = rater_.rate(hypergraph_, context_, embedding_, u, pin_index_ptr());
  if (!r) return std::unexpected(r.error());
  if (r->valid) {
    pq_.update_key(u, r->score);
    target_[u] = r->target;
  } else {
    pq_.remove(u);
    target_[u] = kInvalidId;
  }
  return {};
}

Result<void> DiffusionRatingCoarsener::rerate_eager(NodeId u) {
  const Result<Rating> r = rater_.rate(hypergraph_, context_, embedding_, u, pin_index_ptr());
  if (!r) return std::unexpected(r.error());
  if (r->valid) {
    if (pq_.contains(u)) {
      pq_.update_key(u, r->score);
    } else {
      pq_.push(u, r->score);
    }
    target_[u] = r->target;
  } else if (pq_.contains(u)) {
    // Only a node that leaves the queue here is flagged; one that was not queued stays unflagged
    // and can be rated again after later contractions.
    pq_.remove(u);
    dropped_.insert(u);
    target_[u] = kInvalidId;
  }
  return {};
}

Result<void> DiffusionRatingCoarsener::update_neighbours_eager(NodeId u) {
  // Rating reads the hypergraph only, so the incidence and pin lists stay valid while we walk
  // them.
  for (NetId e : hypergraph_.incident_nets(u)) {
    for (NodeId p : hypergraph_.pins(e)) {
      // A dropped node stays out until dropped_ is cleared, by an embedding rebuild or the next
      // coarsen call, even if this contraction would give it a partner. The rerated_ test makes a
      // pin shared by several nets cost one rating.
      if (is_rerated(p) || is_dropped(p)) continue;
      rerated_.insert(p);
      if (auto r = rerate_eager(p); !r) return r;
    }
  }
  return {};
}

// If epoch_ was 7, the nets of u now carry 8. A neighbour last made fresh at 5 sees 8 > 5 and is
// stale, while u, stamped 8 itself, is not.
void DiffusionRatingCoarsener::mark_neighbours_dirty(NodeId u) {
  ++epoch_;
  for (NetId e : hypergraph_.incident_nets(u)) touched_[e] = epoch_;
  fresh_[u] = epoch_;
}

bool DiffusionRatingCoarsener::is_dirty(NodeId u) const {
  // clear_dirty raises the floor to the current epoch instead of writing every fresh_ entry, so
  // the later of both stamps counts.
  const u32 fresh = std::max(fresh_[u], fresh_floor_);
  for (NetId e : hypergraph_.incident_nets(u)) {
    if (touched_[e] > fresh) return true;
  }
  return false;
}

namespace {

// Uncoarsening only pops, so the arrays give their memory back as they empty, for the refiners of
// the finest levels.
template <class T>
void shrink_when_half_empty(std::vector<T>& v) {
  // Waiting until less than half is used keeps the copying rare: 10000 slots shrink at 4999
  // entries, and those 4999 slots at 2498. Arrays below 4096 slots are left alone.
  if (v.capacity() >= 4096 && v.size() < v.capacity() / 2) v.shrink_to_fit();
}

}  // namespace

void ContractionHistory::push(const Memento& m) {
  // The three counts are all that marks where this memento's records start in the shared arrays;
  // pop_into uses them to cut the records off the tail.
  entries_.push_back({m.partner_weight, m.representative, m.partner,
                      static_cast<u32>(m.net_actions.size()),
                      static_cast<u32>(m.removed_single_pin_nets.size()),
                      static_cast<u32>(m.removed_parallel_nets.size()), m.representative_fixed});
  for (const NetAction& a : m.net_actions) {
    // The reserved slot value stands in for the kind, so an action needs no third field. A removed
    // action's own slot is not kept and comes back from pop_into as 0.
    actions_.push_back({a.net, a.kind == NetAction::Kind::Removed ? Action::kRemoved : a.slot});
  }
  single_pin_nets_.insert(single_pin_nets_.end(), m.removed_single_pin_nets.begin(),
                          m.removed_single_pin_nets.end());
  parallel_nets_.insert(parallel_nets_.end(), m.removed_parallel_nets.begin(),
                        m.removed_parallel_nets.end());
}

void ContractionHistory::shrink_to_fit() {
  entries_.shrink_to_fit();
  actions_.shrink_to_fit();
  single_pin_nets_.shrink_to_fit();
  parallel_nets_.shrink_to_fit();
}

void ContractionHistory::pop_into(Memento& m) {
  const Entry& e = entries_.back();
  m.representative = e.representative;
  m.partner = e.partner;
  m.partner_weight = e.partner_weight;
  m.representative_fixed = e.representative_fixed;
  m.net_actions.clear();
  for (auto it = actions_.end() - e.num_actions; it != actions_.end(); ++it) {
    if (it->slot == Action::kRemoved) {
      m.net_actions.push_back({NetAction::Kind::Removed, it->net, 0});
    } else {
      m.net_actions.push_back({NetAction::Kind::Relinked, it->net, it->slot});
    }
  }
  actions_.resize(actions_.size() - e.num_actions);
  m.removed_single_pin_nets.assign(single_pin_nets_.end() - e.num_single_pin_nets,
                                   single_pin_nets_.end());
  single_pin_nets_.resize(single_pin_nets_.size() - e.num_single_pin_nets);
  m.removed_parallel_nets.assign(parallel_nets_.end() - e.num_parallel_nets, parallel_nets_.end());
  parallel_nets_.resize(parallel_nets_.size() - e.num_parallel_nets);
  entries_.pop_back();
  shrink_when_half_empty(entries_);
}

void DiffusionRatingCoarsener::perform_contraction(NodeId u, NodeId v) {
  // Asked before contract changes the nodes. Two fixed nodes become one; with a single fixed node
  // the count stays as it is.
  if (hypergraph_.is_fixed(u) && hypergraph_.is_fixed(v)) --fixed_nodes_;
  const Memento memento = hypergraph_.contract(u, v);
  embedding_.contract(hypergraph_, u, v, memento.partner_weight);
  rater_.refresh(hypergraph_, u);
  if (pin_index_on_) pin_index_.contracted(hypergraph_, memento);
  history_.push(memento);
  ++contractions_;
  // A fixed node never moves, so its weight need not fit through the refiners' allowance.
  if (hypergraph_.node_enabled(u) && !hypergraph_.is_fixed(u)) {
    const Weight w = hypergraph_.node_weight(u);
    // A checkpoint is added only when the weight rises, so node_weight grows and num_nodes falls
    // towards the back. From 3, a merged node of weight 5 at 90 nodes adds {90, 5}; a later one of
    // weight 4 adds nothing.
    if (w > current_level_weight()) levels_.push_back({hypergraph_.current_num_nodes(), w});
  }
}

void DiffusionRatingCoarsener::release_coarsening_state() {
  embedding_.release();
  rater_.release_buffers();
  drop_pin_index();
  pq_ = AddressablePq<f64>(0);
  // Swapping with an empty vector gives the memory back, where clear would keep the capacity. The
  // hypergraph, history_ and levels_ stay for uncoarsening.
  std::vector<NodeId>().swap(target_);
  std::vector<u32>().swap(touched_);
  std::vector<u32>().swap(fresh_);
  rerated_.release();
  dropped_.release();
  history_.shrink_to_fit();
}

std::optional<std::pair<NodeId, NodeId>> DiffusionRatingCoarsener::uncontract_next() {
  if (history_.empty()) return std::nullopt;
  history_.pop_into(popped_);
  // Tested before the undo: the checkpoint from 90 nodes holds while the count is 90 and goes with
  // the call that starts at 91. The bottom one, taken at the initial node count, is never popped.
  if (!levels_.empty() && levels_.back().num_nodes < hypergraph_.current_num_nodes()) {
    levels_.pop_back();
  }
  hypergraph_.uncontract(popped_);
  return std::pair{popped_.representative, popped_.partner};
}

std::string DiffusionRatingCoarsener::timer_line(std::string_view label) const {
  const f64 total = embed_ms_ + collapse_ms_ + cluster_ms_ + pq_ms_ + uncoarsen_ms_;
  return fmt::format(
      "[{}] nodes={} embed={:.1f} collapse={:.1f} cluster={:.1f} pq={:.1f} uncoarsen={:.1f} "
      "total={:.1f} rates={} d2={} contracts={}",
      label, hypergraph_.initial_num_nodes(), embed_ms_, collapse_ms_, cluster_ms_, pq_ms_,
      uncoarsen_ms_, total, rater_.rates(), embedding_.distance_evaluations(), contractions_);
}

void DiffusionRatingCoarsener::print_final_timers() const {
  if (timing::enabled()) diag("{}\n", timer_line("diff-timers-final"));
}

void DiffusionRatingCoarsener::clear_rerated() { rerated_.clear(); }

void DiffusionRatingCoarsener::clear_dropped() { dropped_.clear(); }

}  // namespace zarvel
