/*
 * Shrinks the hypergraph with two bulk passes that contract nodes through the coarsener. The first
 * merges the pins of nets whose embedding rows lie close together, taking the tightest nets first.
 * The second visits nodes by descending net strength and lets each join the neighbouring cluster
 * with the best ratio of connection to distance. Both hold the hypergraph by const reference and
 * change it only through perform_contraction, so enabled flags and weights are read again after
 * earlier contractions. The first pass needs a built embedding, while the second falls back to
 * connection alone.
 */
#include "coarsening/pre_passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "coarsening/diffusion_rating.h"
#include "ds/stamped_set.h"
#include "util/diag.h"
#include "util/format.h"

namespace zarvel {
namespace {

// Keeps the scores finite for pairs the embedding puts at the same point.
constexpr f64 kDistanceOffset = 1e-9;

// Contraction never crosses blocks; nodes are unassigned (-1) except in a warm-start V-cycle,
// where the pre-passes must keep the input blocks just as the pair rating does.
// Both passes contract only nodes of one block that the fixed-vertex policy lets meet.
bool may_contract(const Hypergraph& hg, const Context& ctx, NodeId a, NodeId b) {
  return hg.part_id(a) == hg.part_id(b) &&
         (!hg.has_fixed_nodes() ||
          fixed_blocks_allow(hg, a, b, ctx.coarsening.fixed_vertex_acceptance));
}

// An empty net passes, so callers test the size separately. The collapse loop asks again after the
// scan, because contractions in between can disable pins.
bool all_pins_enabled(const Hypergraph& hg, NetId e) {
  for (NodeId p : hg.pins(e)) {
    if (!hg.node_enabled(p)) return false;
  }
  return true;
}

// Largest pairwise d2 among the pins of e (pin-list order, i < j). With a finite `reject_above`
// it stops at the first pair beyond it and returns nothing.
std::optional<f64> net_spread(const Hypergraph& hg, DiffusionEmbedding& emb, NetId e,
                              f64 reject_above) {
  // The work is quadratic in the net size: 4 pins need up to 6 distances. Fewer than two pins give
  // a spread of 0, and a pair exactly at the bound is still accepted.
  const auto pins = hg.pins(e);
  f64 spread = 0.0;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    for (std::size_t j = i + 1; j < pins.size(); ++j) {
      const f64 d2 = emb.distance2(pins[i], pins[j]);
      if (d2 > reject_above) return std::nullopt;
      spread = std::max(spread, d2);
    }
  }
  return spread;
}

}  // namespace

