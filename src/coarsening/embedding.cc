#include "coarsening/embedding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "coarsening/resistance_view.h"
#include "util/diag.h"
#include "util/format.h"
#include "util/rng.h"
#include "util/run_state.h"

namespace zarvel {

namespace {

constexpr u64 kGolden64 = 0x9E3779B97F4A7C15ull;
constexpr u64 kCycleSeedMix = 0xC2B2AE3D27D4EB4Full;
constexpr u64 kCycleShuffleBase = 0x5D8FC1269C2F61CEull;
constexpr u64 kCycleViewStride = 0xBF58476D1CE4E5B9ull;
constexpr u32 kJitterBase = 0x24234428u;
constexpr u32 kJitterSeedMul = 0x85EBCA77u;
constexpr u32 kJitterNetMul = 0x9E3779B1u;

// Centre over all entries and scale to unit Euclidean norm; a constant vector becomes 0.
// `sum` is the sum of the entries in index order.
// Both loops take two entries a round, the sum still in index order: the compiler does not
// unroll them, and the loop's own count and test were a third of their instructions.
void centre_and_normalise(std::span<f64> x, f64 sum) {
  if (x.empty()) return;
  const std::size_t size = x.size();
  const std::size_t even = size & ~std::size_t{1};
  const f64 mu = sum / static_cast<f64>(size);
  f64 s = 0.0;
  for (std::size_t i = 0; i < even; i += 2) {
    const f64 a = x[i] - mu;
    const f64 b = x[i + 1] - mu;
    s += a * a;
    s += b * b;
  }
  if (even != size) s += (x[even] - mu) * (x[even] - mu);
  const f64 norm = std::sqrt(std::max(s, 1e-20));
  for (std::size_t i = 0; i < even; i += 2) {
    x[i] = (x[i] - mu) / norm;
    x[i + 1] = (x[i + 1] - mu) / norm;
  }
  if (even != size) x[even] = (x[even] - mu) / norm;
}

bool snapshot_due(i32 t, i32 initial, i32 interval) {
  return t >= initial && interval > 0 && (t - initial) % interval == 0;
}

// True when a net takes part in the views: a cap below 1 means no cap.
bool within_max_net(u32 size, i32 max_net) {
  return max_net < 1 || size <= static_cast<u32>(max_net);
}

// The star graph of the compact nodes and nets with the walk's couplings: vertex i < n is
// compact node i, vertex n + j is compact net j.
struct StarGraph {
  u32 n = 0;
  u32 m = 0;
  std::vector<u32> node_offsets;  // n + 1
  std::vector<u32> node_nets;     // compact nets of each node, in incidence order
  std::vector<u32> net_offsets;   // m + 1
  std::vector<u32> net_pins;      // compact pins of each net, in pin order
  std::vector<f64> coupling;      // c_j per compact net
  std::vector<f64> inv_sqrt_deg;  // r per star vertex
  // c_j * r_(n+j) per compact net, the factor of a node's sum. A net's sum needs c_j * r_i per
  // pin, which is formed in the sweep rather than stored: a pin-sized array of them would be the
  // largest buffer of the build. The sweep multiplies left to right, so neither changes a bit.
  std::vector<f64> net_coef;

  void precompute_coefficients() {
    net_coef.resize(m);
    for (u32 j = 0; j < m; ++j) net_coef[j] = coupling[j] * inv_sqrt_deg[n + j];
  }

