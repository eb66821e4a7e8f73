// Flow iterations of the two-way refiner, the k-way pair scheduler, the execution policy and the
// Refiner wrappers.
#include "refinement/flow/refiner.h"

#include <algorithm>
#include <limits>

#include "refinement/flow/diffusion_pierce_rank.h"
#include "refinement/flow/extractor.h"
#include "refinement/flow/flow_cutter.h"
#include "timing.h"

namespace zarvel {

namespace {

// The count is raised before it is compared, so the second failed run in a row already empties the
// schedule.
constexpr u32 kMaxFailedLevels = 2;

// Going through i64 sign-extends a negative seed, so it maps to one well-defined large unsigned
// value.
u64 seed_of(const Context& context) {
  return static_cast<u64>(static_cast<i64>(context.partition.seed));
}

}  // namespace

// These numbers select the branches of levels(); a policy other than the two named ones gets 2,
// the doubling distances.
u32 FlowExecutionPolicy::mode_of(FlowExecutionMode mode) {
  switch (mode) {
    case FlowExecutionMode::constant:
      return 0;
    case FlowExecutionMode::multilevel:
      return 1;
    default:
      return 2;
  }
}

// Returns node counts in descending order. Callers compare the growing node count with back() and
// pop it once reached, so the smallest threshold must stay last. With current 100 and initial
// 1000, mode 0 and beta 400 give 1000, 901, 501, 101.
std::vector<u64> FlowExecutionPolicy::levels(u32 mode, u64 current, u64 initial, u64 beta) {
  std::vector<u64> out;
  const u64 c = current;
  const u64 n = initial;
  if (mode == 0) {
    // A beta of zero would leave v unchanged and the loop endless, hence a step of at least one.
    const u64 step = beta > 1 ? beta : 1;
    for (u64 v = c + 1; v < n;) {
      out.push_back(v);
      // Stops before the addition wraps; a wrapped v would be small again and pass the loop test.
      if (v > std::numeric_limits<u64>::max() - step) break;
      v += step;
    }
    out.push_back(n);
    std::reverse(out.begin(), out.end());
  } else if (mode == 1) {
    if (n < c) return out;
    // Repeated halving of the initial size: for n = 1000 and c = 100 it yields 1000, 500, 250, 125
    // and stops at 62.5. This is already descending, so it isn't reversed. The bound of 64 keeps
    // the shift defined when c is 0 and the break never fires.
    for (u32 i = 0; i < 64; ++i) {
      const f64 v = static_cast<f64>(n) / static_cast<f64>(u64{1} << i);
      if (v < static_cast<f64>(c)) break;
      out.push_back(static_cast<u64>(v));
    }
  } else {
    if (c + 1 >= n) return {n};
    out.push_back(c + 1);
    // Distances from the current size double: c = 100 gives 101, 102, 104, 108 and so on up to
    // 612, since 1124 passes n = 1000, which is then added itself.
    for (u32 i = 1; i < 63; ++i) {
      const u64 v = c + (u64{1} << i);
      if (v >= n) break;
      out.push_back(v);
      if (v >= (u64{1} << 52)) break;
    }
    out.push_back(n);
    std::reverse(out.begin(), out.end());
  }
  return out;
}

std::vector<NetId> block_pair_cut_hyperedges(const Hypergraph& hg, BlockId a, BlockId b) {
  std::vector<NetId> nets;
  // Every refinement round scans all nets, and almost all of them lie in one block: a tracked
  // connectivity below two settles those with one unchecked read (a stale net reads as kStale
  // and takes the exact test, and so does a disabled one whose record says two or more).
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (hg.counted_connectivity(e) < 2) continue;
    if (hg.edge_enabled(e) && hg.pin_count_in_part(e, a) > 0 && hg.pin_count_in_part(e, b) > 0) {
      nets.push_back(e);
    }
  }
  return nets;
}

// ---- two-way ----

void TwoWayHyperFlowCutterRefiner::initialize_policy(const Hypergraph& hg) {
  const RefinementParameters& r = context_->refinement;
  levels = FlowExecutionPolicy::levels(FlowExecutionPolicy::mode_of(r.flow_execution_policy),
                                       hg.current_num_nodes(), hg.initial_num_nodes(), r.flow_beta);
  // A gate of zero means no gate. Erasing keeps the order, so back() is still the smallest
  // threshold.
  if (r.flow_size_gate > 0) std::erase_if(levels, [&](u64 l) { return l > r.flow_size_gate; });
  // Reseeding here makes the random draws start from the same state after each initialization with
  // the same seed.
  rng_ = SplitMix64(seed_of(*context_));
  failed_levels_ = 0;
  if (moved_.size() == hg.initial_num_nodes()) {
    start_accepted_moves();
  } else {
    moved_.resize(hg.initial_num_nodes());
    accepted_moves.clear();
  }
}

