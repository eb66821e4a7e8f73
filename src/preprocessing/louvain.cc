#include "preprocessing/louvain.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "preprocessing/modularity.h"

namespace zarvel {

namespace {

// Tracking starts once a pass moves fewer than one node in this many: from then on few
// communities change per pass, and marking the neighbours of their members costs less than
// reading every edge again.
constexpr u64 kSparseMoves = 64;

// Positions between a node's row request and its visit; half the distance of its bounds'.
constexpr u32 kAhead = 8;

}  // namespace

Louvain::Louvain(Graph graph, u64 seed_state, bool track_changes, u32 step_limit)
    : rng_(seed_state), track_changes_(track_changes), step_limit_(step_limit) {
  const u64 n = graph.num_nodes();
  hierarchy_.push_back(std::move(graph));
  order_.reserve(n);
  last_changed_.reserve(n);
  last_visit_.reserve(n);
}

u32 Louvain::local_moving(Graph& g, Modularity& mod, u32 max_passes) {
  const u64 n = g.num_nodes();
  // Two passes must fit into the step counter between rebases.
  ZARVEL_CHECK(n < (u64{1} << 31), "local_moving: {} nodes exceed the step counter", n);
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  rng_.shuffle_range(order_, 0, n);
  // Starting every community at step n makes the first two passes evaluate every node.
  last_changed_.assign(n, static_cast<u32>(n));
  last_visit_.assign(n, 0);
  // Every pass visits the positions of `order_` in turn, so a visit's step is the pass's first
  // step plus the position.
  u32 step = 0;
  u32 pass_start = 0;
  const f64 m = g.total_weight();
  const std::span<const i32> cluster = g.cluster_ids();
  tracking_ = false;

  u64 moved_before = n;
  for (u32 pass = 1;; ++pass) {
    u64 moved = 0;
    if (step > step_limit_ - std::min<u64>(n, step_limit_)) {
      rebase_steps(pass_start);
      step -= pass_start - 1;
    }
    pass_start = step;
    if (track_changes_ && !tracking_ && pass >= 2 && moved_before * kSparseMoves < n) {
      start_tracking(g);
    }
    tracking_work_ = 0;
    u64 visited = 0;
    bool tracked_pass = tracking_;
    for (u32 p = 0;; ++p) {
      // While tracking, only marked positions can hold a node whose neighbours' communities
      // changed since its last visit; the others keep their last visit step, which no change
      // of a community next to them has passed.
      if (tracking_) p = next_marked(p);
      if (p >= n) break;
      // The visit order is random, so every row would be a cache miss: rows are requested
      // kAhead visits early, and their bounds, which that request reads, twice as early.
      if (!tracking_ && p + 2 * kAhead < n) {
        g.prefetch_bounds(order_[p + 2 * kAhead]);
        g.prefetch_row(order_[p + kAhead]);
        __builtin_prefetch(cluster.data() + order_[p + kAhead]);
        __builtin_prefetch(last_visit_.data() + order_[p + kAhead]);
      }
      const u32 u = order_[p];
      const u32 now = pass_start + p;
      const bool marked_visit = tracking_;
      ++visited;
      const GraphRow row = g.edges(u);
      if (row.size() != 0) {
        const i32 cu = cluster[u];
        const u32 seen = last_visit_[u];
        bool surroundings_changed = false;
        for (const GraphEdge& edge : row) {
          if (seen < last_changed_[cluster[edge.target]]) {
            surroundings_changed = true;
            break;
          }
        }
        if (surroundings_changed) {
          // One read of the edges gives both u's weight inside its community and the candidates.
          const std::span<const ClusterWeight> around = g.neighbour_cluster_weights(u);
          const f64 degree = g.weighted_degree(u);
          const f64 loop = g.self_loop_weight(u);
          // u leaves its community for the evaluation; the sums go back even when it stays, so
          // that their rounding is that of a real leave and join.
          mod.tot[cu] -= degree;
          // Staying counts as gain 0, so u leaves only for a strictly positive gain; among
          // equal gains the community met first among u's edges wins.
          const f64 intern = g.listed_weight(cu);
          i32 best = cu;
          f64 best_weight = 0;
          f64 best_gain = 0;
          for (const ClusterWeight& cw : around) {
            const f64 gain = cw.weight - mod.tot[cw.cluster] * degree / m;
            if (gain > best_gain) {
              best = cw.cluster;
              best_weight = cw.weight;
              best_gain = gain;
            }
          }
          if (best == cu) best_weight = intern;
          mod.in[cu] -= 2 * intern + loop;
          mod.in[best] += 2 * best_weight + loop;
          mod.tot[best] += degree;
          if (best != cu) {
            g.set_cluster_id(u, best);
            last_changed_[cu] = std::max(last_changed_[cu], now);
            last_changed_[best] = std::max(last_changed_[best], now);
            ++moved;
            if (tracking_) {
              move_member(u, cu, best);
              mark_row(g, u);
              mark_changed(g, cu);
              mark_changed(g, best);
              // Past the cost of reading every edge, the marks stop paying; they are trusted
              // again only after a fresh start.
              if (tracking_work_ > g.num_entries()) tracking_ = false;
            }
          }
        }
      }
      last_visit_[u] = now;
      // Marks that u's own move left on u are as old as this visit.
      if (marked_visit) marked_[p >> 6] &= ~(u64{1} << (p & 63));
    }
    step = pass_start + static_cast<u32>(n);
    if (tracked_pass) skipped_visits_ += n - visited;
    if (tracking_) finish_tracked_pass(g);
    if (moved == 0 || pass >= max_passes) return pass;
    moved_before = moved;
  }
}

u32 Louvain::next_marked(u32 p) const {
  u64 w = p >> 6;
  if (w >= marked_.size()) return kInvalidId;
  u64 bits = marked_[w] & (~u64{0} << (p & 63));
  while (bits == 0) {
    if (++w == marked_.size()) return kInvalidId;
    bits = marked_[w];
  }
  return static_cast<u32>(w * 64 + static_cast<u64>(std::countr_zero(bits)));
}

// Every node was visited in the previous pass, at or after `base`, or skipped there with no
// community next to it changed since its last visit; steps are only ever compared with a node's
// last visit: mapping the steps before `base` to 0 and the others to their distance from it plus
// one keeps every such comparison that can decide a visit as it was.
void Louvain::rebase_steps(u32 base) {
  const auto shift = [base](u32& s) { s = s >= base ? s - base + 1 : 0; };
  std::ranges::for_each(last_changed_, shift);
  std::ranges::for_each(last_visit_, shift);
  ++rebases_;
}

void Louvain::start_tracking(const Graph& g) {
  const u64 n = g.num_nodes();
  position_.resize(n);
  for (u32 p = 0; p < n; ++p) position_[order_[p]] = p;
  // All marked: the first tracking pass checks every node, as the marks only cover the changes
  // from here on.
  marked_.assign((n + 63) / 64, ~u64{0});
  if (n % 64 != 0) marked_.back() = (u64{1} << (n % 64)) - 1;
  first_member_.assign(n, kInvalidId);
  next_member_.assign(n, kInvalidId);
  prev_member_.assign(n, kInvalidId);
  for (u32 u = 0; u < n; ++u) {
    const i32 c = g.cluster_id(u);
    if (c >= 0) move_member(u, -1, c);
  }
  changed_in_pass_.assign(n, 0);
  changed_.clear();
  tracked_pass_ = 1;
  tracking_ = true;
}

void Louvain::move_member(u32 u, i32 from, i32 to) {
  if (from >= 0) {
    const u32 prev = prev_member_[u];
    const u32 next = next_member_[u];
    if (prev != kInvalidId) {
      next_member_[prev] = next;
    } else {
      first_member_[static_cast<u32>(from)] = next;
    }
    if (next != kInvalidId) prev_member_[next] = prev;
  }
  const u32 head = first_member_[static_cast<u32>(to)];
  prev_member_[u] = kInvalidId;
  next_member_[u] = head;
  if (head != kInvalidId) prev_member_[head] = u;
  first_member_[static_cast<u32>(to)] = u;
}

void Louvain::mark_row(const Graph& g, u32 y) {
  const GraphRow row = g.edges(y);
  for (const GraphEdge& edge : row) {
    const u32 p = position_[edge.target];
    marked_[p >> 6] |= u64{1} << (p & 63);
  }
  tracking_work_ += row.size();
}

void Louvain::mark_neighbours_of(const Graph& g, i32 c) {
  for (u32 y = first_member_[static_cast<u32>(c)]; y != kInvalidId; y = next_member_[y]) {
    mark_row(g, y);
  }
}

// A community that changes again in the same pass needs no marking for the positions still
// ahead: its first change marked every neighbour of its members there, no visit has cleared
// those marks yet, and a member that joined since had its own neighbours marked when it moved.
// The positions behind are marked once, when the pass ends. A community at the centre of many
// moves - one holding a hub - is thus read twice a pass instead of once per move.
void Louvain::mark_changed(const Graph& g, i32 c) {
  u32& seen = changed_in_pass_[static_cast<u32>(c)];
  if (seen == tracked_pass_) return;
  seen = tracked_pass_;
  changed_.push_back(c);
  mark_neighbours_of(g, c);
}

// Marks for the next pass every neighbour of a member of a community that changed in this one:
// a member's community is one of these exactly when it moved or its community changed, which
// covers every node whose surroundings changed after its visit.
void Louvain::finish_tracked_pass(const Graph& g) {
  for (i32 c : changed_) {
    mark_neighbours_of(g, c);
    if (tracking_work_ > g.num_entries()) {
      tracking_ = false;
      break;
    }
  }
  changed_.clear();
  ++tracked_pass_;
}

f64 Louvain::run(const Context& ctx) {
  const u32 max_passes = ctx.preprocessing.max_louvain_pass_iterations;
  const f64 min_eps = ctx.preprocessing.min_eps_improvement;
  f64 q_after = 0;
  for (u64 level = 0; level < hierarchy_.size(); ++level) {
    Graph& g = hierarchy_[level];
    Modularity mod(g);
    const f64 q_before = level == 0 ? mod.quality() : q_after;
    local_moving(g, mod, max_passes);
    q_after = mod.quality();
    if (q_after - q_before <= min_eps) break;
    // Without a merge the coarse graph would repeat this one; a negative threshold or rounding
    // residue in the quality would then contract forever.
    if (g.num_communities() == g.num_nodes()) break;
    auto [coarse, mapping] = g.contract_clusters();
    maps_.push_back(std::move(mapping));
    hierarchy_.push_back(std::move(coarse));
  }

  while (!maps_.empty()) {
    const std::vector<i32>& mapping = maps_.back();
    Graph& coarse = hierarchy_.back();
    Graph& fine = hierarchy_[hierarchy_.size() - 2];
    for (u32 u = 0; u < fine.num_nodes(); ++u) {
      fine.set_cluster_id(u, coarse.cluster_id(static_cast<u32>(mapping[u])));
    }
    hierarchy_.pop_back();
    maps_.pop_back();
  }
  return q_after;
}

u64 Louvain::num_communities() const {
  const Graph& g = hierarchy_.front();
  std::vector<u8> seen(g.num_nodes(), 0);
  u64 count = 0;
  for (u32 u = 0; u < g.num_nodes(); ++u) {
    const i32 c = g.cluster_id(u);
    if (c >= 0 && !seen[c]) {
      seen[c] = 1;
      ++count;
    }
  }
  return count;
}

Result<CommunityDetection> detect_communities(Hypergraph& hg, const Context& ctx) {
  if (!ctx.preprocessing.detect_communities) {
    return error("community detection is disabled in the context");
  }
  if (ctx.preprocessing.community_algorithm == CommunityAlgorithm::lp) {
    return error(
        "community algorithm `lp` (label propagation) is not implemented; only `louvain` is "
        "available");
  }
  auto graph = Graph::create(hg, ctx);
  if (!graph) return error(graph.error());
  // Salt 0x10D5A keeps this stream apart from the other consumers of the seed.
  const u64 state =
      static_cast<u64>(static_cast<u32>(ctx.partition.seed)) * 0x9E3779B97F4A7C15ull ^ 0x10D5Aull;
  Louvain louvain(std::move(*graph), state);
  const f64 modularity = louvain.run(ctx);
  const Graph& g = louvain.graph();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u)) hg.set_community(u, g.cluster_id(g.node_mapping()[u]));
  }
  return CommunityDetection{louvain.num_communities(), modularity};
}

}  // namespace zarvel