// Works in three steps: measure the spread of each eligible net, order the accepted ones, then
// contract. Spreads are not measured again once contraction starts, so the order reflects the rows
// as they were at the scan.
void collapse_coherent_nets(DiffusionRatingCoarsener& coarsener, f64 theta) {
  DiffusionEmbedding& emb = coarsener.embedding();
  if (!emb.built()) return;
  const Hypergraph& hg = coarsener.hypergraph();
  const Context& ctx = coarsener.context();
  const CoarseningParameters& c = ctx.coarsening;

  // A positive theta overrides the configured threshold. Epsilon mode 2 scales only such an
  // explicit theta, and other nonzero modes scale either source. With theta 0.5 and epsilon 0.03
  // the scale is 0.41 and the threshold 0.205; from epsilon 0.44 upwards it stays unscaled.
  f64 threshold = theta > 0 ? theta : c.net_collapse_adaptive_threshold;
  const i32 eps_mode = c.net_collapse_epsilon_awareness;
  const f64 eps_scale = 0.44 - ctx.partition.epsilon;
  if (eps_mode != 0 && threshold > 0 && (theta > 0 || eps_mode != 2) && eps_scale > 0) {
    threshold *= eps_scale;
  }
  // A negative setting must become 0 before the unsigned cast, or it would turn into a huge size
  // limit. At 0 no net is eligible, since eligibility also asks for two pins.
  const u32 max_size = static_cast<u32>(std::max(0, c.net_collapse_max_size));
  const f64 cols = static_cast<f64>(emb.cols());
  const bool adaptive = threshold > 0;

  auto eligible = [&](NetId e) {
    if (!hg.edge_enabled(e)) return false;
    const u32 size = hg.edge_size(e);
    return size >= 2 && size <= max_size && all_pins_enabled(hg, e);
  };

  std::vector<NetSpread> candidates;
  std::size_t num_eligible = 0;
  // Per-size medians of the spreads, ascending by size (adaptive mode only).
  std::vector<std::pair<i32, f64>> medians;
  if (!adaptive) {
    // The squared distance sums over the columns, so the limit grows with their number: 12 columns
    // and a tau of 0.1 give 2.4.
    const f64 limit = 2.0 * cols * c.net_collapse_tau;
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      if (!eligible(e)) continue;
      ++num_eligible;
      if (auto spread = net_spread(hg, emb, e, limit)) {
        candidates.push_back({*spread, e, static_cast<i32>(hg.edge_size(e))});
      }
    }
  } else {
    std::vector<NetSpread> spreads;
    for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
      if (!eligible(e)) continue;
      // The medians need the full spread of every eligible net, so nothing may be rejected early.
      // No distance exceeds infinity, hence the optional always holds a value here.
      const f64 spread = *net_spread(hg, emb, e, std::numeric_limits<f64>::infinity());
      spreads.push_back({spread, e, static_cast<i32>(hg.edge_size(e))});
    }
    num_eligible = spreads.size();

    std::vector<NetSpread> by_size = spreads;
    std::stable_sort(by_size.begin(), by_size.end(), [](const NetSpread& a, const NetSpread& b) {
      if (a.size != b.size) return a.size < b.size;
      if (a.spread != b.spread) return a.spread < b.spread;
      return a.net < b.net;
    });
    // median_of[size] indexes `medians`; sizes are bounded by max_size.
    std::vector<u32> median_of;
    for (std::size_t begin = 0; begin < by_size.size();) {
      std::size_t end = begin;
      while (end < by_size.size() && by_size[end].size == by_size[begin].size) ++end;
      const std::size_t count = end - begin;
      const std::size_t mid = begin + count / 2;
      // Spreads 1, 2, 4 give 2; spreads 1, 2, 4, 8 give (2 + 4) / 2 = 3.
      const f64 m = count % 2 == 1 ? by_size[mid].spread
                                   : (by_size[mid - 1].spread + by_size[mid].spread) / 2.0;
      const auto size = static_cast<std::size_t>(by_size[begin].size);
      // Sizes without a net keep kInvalidId. The lookup below uses only sizes taken from the same
      // spreads, so it never reads that filler.
      if (median_of.size() <= size) median_of.resize(size + 1, kInvalidId);
      median_of[size] = static_cast<u32>(medians.size());
      medians.push_back({by_size[begin].size, m});
      begin = end;
    }

    const f64 floor = c.net_collapse_floor;
    // A net qualifies relative to the median of its own size or by the absolute floor. With
    // threshold 0.205 and median 0.5 the relative limit is 0.1025, but a floor of 0.01 over 12
    // columns admits spreads up to 0.24.
    for (const NetSpread& s : spreads) {
      const f64 m = medians[median_of[static_cast<std::size_t>(s.size)]].second;
      if (s.spread <= threshold * m || (floor > 0 && s.spread <= floor * 2.0 * cols)) {
        candidates.push_back(s);
      }
    }
  }

  // Tight nets go first because each contraction uses up pins and weight allowance that later nets
  // might need. The net id settles ties, which keeps the order deterministic.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const NetSpread& a, const NetSpread& b) {
                     if (a.spread != b.spread) return a.spread < b.spread;
                     return a.net < b.net;
                   });

  const Weight max_weight = c.max_allowed_node_weight;
  std::size_t collapsed_nets = 0;
  std::size_t contracted_nodes = 0;
  std::vector<NodeId> pins;
  for (const NetSpread& s : candidates) {
    if (!hg.edge_enabled(s.net) || !all_pins_enabled(hg, s.net)) continue;
    // Contraction rewrites the net's pin list, so walk a copy.
    pins.assign(hg.pins(s.net).begin(), hg.pins(s.net).end());
    if (pins.size() < 2) continue;
    const NodeId r = pins[0];
    bool any = false;
    for (std::size_t i = 1; i < pins.size(); ++i) {
      const NodeId v = pins[i];
      // The first test covers a repeated first pin, the second a pin already merged during this
      // walk.
      if (v == r || !hg.node_enabled(v) || !may_contract(hg, ctx, r, v)) continue;
      // The weight of r grows with each merge, so it is read anew. A pin that is too heavy is
      // skipped without ending the walk: with a maximum of 10, weights 4, 5, 3, 1 merge 4, 5 and
      // 1, leaving the 3 out.
      if (hg.node_weight(r) + hg.node_weight(v) > max_weight) continue;
      coarsener.perform_contraction(r, v);
      ++contracted_nodes;
      any = true;
    }
    collapsed_nets += any;
  }

  if (diff_debug_enabled()) {
    diag(
        "[diff-netcollapse] eligible={} collapsed_nets={} contracted_nodes={} tau={:.3f} "
        "maxsize={} cols={}\n",
        candidates.size(), collapsed_nets, contracted_nodes, c.net_collapse_tau,
        c.net_collapse_max_size, emb.cols());
    if (adaptive) {
      diag(
          "[diff-netcollapse-adaptive] c={:.3f} floor={} nets={} collapsed={} "
          "contracted={}\n",
          threshold, fmt_sci(c.net_collapse_floor, 3), num_eligible, collapsed_nets,
          contracted_nodes);
      if (medians.size() <= 16) {
        std::string line = "[diff-netcollapse-adaptive] medians:";
        for (const auto& [size, m] : medians) line += fmt::format(" size={}:{:.4f}", size, m);
        diag("{}\n", line);
      }
    }
  }
}