// Both containers must be emptied together: a mark left in moved_ would keep its node out of the
// new list.
void TwoWayHyperFlowCutterRefiner::start_accepted_moves() {
  moved_.clear();
  accepted_moves.clear();
}

void TwoWayHyperFlowCutterRefiner::reset_accepted_moves(u32 num_nodes) {
  if (moved_.size() != num_nodes) moved_.resize(num_nodes);
  start_accepted_moves();
}

// A node is listed once, at its first move. A later iteration or block pair may move it back, so
// being listed doesn't prove that its block differs in the end.
void TwoWayHyperFlowCutterRefiner::mark_moved(NodeId u) {
  if (moved_.insert_new(u)) accepted_moves.push_back(u);
}

// Solves flow problems between block0 and block1 and applies each accepted cut to hg before
// building the next. It repeats while the cut falls and returns true if some result was applied.
// Without ignore_policy, one call uses up at most one threshold, even if the node count has passed
// several.
bool TwoWayHyperFlowCutterRefiner::refine_impl(Hypergraph& hg, Metrics& metrics) {
  if (!ignore_policy) {
    if (levels.empty() || hg.current_num_nodes() < levels.back()) return false;
    levels.pop_back();
  }
  const Context& ctx = *context_;
  const auto& max_weights = ctx.partition.max_part_weights;
  const auto& part_weights = hg.part_weights();
  auto weight_of = [&](BlockId b) {
    return static_cast<u32>(b) < part_weights.size() ? part_weights[static_cast<u32>(b)] : 0;
  };
  // A block already over its limit may keep its present weight: at weight 110 and limit 100 the
  // bound is 110, so the existing partition doesn't violate the bounds.
  const i64 m0 = std::max(weight_of(block0), max_weights.at(static_cast<u32>(block0)));
  const i64 m1 = std::max(weight_of(block1), max_weights.at(static_cast<u32>(block1)));
  // Ranks the best result of this call: 3 for a smaller cut, 2 for a lower maximum load over all
  // blocks, 1 for a lower maximum within the pair only, 0 for none.
  improvement_kind = 0;
  i64 cut = metrics.cut;
  bool improved = false;
  const u32 k = hg.k();

  while (true) {
    const std::vector<NetId> cut_nets = block_pair_cut_hyperedges(hg, block0, block1);
    i64 sum = 0;
    for (NetId e : cut_nets) {
      sum += hg.edge_weight(e);
      // Only whether the sum exceeds 10 matters, so the rest needn't be added up.
      if (sum > 10) break;
    }
    // Small cuts are left to the finest level.
    if (sum <= 10 && hg.current_num_nodes() != hg.initial_num_nodes()) return improved;

    FlowSnapshot snap = extract_flow_snapshot(hg, ctx, cut_nets, static_cast<u32>(block0),
                                              static_cast<u32>(block1), rng_);
    // Drawn before the early return, so the generator advances equally whether or not this problem
    // is solved.
    const u64 cutter_seed = rng_.next();
    // base_cut is added back to the flow value below, so only the difference can be saved; below
    // one there is nothing to gain.
    if (snap.degenerate || snap.extraction_cut - snap.base_cut < 1) return improved;
    std::vector<i32> distances = snap.distances;
    if (ctx.refinement.pierce_sweeps >= 1) {
      overwrite_distances_with_diffusion_rank(
          hg, snap.flow_to_node, snap.source, snap.sink, distances,
          static_cast<u32>(ctx.refinement.pierce_sweeps), ctx.refinement.pierce_mode);
    }
    // The flow hypergraph is moved out of snap here and must be read through the cutter
    // afterwards; flow_to_node, source and sink stay usable in snap.
    HyperFlowCutter cutter(std::move(snap.flow_hg), std::move(distances), cutter_seed,
                           ctx.refinement.most_balanced_cut);
    cutter.set_max_weights(m0, m1);
    // With an extraction cut of 50 and a base cut of 8 the bound is 42; a flow of 40 then means a
    // new cut of 48 and a delta of -2.
    cutter.set_flow_bound(snap.extraction_cut - snap.base_cut);
    const u64 start = timing::enabled() ? timing::now_ns() : 0;
    const bool ok = cutter.run_until_balanced_or_flow_bound_exceeded(snap.source, snap.sink);
    timing::add(timing::Counter::FLOW_CALLS, 1);
    if (timing::enabled()) timing::add(timing::Counter::FLOW_TIME, timing::now_ns() - start);
    if (!ok) {
      // A flow problem that finds no balanced cut within its bound usually pierces all the way
      // to the bound and changes nothing. When that is the first result on two levels in a row, the
      // cut is one that flows do not improve on this input (hub-heavy ones do this on every level),
      // and the remaining, larger levels would cost the most: the rest of this uncoarsening goes
      // without flows.
      if (!ignore_policy && !improved && ++failed_levels_ >= kMaxFailedLevels) levels.clear();
      return improved;
    }
    // A balanced cut breaks the run of failures even if the comparison below rejects it.
    if (!ignore_policy) failed_levels_ = 0;

    const i64 new_cut = cutter.flow_value() + snap.base_cut;
    const i64 delta = new_cut - snap.extraction_cut;
    bool strict = false;
    if (new_cut < snap.extraction_cut) {
      improvement_kind = 3;
      strict = true;
    } else if (new_cut > snap.extraction_cut) {
      return improved;
    } else {
      // Loads are weight / limit - 1, at least -1 for nonnegative weights, so -2 is below them. At
      // limits of 100, going from 98 and 90 to 94 and 94 lowers the pair's maximum from -0.02 to
      // -0.06. If a third block sits at 99, the overall maximum stays and the kind is 1.
      f64 old_max = -2.0;
      f64 new_max = -2.0;
      f64 old_pair = -2.0;
      f64 new_pair = -2.0;
      for (u32 i = 0; i < k; ++i) {
        const f64 maxw = static_cast<f64>(max_weights.at(i));
        const f64 h = static_cast<f64>(weight_of(static_cast<BlockId>(i))) / maxw - 1.0;
        f64 g = h;
        if (static_cast<BlockId>(i) == block0)
          g = static_cast<f64>(cutter.source_weight()) / maxw - 1.0;
        if (static_cast<BlockId>(i) == block1)
          g = static_cast<f64>(cutter.sink_weight()) / maxw - 1.0;
        old_max = std::max(old_max, h);
        new_max = std::max(new_max, g);
        if (static_cast<BlockId>(i) == block0 || static_cast<BlockId>(i) == block1) {
          old_pair = std::max(old_pair, h);
          new_pair = std::max(new_pair, g);
        }
      }
      if (new_max < old_max) {
        // Taking the maximum keeps a 3 earned by an earlier iteration of this call.
        improvement_kind = std::max<u8>(improvement_kind, 2);
      } else if (new_pair < old_pair) {
        improvement_kind = std::max<u8>(improvement_kind, 1);
      } else {
        return improved;
      }
    }

    const FlowHypergraph& fh = cutter.flow_hg();
    for (u32 i = 0; i < fh.num_nodes(); ++i) {
      // The two terminals are skipped; the other flow nodes map back to one node of hg each.
      if (i == snap.source || i == snap.sink) continue;
      const NodeId u = snap.flow_to_node[i];
      const BlockId to = cutter.is_source_side(i) ? block0 : block1;
      if (hg.part_id(u) != to) {
        mark_moved(u);
        hg.set_node_part(u, to);
      }
    }
    // The cut is carried forward by the delta and not recounted, so metrics.cut has to be right on
    // entry.
    cut += delta;
    metrics.cut = cut;
    metrics.km1 = cut;
    metrics.imbalance = metrics::imbalance(hg, ctx.partition.perfect_part_weights, k);
    improved = true;
    // A gain in balance alone ends the call. Further iterations follow only a cut that fell by at
    // least one, which bounds their number.
    if (!strict) return true;
  }
}