  // y = A x.
  void apply(std::span<const f64> x, std::span<f64> y) const {
    for (u32 i = 0; i < n; ++i) {
      if (inv_sqrt_deg[i] == 0.0) {
        y[i] = 0.0;
        continue;
      }
      // Two entries a round after an odd first one, summed in entry order as one at a time.
      const u32 end = node_offsets[i + 1];
      u32 a = node_offsets[i];
      f64 s = 0.0;
      if ((end - a) & 1) {
        s += net_coef[node_nets[a]] * x[n + node_nets[a]];
        ++a;
      }
      for (; a < end; a += 2) {
        const u32 j0 = node_nets[a];
        const u32 j1 = node_nets[a + 1];
        s += net_coef[j0] * x[n + j0];
        s += net_coef[j1] * x[n + j1];
      }
      y[i] = inv_sqrt_deg[i] * s;
    }
    for (u32 j = 0; j < m; ++j) {
      const f64 rj = inv_sqrt_deg[n + j];
      if (rj == 0.0) {
        y[n + j] = 0.0;
        continue;
      }
      const f64 cj = coupling[j];
      const u32 end = net_offsets[j + 1];
      u32 a = net_offsets[j];
      f64 s = 0.0;
      if ((end - a) & 1) {
        s += cj * inv_sqrt_deg[net_pins[a]] * x[net_pins[a]];
        ++a;
      }
      for (; a < end; a += 2) {
        const u32 i0 = net_pins[a];
        const u32 i1 = net_pins[a + 1];
        s += cj * inv_sqrt_deg[i0] * x[i0];
        s += cj * inv_sqrt_deg[i1] * x[i1];
      }
      y[n + j] = rj * s;
    }
  }
};

}  // namespace

bool diff_debug_enabled() { return current_run().switches.debug; }

std::vector<i64> DiffusionEmbedding::effective_edge_weights(const Hypergraph& hg,
                                                            const Context& ctx) {
  const CoarseningParameters& c = ctx.coarsening;
  std::vector<i64> w(hg.initial_num_edges(), 0);
  const bool jitter = ctx.partition.seed >= 0 && c.net_weight_jitter != 0;
  const u32 seed32 = static_cast<u32>(ctx.partition.seed);
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    const i64 base = hg.edge_weight(e);
    if (!jitter) {
      w[e] = base;
      continue;
    }
    const u32 h = kJitterBase + seed32 * kJitterSeedMul + e * kJitterNetMul;
    const i64 delta = static_cast<i64>((h >> 11) % 3) - 1;
    w[e] = std::max<i64>(0, base + delta);
  }
  return w;
}

void DiffusionEmbedding::init(const Hypergraph& hg, const Context& ctx) {
  const CoarseningParameters& c = ctx.coarsening;
  distance_evaluations_ = 0;
  u32 h = c.views >= 1 ? 3 : 1;
  u32 g = static_cast<u32>(std::max(0, c.resistance_columns));
  if (c.composition_schedule == 1 && ctx.partition.seed >= 0 && ctx.partition.seed % 4 == 3) {
    h = 1;
    g = 0;
  }
  cols_ = g + kViewColumns * h;
  built_ = false;
  num_rows_ = hg.initial_num_nodes();
  coords_.assign(std::size_t{num_rows_} * cols_, 0.0);
  scratch_row_.assign(cols_, 0.0);

  node_index_.assign(hg.initial_num_nodes(), -1);
  net_index_.assign(hg.initial_num_edges(), -1);
  nodes_ = hg.nodes();
  nets_ = hg.edges();
  for (std::size_t i = 0; i < nodes_.size(); ++i) node_index_[nodes_[i]] = static_cast<i32>(i);
  for (std::size_t j = 0; j < nets_.size(); ++j) net_index_[nets_[j]] = static_cast<i32>(j);

  if (!nodes_.empty()) {
    net_weights_ = effective_edge_weights(hg, ctx);
    const u64 seed0 = static_cast<u64>(static_cast<i64>(ctx.partition.seed)) +
                      (u64{hg.current_num_nodes()} + 1) * kGolden64;
    const u64 cycle_seed = c.cycle_seed_jitter != 0 ? seed0 * kCycleSeedMix : 0;
    diffusion_star_view(hg, ctx, g, seed0);
    if (h == 3) {
      cycle_view(hg, ctx, 0, cycle_seed);
      cycle_view(hg, ctx, 1, cycle_seed);
    }
    built_ = true;
    if (diff_debug_enabled()) {
      const f64 n = static_cast<f64>(nodes_.size());
      for (u32 col = 0; col < cols_; ++col) {
        f64 sum = 0.0;
        for (NodeId v : nodes_) sum += coords_[std::size_t{v} * cols_ + col];
        const f64 mu = sum / n;
        f64 var = 0.0;
        for (NodeId v : nodes_) {
          const f64 d = coords_[std::size_t{v} * cols_ + col] - mu;
          var += d * d;
        }
        diag("[diffusion-emb] root col={:2} var={}\n", col, fmt_sci(var, 4));
      }
    }
  }
  release_build_arrays();
}

void DiffusionEmbedding::release_build_arrays() {
  std::vector<i64>().swap(net_weights_);
  std::vector<i32>().swap(node_index_);
  std::vector<i32>().swap(net_index_);
  std::vector<NodeId>().swap(nodes_);
  std::vector<NetId>().swap(nets_);
}

