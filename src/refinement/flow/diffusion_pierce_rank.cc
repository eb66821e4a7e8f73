// Diffusion values and their conversion into piercing distances.
#include "refinement/flow/diffusion_pierce_rank.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/check.h"

namespace zarvel {

// Turns net connectivity into one value per node, then into signed integer distances that steer
// piercing. The first function repeatedly mixes each node's value with those on its nets,
// recentring and rescaling after every sweep. The second measures how far each region node lies
// from the region's median and fits that to the magnitudes the distances already span.
std::vector<f64> compute_diffusion_rank(const Hypergraph& hg, u32 sweeps) {
  const u32 n = hg.initial_num_nodes();
  std::vector<f64> x(n, 0.0);
  if (hg.initial_num_edges() == 0 || sweeps == 0) return x;
  const std::vector<NodeId> nodes = hg.nodes();
  const std::vector<NetId> nets = hg.edges();
  if (nodes.empty()) return x;

  std::vector<f64> s(hg.initial_num_edges(), 0.0);
  for (NetId e : nets) {
    const u32 size = hg.edge_size(e);
    // Both passes of a sweep multiply by s[e], so a net with four enabled pins gives each pin 1/16
    // from every pin, 1/4 in total, which is its share in d.
    if (size > 0) s[e] = 1.0 / static_cast<f64>(size);
  }
  std::vector<f64> d_inv_sqrt(n, 0.0);
  for (NodeId u : nodes) {
    f64 d = 0.0;
    for (NetId e : hg.incident_nets(u)) {
      if (hg.edge_enabled(e)) d += s[e];
    }
    d_inv_sqrt[u] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
    x[u] = 1.0;
  }
  std::vector<f64> y(hg.initial_num_edges(), 0.0);
  std::vector<f64> z(n, 0.0);
  for (u32 sweep = 0; sweep < sweeps; ++sweep) {
    for (NetId e : nets) {
      f64 sum = 0.0;
      for (NodeId v : hg.pins(e)) {
        if (hg.node_enabled(v)) sum += s[e] * d_inv_sqrt[v] * x[v];
      }
      y[e] = sum;
    }
    for (NodeId u : nodes) {
      if (d_inv_sqrt[u] == 0.0) {
        z[u] = 0.0;
        continue;
      }
      f64 sum = 0.0;
      for (NetId e : hg.incident_nets(u)) {
        if (hg.edge_enabled(e)) sum += s[e] * y[e];
      }
      z[u] = d_inv_sqrt[u] * sum;
    }
    f64 mean = 0.0;
    for (NodeId u : nodes) {
      x[u] = (x[u] + z[u]) / 2.0;
      mean += x[u];
    }
    mean /= static_cast<f64>(nodes.size());
    f64 t = 0.0;
    for (NodeId u : nodes) t += (x[u] - mean) * (x[u] - mean);
    // The floor keeps the divisor at 1e-10 or more when all values coincide and t is zero.
    const f64 norm = std::sqrt(std::max(t, 1e-20));
    for (NodeId u : nodes) x[u] = (x[u] - mean) / norm;
  }
  return x;
}

void overwrite_distances_with_diffusion_rank(const Hypergraph& hg,
                                             std::span<const u32> flow_to_node, u32 source,
                                             u32 sink, std::vector<i32>& distances, u32 sweeps,
                                             i32 mode) {
  const std::size_t count = distances.size();
  if (count == 0) return;
  i32 j = 0;
  for (i32 d : distances) j = std::max(j, std::abs(d));
  if (j < 1) return;
  const std::vector<f64> x = compute_diffusion_rank(hg, sweeps);
  std::vector<f64> values;
  values.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    // Terminals map to ids past the last node, so looking them up in x would read out of range.
    if (i != source && i != sink) values.push_back(x[flow_to_node[i]]);
  }
  if (values.empty()) return;
  std::vector<f64> sorted = values;
  for (f64 v : sorted) ZARVEL_CHECK(!std::isnan(v), "diffusion rank is finite");
  std::stable_sort(sorted.begin(), sorted.end());
  const f64 median = sorted[sorted.size() / 2];
  f64 q = 0.0;
  for (f64 v : values) q = std::max(q, std::abs(v - median));
  if (q <= 1e-12) return;
  for (u32 i = 0; i < count; ++i) {
    if (i == source || i == sink) continue;
    const f64 r = std::min(std::abs(x[flow_to_node[i]] - median) / q, 1.0);
    // With j = 5 and a node a quarter of the way from the median to the extreme, r = 0.25: mode 2
    // gives round(1.25) = 1, otherwise round(3.75) = 4, and an old distance of -2 becomes -4.
    const f64 w = std::round((mode == 2 ? r : 1.0 - r) * static_cast<f64>(j));
    const i32 m = std::min(j, static_cast<i32>(w));
    distances[i] = distances[i] < 0 ? -m : m;
  }
}

}  // namespace zarvel
