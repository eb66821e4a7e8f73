#include "io/hypergraph_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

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

namespace {

// Side of the square grid the circuit-like families place their cells on.
u32 grid_side(u32 n) { return static_cast<u32>(std::ceil(std::sqrt(static_cast<double>(n)))); }

// Appends a net of `size` distinct cells around `driver`: each further pin lies within `near` grid
// steps, or with probability `far_prob` within `far` steps. Nets that find one cell only are
// dropped.
void add_grid_net(SplitMix64& rng, u32 n, u32 side, NodeId driver, u32 size, i64 near, i64 far,
                  double far_prob, std::vector<std::vector<NodeId>>& edges) {
  const i64 dx = driver % side, dy = driver / side;
  std::vector<NodeId> pins{driver};
  for (u32 tries = 0; pins.size() < size && tries < 4 * size; ++tries) {
    const i64 w = rng.next_double() < far_prob ? far : near;
    const i64 x = dx + rng.random_int(-w, w), y = dy + rng.random_int(-w, w);
    if (x < 0 || y < 0 || x >= side || y >= side || y * side + x >= n) continue;
    const auto c = static_cast<NodeId>(y * side + x);
    if (std::find(pins.begin(), pins.end(), c) != pins.end()) continue;
    pins.push_back(c);
  }
  if (pins.size() >= 2) edges.push_back(std::move(pins));
}

void finish(HgrData& d, SplitMix64& rng, const GeneratorOptions& o) {
  d.num_hyperedges = static_cast<u32>(d.edges.size());
  if (o.edge_weights) {
    for (std::size_t e = 0; e < d.edges.size(); ++e)
      d.edge_weights.push_back(1 + rng.random_index(4));
  }
  if (o.node_weights) {
    for (u32 v = 0; v < d.num_hypernodes; ++v)
      d.node_weights.push_back(rng.random_index(10) == 0 ? 0 : 1 + rng.random_index(8));
  }
  d.weight_kind = static_cast<u8>((o.edge_weights ? 1 : 0) | (o.node_weights ? 2 : 0));
}

// The circuit with two nets over two thirds of the cells each (clock and reset) and 24-32 nets of
// 1000-3000 pins (capped at a third of the cells), half spread over the whole circuit and half over
// a region, as FPGA netlists carry for enables and control signals.
HgrData generate_giant_net(const GeneratorOptions& o) {
  GeneratorOptions base = o;
  base.num_huge_nets = 0;
  base.node_weights = base.edge_weights = false;
  HgrData d = generate_circuit(base);
  SplitMix64 rng(o.seed * 0x9E3779B97F4A7C15ull + 0x61A7);
  const u32 n = d.num_hypernodes;
  const u32 side = grid_side(n);
  for (double share : {0.65, 0.7}) {
    std::vector<NodeId> pins;
    for (NodeId v = 0; v < n; ++v)
      if (rng.next_double() < share) pins.push_back(v);
    if (pins.size() >= 2) d.edges.push_back(std::move(pins));
  }
  const u32 count = 24 + static_cast<u32>(rng.random_index(9));
  for (u32 h = 0; h < count; ++h) {
    const u32 size = std::max<u32>(2, std::min<u32>(1000 + rng.random_index(2001), n / 3));
    std::vector<NodeId> pins;
    if (h % 2 == 0) {
      const double share = static_cast<double>(size) / n;
      for (NodeId v = 0; v < n; ++v)
        if (rng.next_double() < share) pins.push_back(v);
    } else {
      // Half the cells of a square around a random centre, clipped at the grid border.
      const i64 half = static_cast<i64>(std::ceil(std::sqrt(2.0 * size) / 2));
      const i64 cx = rng.random_index(side), cy = rng.random_index(side);
      for (i64 y = std::max<i64>(0, cy - half); y <= std::min<i64>(side - 1, cy + half); ++y) {
        for (i64 x = std::max<i64>(0, cx - half); x <= std::min<i64>(side - 1, cx + half); ++x) {
          const i64 c = y * side + x;
          if (c < n && rng.next_double() < 0.5) pins.push_back(static_cast<NodeId>(c));
        }
      }
    }
    if (pins.size() >= 2) d.edges.push_back(std::move(pins));
  }
  finish(d, rng, o);
  return d;
}

// Circuit nets whose pins reach a quarter of the grid away one time in three: neighbourhoods still
// dominate, but every region is tied to many others, so modularity is low and the clusters Louvain
// reports are not the halves of a good bisection.
HgrData generate_weak(const GeneratorOptions& o) {
  SplitMix64 rng(o.seed * 0x9E3779B97F4A7C15ull + 0x3EA4);
  HgrData d;
  const u32 n = std::max<u32>(o.num_nodes, 2);
  d.num_hypernodes = n;
  const u32 side = grid_side(n);
  const i64 far = std::max<i64>(3, side / 4);
  const auto num_nets = static_cast<u64>(o.nets_per_node * n);
  for (u64 i = 0; i < num_nets; ++i) {
    const auto driver = static_cast<NodeId>(i < n ? i : rng.random_index(n));
    const double r = rng.next_double();
    const u32 size = r < 0.5 ? 2 : r < 0.75 ? 3 : r < 0.9 ? 4 : 5 + rng.random_index(8);
    add_grid_net(rng, n, side, driver, size, 2, far, 1.0 / 3, d.edges);
  }
  finish(d, rng, o);
  return d;
}

// Row-net model of the 7-point Laplacian on an s x s x s cube (s^3 closest to num_nodes): node j
// is column j, net i holds the columns of the nonzeros of row i (the cell and its face neighbours).
HgrData generate_mesh3d(const GeneratorOptions& o) {
  SplitMix64 rng(o.seed * 0x9E3779B97F4A7C15ull + 0x3D3D);
  HgrData d;
  const u32 s = std::max<u32>(2, static_cast<u32>(std::lround(std::cbrt(o.num_nodes))));
  const u32 n = s * s * s;
  d.num_hypernodes = n;
  d.edges.reserve(n);
  // The seed picks the row order, so seeds give the same matrix under another numbering of rows.
  std::vector<NodeId> order(n);
  for (NodeId v = 0; v < n; ++v) order[v] = v;
  rng.shuffle_range(order, 0, n);
  for (NodeId v : order) {
    const u32 x = v % s, y = v / s % s, z = v / (s * s);
    std::vector<NodeId> pins{v};
    if (x > 0) pins.push_back(v - 1);
    if (x + 1 < s) pins.push_back(v + 1);
    if (y > 0) pins.push_back(v - s);
    if (y + 1 < s) pins.push_back(v + s);
    if (z > 0) pins.push_back(v - s * s);
    if (z + 1 < s) pins.push_back(v + s * s);
    d.edges.push_back(std::move(pins));
  }
  finish(d, rng, o);
  return d;
}

// Placement-style netlist: one net per cell of 2-8 cells within 2 grid steps (most of them 2-3
// pins), and 1% of nets with 10-60 cells within 10 steps.
HgrData generate_grid(const GeneratorOptions& o) {
  SplitMix64 rng(o.seed * 0x9E3779B97F4A7C15ull + 0x6121);
  HgrData d;
  const u32 n = std::max<u32>(o.num_nodes, 2);
  d.num_hypernodes = n;
  const u32 side = grid_side(n);
  const auto num_nets = static_cast<u64>(o.nets_per_node * n);
  for (u64 i = 0; i < num_nets; ++i) {
    const auto driver = static_cast<NodeId>(i < n ? i : rng.random_index(n));
    if (rng.random_index(100) == 0) {
      add_grid_net(rng, n, side, driver, 10 + rng.random_index(51), 10, 10, 0, d.edges);
      continue;
    }
    const double r = rng.next_double();
    const u32 size = r < 0.45 ? 2 : r < 0.7 ? 3 : r < 0.85 ? 4 : 5 + rng.random_index(4);
    add_grid_net(rng, n, side, driver, size, 2, 2, 0, d.edges);
  }
  finish(d, rng, o);
  return d;
}

// Hub-heavy power-law hypergraph: nodes fall into groups of about 1000; inside a group the i-th
// node is drawn with weight 1 / (i + 1)^0.9 (a few hubs, a long tail); net sizes follow
// P(s) ~ s^-2.2 on [2, n/50]; three pins in four come from the net's own group.
HgrData generate_power_law(const GeneratorOptions& o) {
  SplitMix64 rng(o.seed * 0x9E3779B97F4A7C15ull + 0x2CF1);
  HgrData d;
  const u32 n = std::max<u32>(o.num_nodes, 2);
  d.num_hypernodes = n;
  const u32 groups = std::max<u32>(1, n / 1000);
  const u32 max_size = std::max<u32>(2, n / 50);
  auto group_begin = [&](u32 g) { return static_cast<NodeId>(static_cast<u64>(g) * n / groups); };
  // cumulative[v]: total weight of the nodes of v's group up to and including v.
  std::vector<double> cumulative(n);
  for (u32 g = 0; g < groups; ++g) {
    double sum = 0;
    for (NodeId v = group_begin(g); v < group_begin(g + 1); ++v) {
      sum += 1.0 / std::pow(static_cast<double>(v - group_begin(g) + 1), 0.9);
      cumulative[v] = sum;
    }
  }
  auto draw = [&](u32 g) {
    const auto first = cumulative.begin() + group_begin(g);
    const auto last = cumulative.begin() + group_begin(g + 1);
    const double target = rng.next_double() * *(last - 1);
    const auto it = std::upper_bound(first, last, target);
    return static_cast<NodeId>((it == last ? last - 1 : it) - cumulative.begin());
  };
  std::vector<u32> stamp(n, 0);
  const auto num_nets = static_cast<u64>(o.nets_per_node * n);
  for (u64 i = 0; i < num_nets; ++i) {
    u32 size = max_size + 1;
    while (size > max_size)
      size = static_cast<u32>(2.0 / std::pow(1.0 - rng.next_double(), 1.0 / 1.2));
    const auto own = static_cast<u32>(rng.random_index(groups));
    const auto mark = static_cast<u32>(i + 1);
    std::vector<NodeId> pins;
    for (u32 tries = 0; pins.size() < size && tries < 4 * size; ++tries) {
      const u32 g = rng.random_index(4) == 0 ? static_cast<u32>(rng.random_index(groups)) : own;
      const NodeId v = draw(g);
      if (stamp[v] == mark) continue;
      stamp[v] = mark;
      pins.push_back(v);
    }
    if (pins.size() >= 2) d.edges.push_back(std::move(pins));
  }
  finish(d, rng, o);
  return d;
}

}  // namespace

std::optional<GeneratorFamily> generator_family(std::string_view name) {
  static constexpr std::pair<std::string_view, GeneratorFamily> kNames[] = {
      {"circuit", GeneratorFamily::kCircuit}, {"giant", GeneratorFamily::kGiantNet},
      {"weak", GeneratorFamily::kWeak},       {"mesh3d", GeneratorFamily::kMesh3d},
      {"grid", GeneratorFamily::kGrid},       {"powerlaw", GeneratorFamily::kPowerLaw},
  };
  for (const auto& [n, f] : kNames)
    if (n == name) return f;
  return std::nullopt;
}

HgrData generate(GeneratorFamily family, const GeneratorOptions& o) {
  switch (family) {
    case GeneratorFamily::kCircuit:
      return generate_circuit(o);
    case GeneratorFamily::kGiantNet:
      return generate_giant_net(o);
    case GeneratorFamily::kWeak:
      return generate_weak(o);
    case GeneratorFamily::kMesh3d:
      return generate_mesh3d(o);
    case GeneratorFamily::kGrid:
      return generate_grid(o);
    case GeneratorFamily::kPowerLaw:
      return generate_power_law(o);
  }
  return generate_circuit(o);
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