void DiffusionEmbedding::diffusion_star_view(const Hypergraph& hg, const Context& ctx, u32 g,
                                             u64 seed0) {
  const CoarseningParameters& c = ctx.coarsening;
  StarGraph star;
  star.n = static_cast<u32>(nodes_.size());
  star.m = static_cast<u32>(nets_.size());
  const u32 n = star.n;
  const u32 size = n + star.m;

  star.coupling.assign(star.m, 0.0);
  for (u32 j = 0; j < star.m; ++j) {
    const u32 pins = hg.edge_size(nets_[j]);
    if (pins > 0 && within_max_net(pins, c.max_net_size_for_views)) {
      star.coupling[j] = static_cast<f64>(net_weights_[nets_[j]]) / static_cast<f64>(pins);
    }
  }

  star.inv_sqrt_deg.assign(size, 0.0);
  star.node_offsets.assign(n + 1, 0);
  star.node_nets.reserve(hg.current_num_pins());
  for (u32 i = 0; i < n; ++i) {
    f64 d = 0.0;
    for (NetId e : hg.incident_nets(nodes_[i])) {
      const i32 j = net_index_[e];
      if (j < 0) continue;
      star.node_nets.push_back(static_cast<u32>(j));
      d += star.coupling[j];
    }
    star.node_offsets[i + 1] = static_cast<u32>(star.node_nets.size());
    star.inv_sqrt_deg[i] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
  }
  star.net_offsets.assign(star.m + 1, 0);
  star.net_pins.reserve(hg.current_num_pins());
  for (u32 j = 0; j < star.m; ++j) {
    for (NodeId v : hg.pins(nets_[j])) {
      const i32 i = node_index_[v];
      if (i >= 0) star.net_pins.push_back(static_cast<u32>(i));
    }
    star.net_offsets[j + 1] = static_cast<u32>(star.net_pins.size());
    const i64 w = net_weights_[nets_[j]];
    star.inv_sqrt_deg[n + j] = w >= 1 ? 1.0 / std::sqrt(static_cast<f64>(w)) : 0.0;
  }
  star.precompute_coefficients();

  const i32 sweeps = std::max(0, c.sweeps);
  std::vector<f64> x(size, 1.0 / std::sqrt(static_cast<f64>(size)));
  std::vector<f64> y(size);
  u32 taken = 0;
  for (i32 t = 1; t <= sweeps && taken < kViewColumns; ++t) {
    star.apply(x, y);
    f64 sum = 0.0;
    for (u32 i = 0; i < size; ++i) {
      x[i] = (x[i] + y[i]) * 0.5;
      sum += x[i];
    }
    centre_and_normalise(x, sum);
    if (snapshot_due(t, c.first_snapshot_sweep, c.snapshot_interval)) {
      for (u32 i = 0; i < n; ++i) coords_[std::size_t{nodes_[i]} * cols_ + taken] = x[i];
      ++taken;
    }
  }

  ResistanceViewSettings rv;
  rv.columns = g;
  rv.basis_size = c.lanczos_basis_size;
  rv.sample = c.resistance_sampling;
  rv.pool = c.resistance_pool;
  rv.lambda_cap = c.resistance_lambda_cap;
  rv.no_inv_lambda = c.drop_inverse_lambda_scaling != 0;
  rv.debug = diff_debug_enabled();
  resistance_view([&star](std::span<const f64> in, std::span<f64> out) { star.apply(in, out); },
                  size, nodes_, rv, seed0, coords_, cols_, cols_ - g);
}

