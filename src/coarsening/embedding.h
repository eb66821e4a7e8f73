// Diffusion embedding: a few real coordinates per node, recorded as snapshots of deterministic
// lazy random walks on the hypergraph (the node-net star graph, and optionally two random cycle
// spanners), plus an optional spectral resistance view. Nodes that are close in the structure get
// close rows; the pair rater damps ratings by the squared distance of two rows, and every
// contraction merges the two rows by a weight-weighted mean.
#pragma once

#include <span>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

// The MORLUND_DIFF_DEBUG switch, looked up once per process.
bool diff_debug_enabled();

class DiffusionEmbedding {
 public:
  static constexpr u32 kViewColumns = 4;

  // (Re)builds all coordinates for the current enabled nodes.
  void init(const Hypergraph& hg, const Context& ctx);

  // Installs rows computed elsewhere (row-major, `cols` per node) as a built embedding; for
  // callers that bring their own coordinates, such as tests of the distance users.
  void assign_coordinates(u32 cols, std::vector<f64> coords);

  // Merges partner v's row into representative u's row after the hypergraph contracted v into
  // u. The partner is disabled by then, so its weight (the memento's) is passed in.
  void contract(const Hypergraph& hg, NodeId u, NodeId v, Weight partner_weight);

  // Net weights used by all views, one per net id (0 for disabled nets).
  static std::vector<i64> effective_edge_weights(const Hypergraph& hg, const Context& ctx);

  // Squared distance of two rows; counts as a distance evaluation unless it is trivially 0
  // (no columns, or an id beyond the rows).
  f64 distance2(NodeId u, NodeId v) {
    if (cols_ < 1 || u >= num_rows_ || v >= num_rows_) return 0.0;
    ++distance_evaluations_;
    const f64* a = coords_.data() + std::size_t{u} * cols_;
    const f64* b = coords_.data() + std::size_t{v} * cols_;
    // Views come in blocks of four columns: four a round, still summed in column order, spare
    // the loop's count and test that otherwise were a third of a distance's instructions.
    f64 d2 = 0.0;
    u32 c = 0;
    for (; c + 4 <= cols_; c += 4) {
      const f64 e0 = a[c] - b[c];
      const f64 e1 = a[c + 1] - b[c + 1];
      const f64 e2 = a[c + 2] - b[c + 2];
      const f64 e3 = a[c + 3] - b[c + 3];
      d2 += e0 * e0;
      d2 += e1 * e1;
      d2 += e2 * e2;
      d2 += e3 * e3;
    }
    for (; c < cols_; ++c) {
      const f64 d = a[c] - b[c];
      d2 += d * d;
    }
    return d2;
  }

  // Frees the coordinates when coarsening is over; the embedding reads as not built afterwards,
  // while the distance count stays for the timer line.
  void release() {
    std::vector<f64>().swap(coords_);
    std::vector<f64>().swap(scratch_row_);
    num_rows_ = 0;
    built_ = false;
  }

  // Starts loading v's row into the cache ahead of a distance2 on it; no effect on results.
  void prefetch_row(NodeId v) const {
    if (v >= num_rows_) return;
    const char* p = reinterpret_cast<const char*>(coords_.data() + std::size_t{v} * cols_);
    const char* end = p + std::size_t{cols_} * sizeof(f64);
    for (; p < end; p += 64) __builtin_prefetch(p);
  }

  u32 cols() const { return cols_; }
  bool built() const { return built_; }
  u32 num_rows() const { return num_rows_; }
  std::span<const f64> row(NodeId v) const {
    ZARVEL_CHECK(v < num_rows_, "embedding row: node {} beyond {} rows", v, num_rows_);
    return {coords_.data() + std::size_t{v} * cols_, cols_};
  }
  u64 distance_evaluations() const { return distance_evaluations_; }

 private:
  void diffusion_star_view(const Hypergraph& hg, const Context& ctx, u32 g, u64 seed0);
  void cycle_view(const Hypergraph& hg, const Context& ctx, u32 q, u64 cycle_seed);
  void release_build_arrays();

  // Row-major num_rows_ x cols_; rows of nodes disabled at the last build stay 0.
  std::vector<f64> coords_;
  u32 cols_ = 0;
  u32 num_rows_ = 0;
  bool built_ = false;
  u64 distance_evaluations_ = 0;
  std::vector<f64> scratch_row_;

  // Build-only: effective net weights, compact positions (-1 = disabled) and the compact lists.
  std::vector<i64> net_weights_;
  std::vector<i32> node_index_;
  std::vector<i32> net_index_;
  std::vector<NodeId> nodes_;
  std::vector<NetId> nets_;
};

}  // namespace zarvel
