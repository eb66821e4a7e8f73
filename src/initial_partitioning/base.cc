// Runs, acceptance rule and local-search polish shared by the initial partitioners; see base.h.
#include "initial_partitioning/base.h"

#include <limits>

#include "metrics.h"
#include "refinement/two_way_fm.h"
#include "timing.h"
#include "util/check.h"
#include "util/run_state.h"

namespace zarvel {

namespace {

// The cut from the pin counts the hypergraph keeps, one read per net instead of a sweep over the
// pins; a net with pins outside the counted blocks (unassigned ones) is cut when it also has
// counted pins, and a stale net is recounted.
Weight tracked_cut(const Hypergraph& hg) {
  const u32 k = hg.k();
  Weight cut = 0;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    u32 values = 0;
    // `blocks` counts only blocks with counted pins, so the pins left over act as one more block.
    // A net of 5 pins with 3 in block 0 and 2 unassigned gives blocks = 1 and counted = 3, hence
    // values = 2 and the net is cut. With no counted pin at all the sum is 0 + 1, which is not a
    // cut.
    if (const u32 blocks = hg.counted_connectivity(e); blocks != Hypergraph::kStale) {
      u32 counted = 0;
      for (u32 b = 0; b < k; ++b) counted += hg.tracked_pin_count(e, static_cast<BlockId>(b));
      values = blocks + (counted < hg.net_size(e) ? 1 : 0);
    } else {
      values = metrics::connectivity(hg, e);
    }
    if (values > 1) cut += hg.net_weight(e);
  }
  return cut;
}

}  // namespace

Weight ip_quality(const Hypergraph& hg, Objective objective) {
  return objective == Objective::km1 ? metrics::km1(hg) : tracked_cut(hg);
}

// With epsilon 0.03, a result (120, 0.02) replaces (100, 0.05) by the last rule, because
// feasibility outweighs a worse cut. A result (90, 0.04) does not replace (100, 0.02): it is
// infeasible and no better balanced. Starting from the maximum values in multiple_runs, the first
// run is accepted even when it is infeasible.
bool accept_result(Weight q, double i, Weight best_q, double best_i, double epsilon) {
  const bool feasible = i <= epsilon;
  const bool best_feasible = best_i <= epsilon;
  if (q < best_q && (feasible || i < best_i)) return true;
  if (q == best_q && i < best_i) return true;
  return q >= best_q && feasible && !best_feasible;
}

// Only references to the hypergraph, context and hooks are kept, so all three must outlive this
// object. The list of free nodes is built once here and later resets only reorder it. A negative
// seed is sign-extended and the product wraps modulo 2^64, while seed 0 leaves the salt alone as
// the generator's seed.
IpBase::IpBase(Hypergraph& hg_, const Context& ctx_, u64 salt, const IpHooks& hooks_)
    : hg(hg_),
      ctx(ctx_),
      hooks(hooks_),
      max_block_weights(ctx_.initial_partitioning.max_part_weights),
      generator(salt +
                static_cast<u64>(static_cast<i64>(ctx_.partition.seed)) * 0x9E3779B97F4A7C15ull),
      unassigned_part(ctx_.initial_partitioning.unassigned_part),
      shared_(hooks_.shared != nullptr ? hooks_.shared : &own_shared_) {
  unassigned_nodes.reserve(hg.current_num_nodes());
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    // Fixed nodes count here too, although they stay out of the list below.
    max_node_weight = std::max(max_node_weight, hg.node_weight(u));
    if (!hg.is_fixed(u)) unassigned_nodes.push_back(u);
  }
  generator.shuffle_range(unassigned_nodes, 0, unassigned_nodes.size());
  unassigned_count = static_cast<u32>(unassigned_nodes.size());
}

void IpBase::reset_partitioning() {
  hg.reset_partitioning(unassigned_part);
  if (hg.has_fixed_nodes()) {
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      if (hg.node_enabled(u) && hg.is_fixed(u)) hg.set_node_part(u, hg.fixed_block(u));
    }
  }
  // get_unassigned_node only swaps entries behind the prefix and never drops them, so restoring
  // the length brings the full list back.
  unassigned_count = static_cast<u32>(unassigned_nodes.size());
  generator.shuffle_range(unassigned_nodes, 0, unassigned_nodes.size());
}

// Assigned nodes are discarded lazily: with [5, 2, 7] and 5 already assigned, the list becomes [7,
// 2, 5] with a prefix of 2, and 7 is tested next. The node returned stays in front, so a second
// call yields the same node until it is assigned.
std::optional<NodeId> IpBase::get_unassigned_node() {
  while (unassigned_count > 0) {
    const NodeId u = unassigned_nodes[0];
    if (hg.part_id(u) == unassigned_part) return u;
    std::swap(unassigned_nodes[0], unassigned_nodes[unassigned_count - 1]);
    --unassigned_count;
  }
  return std::nullopt;
}

