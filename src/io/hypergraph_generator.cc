#include "io/hypergraph_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "util/rng.h"

namespace zarvel {

HgrData generate_circuit(const GeneratorOptions& o) {
  SplitMix64 rng(o.seed * 0x9E3779B97F4A7C15ull + 0x5EED);
  HgrData d;
  const u32 n = std::max<u32>(o.num_nodes, 2);
  d.num_hypernodes = n;
  // Cells on a square grid; nets connect a driver to sinks within a small window around it.
  const u32 side = static_cast<u32>(std::ceil(std::sqrt(static_cast<double>(n))));
  auto cell = [&](i64 x, i64 y) -> i64 {
    if (x < 0 || y < 0 || x >= side || y >= side) return -1;
    const i64 id = y * side + x;
    return id < n ? id : -1;
  };
  const u64 num_nets = static_cast<u64>(o.nets_per_node * n);
  for (u64 i = 0; i < num_nets; ++i) {
    const NodeId driver = static_cast<NodeId>(i < n ? i : rng.random_index(n));
    const i64 dx = driver % side, dy = driver / side;
    const double r = rng.next_double();
    u32 size = r < 0.55 ? 2 : r < 0.78 ? 3 : r < 0.9 ? 4 : r < 0.96 ? 5 : 6 + rng.random_index(20);
    const i64 window = size <= 5 ? 2 : 6;
    std::vector<NodeId> pins{driver};
    for (u32 tries = 0; pins.size() < size && tries < 4 * size; ++tries) {
      const i64 c =
          cell(dx + rng.random_int(-window, window), dy + rng.random_int(-window, window));
      if (c < 0 || std::find(pins.begin(), pins.end(), static_cast<NodeId>(c)) != pins.end())
        continue;
      pins.push_back(static_cast<NodeId>(c));
    }
    if (pins.size() < 2) continue;
    d.edges.push_back(std::move(pins));
  }
  for (u32 h = 0; h < o.num_huge_nets; ++h) {
    std::vector<NodeId> pins;
    const u32 size = std::min(o.huge_net_size, n);
    const u64 stride = std::max<u64>(1, n / std::max<u32>(size, 1));
    for (u64 j = rng.random_index(stride); pins.size() < size && j < n; j += stride) {
      pins.push_back(static_cast<NodeId>(j));
    }
    d.edges.push_back(std::move(pins));
  }
  d.num_hyperedges = static_cast<u32>(d.edges.size());
  if (o.edge_weights) {
    for (std::size_t e = 0; e < d.edges.size(); ++e)
      d.edge_weights.push_back(1 + rng.random_index(4));
  }
  if (o.node_weights) {
    for (u32 v = 0; v < n; ++v)
      d.node_weights.push_back(rng.random_index(10) == 0 ? 0 : 1 + rng.random_index(8));
  }
  d.weight_kind = static_cast<u8>((o.edge_weights ? 1 : 0) | (o.node_weights ? 2 : 0));
  return d;
}

std::string to_hgr_text(const HgrData& d) {
  fmt::memory_buffer out;
  const bool ew = !d.edge_weights.empty();
  const bool nw = !d.node_weights.empty();
  const int type = (ew ? 1 : 0) + (nw ? 10 : 0);
  if (type == 0) {
    fmt::format_to(std::back_inserter(out), "{} {}\n", d.num_hyperedges, d.num_hypernodes);
  } else {
    fmt::format_to(std::back_inserter(out), "{} {} {}\n", d.num_hyperedges, d.num_hypernodes, type);
  }
  for (std::size_t e = 0; e < d.edges.size(); ++e) {
    if (ew) fmt::format_to(std::back_inserter(out), "{} ", d.edge_weights[e]);
    for (std::size_t i = 0; i < d.edges[e].size(); ++i) {
      if (i > 0) out.push_back(' ');
      fmt::format_to(std::back_inserter(out), "{}", d.edges[e][i] + 1);
    }
    out.push_back('\n');
  }
  if (nw) {
    for (Weight w : d.node_weights) fmt::format_to(std::back_inserter(out), "{}\n", w);
  }
  return fmt::to_string(out);
}

}  // namespace zarvel
