// Small flow networks for the flow tests: random ones and an independent maximum flow to check
// them against.
#pragma once

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

#include "refinement/flow/flow_hypergraph.h"
#include "util/rng.h"

namespace zarvel::flow_testing {

// Edmonds-Karp on the classical expansion: u -> in(e) and out(e) -> v unbounded, in(e) -> out(e)
// with the net's capacity.
inline i64 edmonds_karp(const FlowHypergraph& fh, u32 s, u32 t) {
  const u32 n = fh.num_nodes();
  const u32 m = fh.num_nets();
  const u32 total = n + 2 * m;
  const i64 inf = std::numeric_limits<i64>::max() / 4;
  std::vector<std::vector<i64>> cap(total, std::vector<i64>(total, 0));
  for (u32 e = 0; e < m; ++e) {
    cap[n + e][n + m + e] += fh.capacities[e];
    for (i32 p = fh.first_pin[e]; p < fh.first_pin[e + 1]; ++p) {
      const u32 v = static_cast<u32>(fh.pin_nodes[p]);
      cap[v][n + e] = inf;
      cap[n + m + e][v] = inf;
    }
  }
  i64 flow = 0;
  while (true) {
    std::vector<u32> parent(total, kInvalidId);
    parent[s] = s;
    std::deque<u32> q{s};
    while (!q.empty() && parent[t] == kInvalidId) {
      const u32 u = q.front();
      q.pop_front();
      for (u32 v = 0; v < total; ++v) {
        if (parent[v] == kInvalidId && cap[u][v] > 0) {
          parent[v] = u;
          q.push_back(v);
        }
      }
    }
    if (parent[t] == kInvalidId) return flow;
    i64 amount = inf;
    for (u32 v = t; v != s; v = parent[v]) amount = std::min(amount, cap[parent[v]][v]);
    for (u32 v = t; v != s; v = parent[v]) {
      cap[parent[v]][v] -= amount;
      cap[v][parent[v]] += amount;
    }
    flow += amount;
  }
}

// Node weights are drawn from 1..max_weight (no draw when it is 1); nets get capacities 1..9 and
// 2..max_size pin draws, duplicates dropped.
inline FlowHypergraph random_flow_hg(SplitMix64& rng, u32 n, u32 m, u32 max_size, i64 max_weight) {
  FlowHypergraphBuilder b;
  for (u32 u = 0; u < n; ++u) {
    b.add_node(max_weight == 1 ? 1 : static_cast<i32>(rng.random_int(1, max_weight)));
  }
  for (u32 e = 0; e < m; ++e) {
    b.open_net(rng.random_int(1, 9));
    std::vector<u32> pins;
    const u32 size = static_cast<u32>(rng.random_int(2, max_size));
    for (u32 i = 0; i < size; ++i) {
      const u32 v = static_cast<u32>(rng.random_index(n));
      if (std::find(pins.begin(), pins.end(), v) == pins.end()) pins.push_back(v);
    }
    for (u32 v : pins) b.add_pin(v);
  }
  return std::move(b).build();
}

}  // namespace zarvel::flow_testing