void DiffusionEmbedding::cycle_view(const Hypergraph& hg, const Context& ctx, u32 q,
                                    u64 cycle_seed) {
  const CoarseningParameters& c = ctx.coarsening;
  const u32 n = static_cast<u32>(nodes_.size());

  // Shuffled pin cycles of the eligible nets, back to back, with their net ids.
  std::vector<u32> cycles;
  std::vector<u32> cycle_offsets{0};
  std::vector<NetId> cycle_nets;
  cycles.reserve(hg.current_num_pins());
  for (NetId e : nets_) {
    const u32 size = hg.edge_size(e);
    if (size < 2 || !within_max_net(size, c.max_net_size_for_views)) continue;
    const std::size_t begin = cycles.size();
    for (NodeId v : hg.pins(e)) {
      ZARVEL_CHECK(node_index_[v] >= 0, "cycle view: net {} holds disabled node {}", e, v);
      cycles.push_back(static_cast<u32>(node_index_[v]));
    }
    SplitMix64 rng((kCycleShuffleBase + u64{q} * kCycleViewStride + u64{e} * kGolden64) ^
                   cycle_seed);
    rng.shuffle_range(std::span<u32>(cycles.data() + begin, size), 0, size);
    cycle_offsets.push_back(static_cast<u32>(cycles.size()));
    cycle_nets.push_back(e);
  }

  // Compressed adjacency: every cycle position contributes one entry to itself and one to its
  // successor, so each occurrence of a node holds two entries. An entry keeps the fixed part of
  // its term, (w_e * 0.5) * r_j, rather than its net: the sweeps would otherwise look up the net's
  // weight and r_j at random places for every entry of every sweep, and the product, formed once
  // in the walk's order, gives the same bits.
  std::vector<u32> offsets(n + 1, 0);
  for (u32 i : cycles) offsets[i + 1] += 2;
  for (u32 i = 0; i < n; ++i) offsets[i + 1] += offsets[i];

  std::vector<f64> r(n, 0.0);
  for (u32 i = 0; i < n; ++i) {
    if (c.weight_aware_operators == 0) {
      const u32 entries = offsets[i + 1] - offsets[i];
      r[i] = entries > 0 ? 1.0 / std::sqrt(static_cast<f64>(entries)) : 0.0;
    } else {
      const Weight w = hg.node_weight(nodes_[i]);
      r[i] = w >= 1 ? 1.0 / std::sqrt(static_cast<f64>(w)) : 0.0;
    }
  }

  std::vector<u32> adj_node(offsets[n]);
  std::vector<f64> adj_coef(offsets[n]);
  {
    std::vector<u32> cursor(offsets.begin(), offsets.end() - 1);
    auto add = [&](u32 a, u32 b, f64 half_weight) {
      adj_node[cursor[a]] = b;
      adj_coef[cursor[a]] = half_weight * r[b];
      ++cursor[a];
    };
    for (std::size_t c = 0; c < cycle_nets.size(); ++c) {
      const u32 begin = cycle_offsets[c];
      const u32 size = cycle_offsets[c + 1] - begin;
      const f64 half_weight = static_cast<f64>(net_weights_[cycle_nets[c]]) * 0.5;
      for (u32 k = 0; k < size; ++k) {
        const u32 a = cycles[begin + k];
        const u32 b = cycles[begin + (k + 1) % size];
        add(a, b, half_weight);
        add(b, a, half_weight);
      }
    }
  }
  std::vector<u32>().swap(cycles);
  std::vector<u32>().swap(cycle_offsets);
  std::vector<NetId>().swap(cycle_nets);

  if (c.sweeps < 1) return;
  const u32 first_col = kViewColumns + kViewColumns * q;
  std::vector<f64> x(n, 1.0 / std::sqrt(static_cast<f64>(n)));
  std::vector<f64> y(n);
  u32 taken = 0;
  for (i32 t = 1; taken < kViewColumns && t <= c.sweeps; ++t) {
    // The lazy step and the sum for centring ride along with the product, each in index order
    // as apart, so that two passes over the vectors are spared.
    f64 sum = 0.0;
    for (u32 i = 0; i < n; ++i) {
      // Every occurrence of a node gives two entries, so rows have even length and are read two
      // entries a round (in order, so the sum keeps its bits).
      f64 s = 0.0;
      for (u32 a = offsets[i]; a < offsets[i + 1]; a += 2) {
        s += adj_coef[a] * x[adj_node[a]];
        s += adj_coef[a + 1] * x[adj_node[a + 1]];
      }
      const f64 step = r[i] * s;
      y[i] = (x[i] + step) * 0.5;
      sum += y[i];
    }
    x.swap(y);
    centre_and_normalise(x, sum);
    if (snapshot_due(t, c.first_snapshot_sweep, c.snapshot_interval)) {
      for (u32 i = 0; i < n; ++i)
        coords_[std::size_t{nodes_[i]} * cols_ + first_col + taken] = x[i];
      ++taken;
    }
  }
}

void DiffusionEmbedding::assign_coordinates(u32 cols, std::vector<f64> coords) {
  ZARVEL_CHECK(cols > 0 && coords.size() % cols == 0,
               "assign_coordinates: {} values do not form rows of {} columns", coords.size(), cols);
  cols_ = cols;
  num_rows_ = static_cast<u32>(coords.size() / cols);
  coords_ = std::move(coords);
  scratch_row_.assign(cols_, 0.0);
  distance_evaluations_ = 0;
  built_ = num_rows_ > 0;
}

void DiffusionEmbedding::contract(const Hypergraph& hg, NodeId u, NodeId v, Weight partner_weight) {
  if (!built_ || cols_ == 0 || u >= num_rows_ || v >= num_rows_) return;
  const Weight wu = hg.node_weight(u);
  if (wu < 1) return;
  const f64 fu = static_cast<f64>(wu);
  const f64 fv = static_cast<f64>(partner_weight);
  const f64 rest = static_cast<f64>(wu - partner_weight);
  std::copy_n(coords_.begin() + std::size_t{v} * cols_, cols_, scratch_row_.begin());
  f64* ru = coords_.data() + std::size_t{u} * cols_;
  for (u32 c = 0; c < cols_; ++c) ru[c] = (scratch_row_[c] * fv + ru[c] * rest) / fu;
}

}  // namespace zarvel
