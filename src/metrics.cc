/*
 * Recomputes cut, km1, block weights and imbalance by walking nets, pins and nodes, along two
 * separate paths. One reads each node's block from the hypergraph: `connectivity` counts blocks
 * per net, the two objectives sum over it, and `Metrics::create` joins them with `imbalance`. The
 * other, `of_blocks`, takes blocks from a caller's array and gathers the same three values itself.
 * Both skip disabled nets and nodes and keep no state between calls.
 */
#include "metrics.h"

#include <algorithm>

namespace zarvel {

namespace metrics {

u32 connectivity(const Hypergraph& hg, NetId e) {
  // A bisection with unassigned nodes has at most three distinct values per net.
  BlockId seen[4];
  // Takes the fifth distinct block onwards, so nets with up to four need no heap allocation; `n`
  // counts both stores.
  std::vector<BlockId> overflow;
  u32 n = 0;
  for (NodeId v : hg.pins(e)) {
    const BlockId b = hg.part_id(v);
    bool found = false;
    for (u32 i = 0; i < std::min<u32>(n, 4) && !found; ++i) found = seen[i] == b;
    for (std::size_t i = 0; i < overflow.size() && !found; ++i) found = overflow[i] == b;
    if (found) continue;
    if (n < 4) {
      seen[n] = b;
    } else {
      overflow.push_back(b);
    }
    ++n;
  }
  return n;
}

Weight hyperedge_cut(const Hypergraph& hg) {
  Weight cut = 0;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (hg.edge_enabled(e) && connectivity(hg, e) > 1) cut += hg.edge_weight(e);
  }
  return cut;
}

// A net of weight 3 with pins in blocks 0, 1, 1, 2 has c = 3 and adds 2 * 3 = 6 here, but only 3
// to the cut.
Weight km1(const Hypergraph& hg) {
  Weight total = 0;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    const u32 c = connectivity(hg, e);
    // The guard also covers a net without pins, where c is 0 and the unsigned c - 1 would wrap.
    if (c > 1) total += static_cast<Weight>(c - 1) * hg.edge_weight(e);
  }
  return total;
}

std::vector<Weight> part_weights(const Hypergraph& hg, u32 k) {
  std::vector<Weight> w(k, 0);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    const BlockId b = hg.part_id(u);
    // Unassigned nodes and blocks from k upwards are left out, so the sum can be below the total
    // node weight.
    if (b >= 0 && static_cast<u32>(b) < k) w[b] += hg.node_weight(u);
  }
  return w;
}

double imbalance(const Hypergraph& hg, std::span<const Weight> perfect_weights, u32 k) {
  if (k == 0) return -1.0;
  ZARVEL_CHECK(perfect_weights.size() >= k, "imbalance: {} perfect weights for {} blocks",
               perfect_weights.size(), k);
  const auto w = part_weights(hg, k);
  double max_ratio = 0.0;
  for (u32 b = 0; b < k; ++b) {
    // With nothing but weightless nodes every block is exactly as heavy as it should be.
    if (perfect_weights[b] == 0 && w[b] == 0) {
      max_ratio = std::max(max_ratio, 1.0);
      continue;
    }
    // Weights 60 and 40 against perfect weights of 50 give a largest ratio of 1.2, hence an
    // imbalance of 0.2.
    max_ratio =
        std::max(max_ratio, static_cast<double>(w[b]) / static_cast<double>(perfect_weights[b]));
  }
  return max_ratio - 1.0;
}

Metrics of_blocks(const Hypergraph& hg, std::span<const u32> blocks,
                  std::span<const Weight> perfect_weights) {
  const auto k = static_cast<u32>(perfect_weights.size());
  ZARVEL_CHECK(blocks.size() >= hg.initial_num_nodes(), "of_blocks: {} blocks for {} nodes",
               blocks.size(), hg.initial_num_nodes());
  Metrics m;
  // seen[b] == e + 1: block b already counted for net e; no clearing between nets.
  std::vector<u32> seen(k, 0);
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    u32 connectivity = 0;
    for (NodeId v : hg.pins(e)) {
      const u32 b = blocks[v];
      ZARVEL_CHECK(b < k, "of_blocks: node {} is in block {} of {}", v, b, k);
      if (seen[b] != e + 1) {
        // The stamp is e + 1 because 0 marks a block not seen yet; a plain e would make net 0
        // count nothing.
        seen[b] = e + 1;
        ++connectivity;
      }
    }
    if (connectivity > 1) {
      m.cut += hg.edge_weight(e);
      m.km1 += static_cast<Weight>(connectivity - 1) * hg.edge_weight(e);
    }
  }
  std::vector<Weight> w(k, 0);
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u)) w[blocks[u]] += hg.node_weight(u);
  }
  double max_ratio = 0.0;
  for (u32 b = 0; b < k; ++b) {
    const double ratio = perfect_weights[b] == 0 && w[b] == 0
                             ? 1.0
                             : static_cast<double>(w[b]) / static_cast<double>(perfect_weights[b]);
    max_ratio = std::max(max_ratio, ratio);
  }
  m.imbalance = max_ratio - 1.0;
  return m;
}

}  // namespace metrics

Metrics Metrics::create(const Hypergraph& hg, std::span<const Weight> perfect_weights, u32 k) {
  return Metrics{metrics::hyperedge_cut(hg), metrics::km1(hg),
                 metrics::imbalance(hg, perfect_weights, k)};
}

}  // namespace zarvel
