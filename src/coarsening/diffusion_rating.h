// The diffusion rating coarsener: contracts one node pair at a time, always the node whose best
// partner has the highest rating, until the hypergraph is small enough. Ratings are heavy-edge
// scores damped by distance in a diffusion embedding, which is rebuilt as the hypergraph shrinks
// because merged rows drift away from what a fresh diffusion would give. Every contraction is
// kept as a memento so that uncoarsening can undo them one by one, newest first.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coarsening/community_pin_index.h"
#include "coarsening/embedding.h"
#include "coarsening/rater.h"
#include "context/context.h"
#include "ds/hypergraph.h"
#include "ds/pq.h"
#include "ds/stamped_set.h"
#include "util/types.h"

namespace zarvel {

// The mementos of all contractions, stored back to back in a few flat arrays instead of three
// small vectors each: a coarsening records about one memento per node, and the headers and
// allocations of those vectors outweighed the actions they hold.
class ContractionHistory {
 public:
  struct Entry {
    Weight partner_weight;
    NodeId representative;
    NodeId partner;
    u32 num_actions;
    u32 num_single_pin_nets;
    u32 num_parallel_nets;
    BlockId representative_fixed;
  };

  void reserve(std::size_t contractions) { entries_.reserve(contractions); }
  void push(const Memento& m);
  // Drops the spare capacity of growth once no more mementos come.
  void shrink_to_fit();
  // Moves the newest memento into `m` (its vectors are reused) and forgets it.
  void pop_into(Memento& m);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }

 private:
  // A relinked net with its slot, or a removed net (slot kRemoved, never a pin position).
  struct Action {
    static constexpr u32 kRemoved = kInvalidId;
    NetId net;
    u32 slot;
  };

  // One entry per contraction, reserved up front. The other records have no bound known in
  // advance; in deques they grow and shrink by small blocks, where a vector's doubling would hold
  // its old and new buffer at once at the end of coarsening, the run's peak of memory.
  std::vector<Entry> entries_;
  std::deque<Action> actions_;
  std::deque<NetId> single_pin_nets_;
  std::deque<std::pair<NetId, NetId>> parallel_nets_;
};

class DiffusionRatingCoarsener {
 public:
  // Checkpoint of the heaviest node weight reached while coarsening down to `num_nodes` nodes.
  struct Level {
    u32 num_nodes;
    Weight node_weight;
  };

  // Takes the hypergraph over; `context` must outlive the coarsener.
  DiffusionRatingCoarsener(Hypergraph hypergraph, const Context& context);

  // Contracts until at most `limit` nodes are left by `counted_nodes` or no node has a valid
  // partner, then the nodes fixed to each block into one. Fails only when the configured rating
  // function is not available (the rater's message).
  [[nodiscard]] Result<void> coarsen(u32 limit);

  // Contracts v into u in the hypergraph and the embedding and records the memento.
  void perform_contraction(NodeId u, NodeId v);

  // Repeats the (representative, partner) contractions of an earlier coarsening of the same
  // hypergraph, in their order, so that `coarsen` goes on from that level under its own rules;
  // before `coarsen`, whose embedding is then built on the level reached.
  void replay(std::span<const std::pair<NodeId, NodeId>> contractions) {
    for (const auto& [u, v] : contractions) perform_contraction(u, v);
  }

  // The node count that `coarsen` holds against its limit: the free nodes plus one per block that
  // has fixed nodes. Nodes fixed alike rarely share a net, so they stay apart in the pair loop;
  // counted one by one, they would end coarsening early and leave initial partitioning a level
  // with many more nodes to choose for than the limit allows.
  u32 counted_nodes() const {
    return hypergraph_.current_num_nodes() - fixed_nodes_ + fixed_blocks_;
  }

  // Contracts nodes without nets into groups up to the node weight limit, in id order, until
  // `limit` nodes are left. No rating ever pairs them, so otherwise every one of them would reach
  // initial partitioning alone, and the contraction limit would be spent on them: the connected
  // part would be coarsened further than intended and initial partitioning would run on all of
  // them. Grouped, they are a share of the coarsest nodes as large as their share of the weight.
  void group_isolated_nodes(u32 limit);

  // Rates every enabled node and pushes the valid ones into the queue.
  [[nodiscard]] Result<void> rate_all_hypernodes();

  // Frees what only coarsening needs (embedding, rater, queue and the per-node rating state)
  // before initial partitioning and uncoarsening allocate theirs; `coarsen` must not run again.
  void release_coarsening_state();

  // A copy of the hypergraph and the contractions still to undo, so that several partitions of
  // the same coarse level can each be uncoarsened; only after `release_coarsening_state`.
  DiffusionRatingCoarsener fork() const { return DiffusionRatingCoarsener(*this); }
  DiffusionRatingCoarsener(DiffusionRatingCoarsener&&) = default;

  // Undoes the most recent contraction; returns (representative, partner), nothing when done.
  std::optional<std::pair<NodeId, NodeId>> uncontract_next();
  // The memento of the contraction the last `uncontract_next` undid.
  const Memento& last_uncontracted() const { return popped_; }