// ---- k-way ----

KWayHyperFlowCutterRefiner::KWayHyperFlowCutterRefiner(const Context& context)
    : inner_(context), rng_(seed_of(context) * 0x9E3779B97F4A7C15ull), context_(&context) {}

void KWayHyperFlowCutterRefiner::initialize(const Hypergraph& hg) {
  const RefinementParameters& r = context_->refinement;
  levels_ =
      FlowExecutionPolicy::levels(FlowExecutionPolicy::mode_of(r.flow_execution_policy),
                                  hg.current_num_nodes(), hg.initial_num_nodes(), r.flow_beta);
  if (r.flow_size_gate > 0) std::erase_if(levels_, [&](u64 l) { return l > r.flow_size_gate; });
  // Needed although the inner schedule is ignored: it also seeds the inner generator and sizes the
  // set of moved nodes.
  inner_.initialize_policy(hg);
  inner_.block0 = 0;
  inner_.block1 = 1;
  inner_.ignore_policy = true;
  const u32 k = hg.k();
  // The counters survive a new initialization with the same k, so earlier successes of a pair
  // still count.
  if (improvements_.size() != static_cast<std::size_t>(k) * k) improvements_.assign(k * k, 0);
}

// Runs rounds over the block pairs that share a net, in random order, until a round brings no
// improvement of kind 2 or 3. The first round tries each such pair; later ones need a pair with a
// recorded success and at least one block that improved in the round before.
bool KWayHyperFlowCutterRefiner::refine(Hypergraph& hg, Metrics& metrics) {
  // Done before the schedule test, so a skipped call reports no moves instead of those of the
  // previous one.
  inner_.start_accepted_moves();
  if (levels_.empty() || hg.current_num_nodes() < levels_.back()) return false;
  levels_.pop_back();
  const u32 k = hg.k();
  std::vector<u8> active(k, 1);
  bool result = false;
  for (u32 round = 1;; ++round) {
    std::vector<std::pair<BlockId, BlockId>> pairs;
    for (u32 l = 0; l < k; ++l) {
      for (u32 j = l + 1; j < k; ++j) {
        for (NetId e : hg.edges()) {
          if (hg.pin_count_in_part(e, static_cast<BlockId>(l)) > 0 &&
              hg.pin_count_in_part(e, static_cast<BlockId>(j)) > 0) {
            pairs.emplace_back(static_cast<BlockId>(l), static_cast<BlockId>(j));
            // One shared net is enough; going on would list the pair again.
            break;
          }
        }
      }
    }
    rng_.shuffle_range(pairs, 0, pairs.size());
    std::vector<u8> next_active(k, 0);
    bool progress = false;
    for (auto [l, j] : pairs) {
      // Since l < j, only entries above the diagonal are used: with k = 4, the pair 1 and 3 has
      // index 7.
      i32& counter = improvements_[static_cast<u32>(l) * k + static_cast<u32>(j)];
      if (round > 1 && counter == 0) continue;
      if (!active[static_cast<u32>(l)] && !active[static_cast<u32>(j)]) continue;
      inner_.block0 = l;
      inner_.block1 = j;
      if (inner_.refine_impl(hg, metrics)) {
        result = true;
        // A gain of kind 1 counts for the return value but neither keeps the blocks active nor
        // calls for another round.
        if (inner_.improvement_kind > 1) {
          next_active[static_cast<u32>(l)] = next_active[static_cast<u32>(j)] = 1;
          ++counter;
          progress = true;
        }
      }
    }
    if (!progress) return result;
    active = std::move(next_active);
  }
}