void cluster_passes(DiffusionRatingCoarsener& coarsener, i32 passes, u32 limit) {
  const Hypergraph& hg = coarsener.hypergraph();
  const Context& ctx = coarsener.context();
  DiffusionEmbedding& emb = coarsener.embedding();
  // Computed once before any clustering, so all passes rate with the same weights even as nets
  // change.
  const std::vector<i64> net_weight = DiffusionEmbedding::effective_edge_weights(hg, ctx);
  // This cap alone bounds the clusters here; max_allowed_node_weight enters only through the
  // product. The minimum of 1 keeps it positive when the multiplier is 0.
  const Weight cap = std::max<Weight>(
      1, static_cast<Weight>(ctx.coarsening.cluster_cap_multiplier *
                             static_cast<f64>(ctx.coarsening.max_allowed_node_weight)));
  const bool use_distance = emb.built() && emb.cols() > 0;

  const u32 n = hg.initial_num_nodes();
  std::vector<NodeId> cluster_of(n);
  std::vector<Weight> cluster_weight(n);
  // connection[r] is valid while r is in `seen`; `candidates` lists r in first-seen order.
  std::vector<i64> connection(n, 0);
  StampedSet seen(n);
  std::vector<NodeId> candidates;
  std::vector<std::pair<i64, NodeId>> order;
  order.reserve(n);

  for (i32 pass = 0; coarsener.counted_nodes() > limit; ++pass) {
    // Clusters last for one pass only. Starting afresh lets the merged nodes of one pass join each
    // other in the next.
    std::fill(cluster_of.begin(), cluster_of.end(), kInvalidId);
    std::fill(cluster_weight.begin(), cluster_weight.end(), Weight{0});
    order.clear();
    for (NodeId v = 0; v < n; ++v) {
      if (!hg.node_enabled(v)) continue;
      i64 strength = 0;
      for (NetId e : hg.incident_nets(v)) strength += net_weight[e];
      order.push_back({strength, v});
    }
    // Nodes were pushed in id order, so the stable sort leaves equal strengths in ascending id.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const u32 nodes_before = hg.current_num_nodes();

    for (const auto& [strength, v] : order) {
      if (coarsener.counted_nodes() <= limit) break;
      if (!hg.node_enabled(v) || cluster_of[v] != kInvalidId) continue;
      seen.clear();
      candidates.clear();
      for (NetId e : hg.incident_nets(v)) {
        for (NodeId q : hg.pins(e)) {
          // Only nodes visited earlier in this pass and still enabled can offer a cluster, so the
          // first node visited always founds one.
          if (q == v || !hg.node_enabled(q) || cluster_of[q] == kInvalidId) continue;
          const NodeId r = cluster_of[q];
          if (seen.insert_new(r)) {
            connection[r] = 0;
            candidates.push_back(r);
          }
          connection[r] += net_weight[e];
        }
      }

      const Weight wv = hg.node_weight(v);
      NodeId best = kInvalidId;
      f64 best_score = 0.0;
      for (NodeId r : candidates) {
        if (cluster_weight[r] + wv > cap || !may_contract(hg, ctx, r, v)) continue;
        const f64 conn = static_cast<f64>(connection[r]);
        // Closeness can outweigh connection: 6 at squared distance 0.5 scores about 12, while 2 at
        // 0.1 scores about 20. Without distances the divisor is constant and connection alone
        // decides.
        const f64 score =
            use_distance ? conn / (emb.distance2(v, r) + kDistanceOffset) : conn / kDistanceOffset;
        // Equal scores go to the stronger connection, then to the smaller id, so the choice does
        // not depend on the order of the candidates.
        const bool better =
            best == kInvalidId || score > best_score ||
            (score == best_score &&
             (connection[r] > connection[best] || (connection[r] == connection[best] && r < best)));
        if (better) {
          best = r;
          best_score = score;
        }
      }
      // A joining node is contracted at once, so a cluster is a single enabled node, its founder,
      // and the founder's id names it. A node with no acceptable cluster founds its own, even if
      // it already exceeds the cap.
      if (best != kInvalidId) {
        coarsener.perform_contraction(best, v);
        cluster_weight[best] += wv;
      } else {
        cluster_of[v] = v;
        cluster_weight[v] = wv;
      }
    }

    if (diff_debug_enabled()) {
      diag("[diff-cluster-passes] pass={} nodes={} -> {} cap={}\n", pass, nodes_before,
           hg.current_num_nodes(), cap);
    }
    if (coarsener.counted_nodes() <= limit || pass + 1 == passes) break;
  }
}

}  // namespace zarvel