  // Node weight of the newest level checkpoint: how far a refiner may exceed the block limits
  // at the current level without blocking moves of the heaviest coarse node.
  Weight current_level_weight() const { return levels_.empty() ? 0 : levels_.back().node_weight; }

  // The uncoarsening loop accounts its own time here before `print_final_timers`.
  void add_uncoarsen_ms(f64 ms) { uncoarsen_ms_ += ms; }
  // "[diff-timers-final] ..." on stderr when MORLUND_DIFF_TIMERS is set.
  void print_final_timers() const;
  std::string timer_line(std::string_view label) const;

  Hypergraph& hypergraph() { return hypergraph_; }
  const Hypergraph& hypergraph() const { return hypergraph_; }
  DiffusionEmbedding& embedding() { return embedding_; }
  const Context& context() const { return context_; }
  const ContractionHistory& history() const { return history_; }
  const std::vector<Level>& levels() const { return levels_; }
  u64 contractions() const { return contractions_; }
  // Node counts at which the embedding was rebuilt during the last `coarsen`.
  const std::vector<u32>& rebuilds() const { return rebuilds_; }

 private:
  DiffusionRatingCoarsener(const DiffusionRatingCoarsener&) = default;

  const CommunityPinIndex* pin_index_ptr() const { return pin_index_on_ ? &pin_index_ : nullptr; }
  void drop_pin_index() {
    pin_index_.release();
    pin_index_on_ = false;
  }

  void clear_rerated();
  void clear_dropped();
  // Every node's key counts as fresh again.
  void clear_dirty() { fresh_floor_ = epoch_; }
  bool is_rerated(NodeId u) const { return rerated_.contains(u); }
  bool is_dropped(NodeId u) const { return dropped_.contains(u); }

  // Rates u and stores the outcome in the queue: push or re-key when valid, removal (flagged
  // dropped when it was queued) when not. The eager policy's step after every contraction.
  Result<void> rerate_eager(NodeId u);
  // Rates u (whose rating went stale) and re-keys or removes it; u is in the queue.
  Result<void> rerate_queued(NodeId u);
  // After the contraction into u: every node whose rating may have changed.
  Result<void> update_neighbours_eager(NodeId u);
  // After the contraction into u: every pin of u's nets may hold a stale key, and u's own is
  // about to be fresh.
  void mark_neighbours_dirty(NodeId u);
  // Whether a net of u changed since u's key was last made fresh.
  bool is_dirty(NodeId u) const;
  // Distinct communities among the enabled nodes.
  u32 count_communities() const;
  // Rebuilds the embedding at the next halving of the node count; false when coarsening ends.
  Result<bool> recheck_embedding();
  // Counts the fixed nodes and the blocks they are fixed to, for `counted_nodes`.
  void count_fixed_nodes();
  // Contracts all nodes fixed to one block into one node, pairwise in rounds so that no node
  // absorbs the others one at a time (each contraction scans the representative's nets).
  void merge_fixed_nodes();

  Hypergraph hypergraph_;
  const Context& context_;
  DiffusionEmbedding embedding_;
  DiffusionVertexPairRater rater_;
  AddressablePq<f64> pq_;
  std::vector<NodeId> target_;  // partner of the node's last valid rating, kInvalidId if none
  // Lazy policy: a node's key may be stale once a net of it was touched (touched_, per net) in a
  // later contraction than the one its key was made fresh at (fresh_, per node; fresh_floor_ for
  // all). Stamping the nets instead of their pins makes marking cost the representative's degree
  // rather than every pin of its nets, which on nets of hundreds of pins was the largest part
  // of a contraction; the test when a node reaches the queue top reads its degree's stamps.
  std::vector<u32> touched_;
  std::vector<u32> fresh_;
  u32 epoch_ = 0;
  u32 fresh_floor_ = 0;
  ContractionHistory history_;
  Memento popped_;  // the memento being undone; its buffers are reused
  std::vector<Level> levels_;
  std::vector<NetId> scratch_nets_;
  // The large nets' pins by community, while a coarsening loop rates within communities.
  CommunityPinIndex pin_index_;
  bool pin_index_on_ = false;
  std::vector<NodeId> scratch_pins_;

  // Per coarsen call: rerated_ holds u while it was rated after the current contraction;
  // dropped_ holds u once it left the queue for want of a partner.
  StampedSet rerated_;
  StampedSet dropped_;

  f64 embed_ms_ = 0, collapse_ms_ = 0, cluster_ms_ = 0, pq_ms_ = 0, uncoarsen_ms_ = 0;
  u64 contractions_ = 0;
  u32 fixed_nodes_ = 0;   // enabled nodes that are fixed
  u32 fixed_blocks_ = 0;  // blocks with at least one fixed node
  i32 rechecks_left_ = 0;
  u32 next_recheck_ = 0;
  std::vector<u32> rebuilds_;
};

}  // namespace zarvel