// ---- Refiner wrappers ----

FlowOnlyRefiner::FlowOnlyRefiner(const Context& context, bool kway) {
  // Exactly one of the two refiners is constructed, and the other methods choose by testing kway_.
  if (kway) {
    kway_.emplace(context);
  } else {
    two_way_.emplace(context);
  }
}

void FlowOnlyRefiner::initialize(Hypergraph& hg) {
  if (kway_) {
    kway_->initialize(hg);
  } else {
    two_way_->initialize_policy(hg);
  }
}

void FlowOnlyRefiner::after_uncontract(Hypergraph&, const Memento&) {}

bool FlowOnlyRefiner::refine(Hypergraph& hg, std::span<const NodeId>, std::span<const Weight>,
                             Metrics& metrics) {
  // refine_impl doesn't clear the list itself and may return at once, so old moves must be dropped
  // first.
  two_way().reset_accepted_moves(hg.initial_num_nodes());
  if (kway_) return kway_->refine(hg, metrics);
  two_way_->start_accepted_moves();
  return two_way_->refine_impl(hg, metrics);
}

FmFlowRefiner::FmFlowRefiner(const Context& context, bool kway_flows)
    : fm_(TwoWayFmRefiner::with_salt(context, 0)), flows_(context, kway_flows) {}

void FmFlowRefiner::initialize(Hypergraph& hg) {
  flows_.initialize(hg);
  fm_.initialize(hg);
}

void FmFlowRefiner::after_uncontract(Hypergraph& hg, const Memento& m) {
  fm_.after_uncontract(hg, m);
}

bool FmFlowRefiner::refine(Hypergraph& hg, std::span<const NodeId> nodes,
                           std::span<const Weight> max_block_weights, Metrics& metrics) {
  const bool flow = flows_.refine(hg, nodes, max_block_weights, metrics);
  // FM must hear of the nodes the flows moved before it refines, as they changed blocks without
  // it.
  fm_.repair_after_external_moves(hg, flows_.accepted_moves());
  // Both results are stored before they are combined, so FM runs even when the flows have improved
  // the partition.
  const bool fm = fm_.refine(hg, nodes, max_block_weights, metrics);
  return flow || fm;
}

}  // namespace zarvel