bool IpBase::assign_hypernode_to_partition(NodeId u, BlockId b) {
  if (hg.is_fixed(u)) return false;
  const auto bi = static_cast<u32>(b);
  // A block without a configured bound gets 0, so only a node of weight 0 could enter it.
  const Weight max = bi < max_block_weights.size() ? max_block_weights[bi] : 0;
  Weight current = 0;
  if (bi < hg.part_weights().size()) {
    current = hg.part_weights()[bi];
  } else {
    for (NodeId v = 0; v < hg.initial_num_nodes(); ++v) {
      if (hg.node_enabled(v) && hg.part_id(v) == b) current += hg.node_weight(v);
    }
  }
  const Weight w = hg.node_weight(u);
  if (current + w > max) return false;
  const BlockId from = hg.part_id(u);
  if (from == b) return false;
  // A block is never emptied: the last node stays.
  if (from != kUnassigned && hg.part_sizes()[static_cast<u32>(from)] < 2) return false;
  // Nothing is changed before this point, so a refused move leaves the partition as it was.
  hg.set_node_part(u, b);
  return true;
}

Result<void> IpBase::multiple_runs(const std::function<Result<void>()>& one_run) {
  const u32 runs = ctx.initial_partitioning.runs;
  if (runs == kInvalidId) return error("initial partitioning runs (`i-runs`) is unset");
  const u32 k = static_cast<u32>(ctx.partition.k);
  std::vector<BlockId> best(hg.initial_num_nodes(), kUnassigned);
  Weight best_quality = std::numeric_limits<Weight>::max();
  double best_imbalance = std::numeric_limits<double>::max();
  for (u32 run = 0; run < runs; ++run) {
    // An abandoned step is thrown away, so any partition will do once one exists.
    if (best_quality != std::numeric_limits<Weight>::max() &&
        timing::passed(ctx.partition.abandon_at_ns)) {
      break;
    }
    // Without this, a run that skips the polish would be judged by the cut of the run before it.
    polished_cut_.reset();
    if (auto r = one_run(); !r) return r;
    // The polish tracks the cut only, so under km1 the quality is recounted even after a polish.
    const bool known = polished_cut_.has_value() && ctx.partition.objective == Objective::cut;
    const Weight quality = known ? *polished_cut_ : ip_quality(hg, ctx.partition.objective);
    if (known && current_run().switches.ip_check) {
      ZARVEL_CHECK_EQ(quality, metrics::hyperedge_cut(hg), "cut after the polish");
    }
    const double imbalance = metrics::imbalance(hg, ctx.partition.perfect_part_weights, k);
    if (accept_result(quality, imbalance, best_quality, best_imbalance, ctx.partition.epsilon)) {
      best_quality = quality;
      best_imbalance = imbalance;
      for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
        if (hg.node_enabled(u)) best[u] = hg.part_id(u);
      }
    }
  }
  // The hypergraph still holds the last run's partition, which need not be the best one.
  hg.reset_partitioning();
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u)) hg.set_node_part(u, best[u]);
  }
  return {};
}

Result<void> IpBase::perform_fm_refinement() {
  if (!ctx.initial_partitioning.refine_initial_partitions) return {};
  ZARVEL_CHECK(static_cast<bool>(hooks.create_refiner),
               "perform_fm_refinement: no refiner factory was provided");
  auto created = hooks.create_refiner(ctx);
  if (!created) return error(std::move(created.error()));
  std::unique_ptr<Refiner>& refiner = shared_->refiner;
  auto* fm = dynamic_cast<TwoWayFmRefiner*>(created->get());
  auto* spent = dynamic_cast<TwoWayFmRefiner*>(refiner.get());
  // The buffers have to change hands before the assignment below destroys the old refiner. The
  // flag tells the new one whether the old one was initialized on this same hypergraph.
  if (fm != nullptr && spent != nullptr) fm->take_storage(*spent, shared_->hypergraph == &hg);
  refiner = std::move(*created);
  refiner->initialize(hg);
  shared_->hypergraph = &hg;
  const u32 k = static_cast<u32>(ctx.partition.k);
  // The refiners read only the cut and the imbalance.
  const Weight cut = tracked_cut(hg);
  Metrics current{cut, cut, metrics::imbalance(hg, ctx.partition.perfect_part_weights, k)};
  if (max_block_weights.size() < 2) {
    return error("initial partitioning balance constraints are not set up");
  }
  // One node of slack per block: a coarse node can be heavy, and without the slack a block at
  // its bound could not take any node in exchange for one it gives away.
  const Weight bounds[2] = {saturating_add(max_block_weights[0], max_node_weight),
                            saturating_add(max_block_weights[1], max_node_weight)};
  const i32 max_passes = ctx.initial_partitioning.refinement.runs;
  i32 passes = 0;
  while (true) {
    // Moves of the previous pass change which nodes lie on the border, so the list is rebuilt each
    // time.
    border_nodes_.clear();
    for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
      if (hg.node_enabled(u) && hg.is_border_node(u)) border_nodes_.push_back(u);
    }
    if (border_nodes_.size() < 2) break;
    const bool improved = refiner->refine(hg, border_nodes_, bounds, current);
    ++passes;
    // The limit is tested after the pass, so one pass runs even when `max_passes` is 0, provided
    // there are two border nodes.
    if (!(passes < max_passes && improved)) break;
  }
  // This holds even if no pass ran, since `current` starts from the counted cut.
  polished_cut_ = current.cut;
  return {};
}

}  // namespace zarvel
