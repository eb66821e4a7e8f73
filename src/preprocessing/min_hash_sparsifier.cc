/*
 * Shrinks a hypergraph by grouping nodes whose incident nets hash alike, and carries blocks found
 * on the small one back to the input. adaptive_lsh labels nodes in passes: it refines signatures
 * until buckets are small enough, then gathers nodes of equal signature while the size limits
 * hold. build_sparsified_hypergraph turns the labels into dense ids, keeps them in node_map_ and
 * rebuilds nets and weights over them. apply_partition reads that map, so it needs an earlier
 * build on the same input.
 */
#include "preprocessing/min_hash_sparsifier.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "util/rng.h"

namespace zarvel {

namespace {

// Base signature width: this many MinHashes are XOR-combined before buckets are refined.
constexpr u32 kBaseHashFunctions = 9;

u64 high(u64 x) { return x >> 32; }

u64 draw_hash_seed(SplitMix64& h) { return high(h.next()) ^ 0x1A929E4D6F47A654ull; }

// A 64-bit mix of (seed, net id): the multiply-xorshift finaliser of MurmurHash64A.
u64 net_hash(u64 seed, NetId e) {
  constexpr u64 kMul = 0xC6A4A7935BD1E995ull;
  u64 x = (seed ^ e) * kMul;
  x ^= x >> 47;
  x *= kMul;
  x ^= x >> 47;
  return x;
}

// The smallest hash over a node's nets, so two nodes agree more often the more their net sets
// overlap. A node without nets yields all ones, which gives such nodes equal signatures in every
// round.
u64 min_hash(const Hypergraph& hg, NodeId u, u64 seed) {
  u64 m = ~u64{0};
  for (NetId e : hg.incident_nets(u)) m = std::min(m, net_hash(seed, e));
  return m;
}

using HashNode = std::pair<u64, NodeId>;

// Folds the pins in sequence, so the result depends on their order; equal sets match only when
// both are sorted.
struct PinSetHash {
  std::size_t operator()(const std::vector<u32>& pins) const {
    u64 h = pins.size();
    for (u32 p : pins) h = net_hash(h, p);
    return static_cast<std::size_t>(h);
  }
};

}  // namespace

// An unset threshold or the lack of enabled nets means off. Sizes 2, 4, 6, 30 give (4 + 6) / 2 =
// 5, so a threshold of 5 activates and 6 does not.
bool should_activate(const Hypergraph& hg, const PreprocessingParameters& params) {
  if (params.sparsifier_min_median_he_size == kUnsetU32) return false;
  std::vector<u32> sizes;
  sizes.reserve(hg.current_num_edges());
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (hg.edge_enabled(e)) sizes.push_back(hg.edge_size(e));
  }
  if (sizes.empty()) return false;
  std::sort(sizes.begin(), sizes.end());
  const u64 mid = sizes.size() / 2;
  const f64 median = sizes.size() % 2 == 1
                         ? static_cast<f64>(sizes[mid])
                         : (static_cast<f64>(sizes[mid - 1]) + static_cast<f64>(sizes[mid])) / 2.0;
  return median >= static_cast<f64>(params.sparsifier_min_median_he_size);
}

std::vector<u32> adaptive_lsh(const Hypergraph& hg, const Context& ctx) {
  const PreprocessingParameters& p = ctx.preprocessing;
  const u32 n = hg.initial_num_nodes();
  std::vector<u32> label(n);
  std::iota(label.begin(), label.end(), 0u);
  const u32 passes = p.sparsifier_num_hash_func;
  if (hg.current_num_nodes() == 0 || passes == 0) return label;

  const u64 max_size = p.sparsifier_max_cluster_size;
  const u64 min_size = p.sparsifier_min_cluster_size;
  // Sizes add node weights; 64 bits so that weighted inputs cannot wrap them.
  std::vector<u64> size(n, 1);
  std::vector<u8> active(n, 1);
  std::vector<u64> hash(n, 0);
  // Signed: with node weights a closed cluster may account for more than one node.
  i64 remaining = hg.current_num_nodes();
  SplitMix64 g(static_cast<u64>(static_cast<u32>(ctx.partition.seed)) * 0x9E3779B97F4A7C15ull ^
               0x5A17ull);

  std::vector<NodeId> nodes;
  std::vector<HashNode> list, next_list, bucket, sorted;
  std::vector<u32> run_begin(n), run_end(n);  // signature set of a node: sorted[begin, end)
  std::vector<u8> visited(n, 0), removed(n, 0);
  std::vector<NodeId> moved;
  std::vector<u32> closed;
  nodes.reserve(n);

  for (u32 r = 0; remaining > 0 && r < passes; ++r) {
    nodes.clear();
    for (NodeId u = 0; u < n; ++u) {
      // Open clusters enter node by node, so a later pass can move a node out of the cluster it
      // joined before.
      if (hg.node_enabled(u) && active[label[u]]) nodes.push_back(u);
    }
    std::fill(hash.begin(), hash.end(), 0);
    // Each pass seeds its own generator with one draw from g, so the number of refinement rounds
    // in a pass does not shift the seeds of the next.
    SplitMix64 h(high(g.next()));

    if (!nodes.empty()) {
      for (u32 i = 0; i < kBaseHashFunctions; ++i) {
        const u64 s = draw_hash_seed(h);
        for (NodeId u : nodes) hash[u] ^= min_hash(hg, u, s);
      }
      list.clear();
      for (NodeId u : nodes) list.emplace_back(hash[u], u);
      std::sort(list.begin(), list.end());
      u32 count = kBaseHashFunctions;
      u64 pending = nodes.size();
      // Each round adds one hash function to every unresolved bucket; a bucket is resolved once
      // it is small enough or the combination limit is reached.
      while (pending > 0) {
        ++count;
        const u64 s = draw_hash_seed(h);
        next_list.clear();
        // Bucket borders come from the signatures stored in list, which stay as they were while
        // hash[u] takes in the new function.
        for (u64 b = 0; b < list.size();) {
          u64 e = b + 1;
          while (e < list.size() && list[e].first == list[b].first) ++e;
          bucket.clear();
          for (u64 i = b; i < e; ++i) {
            const NodeId u = list[i].second;
            hash[u] ^= min_hash(hg, u, s);
            bucket.emplace_back(hash[u], u);
          }
          b = e;
          if (bucket.size() == 1) {
            --pending;
            continue;
          }
          std::sort(bucket.begin(), bucket.end());
          for (u64 sb = 0; sb < bucket.size();) {
            u64 se = sb + 1;
            while (se < bucket.size() && bucket[se].first == bucket[sb].first) ++se;
            const u64 z = se - sb;
            // Resolved nodes keep the signature of this round. The count limit also ends the loop
            // for nodes with identical nets, which no further function could split.
            if (z <= max_size || count >= p.sparsifier_combined_num_hash_func) {
              pending -= z;
            } else {
              next_list.insert(next_list.end(), bucket.begin() + sb, bucket.begin() + se);
            }
            sb = se;
          }
        }
        std::swap(list, next_list);
      }
    }

    // Signature sets: runs of equal hash in (hash, id) order.
    sorted.clear();
    for (NodeId u : nodes) sorted.emplace_back(hash[u], u);
    std::sort(sorted.begin(), sorted.end());
    for (u32 b = 0; b < sorted.size();) {
      u32 e = b + 1;
      while (e < sorted.size() && sorted[e].first == sorted[b].first) ++e;
      for (u32 i = b; i < e; ++i) {
        run_begin[sorted[i].second] = b;
        run_end[sorted[i].second] = e;
      }
      b = e;
    }
    for (NodeId u : nodes) visited[u] = removed[u] = 0;

    closed.clear();
    for (NodeId u : nodes) {
      if (visited[u] || !active[label[u]]) continue;
      const u32 c = label[u];
      visited[u] = 1;
      moved.clear();
      for (u32 i = run_begin[u]; i < run_end[u]; ++i) {
        const NodeId x = sorted[i].second;
        if (removed[x] || !active[label[x]]) continue;
        const u64 w = static_cast<u64>(hg.node_weight(x));
        // The first node that does not fit ends the scan. With unit weights and max_size 3, a
        // fresh cluster at the start of a run of five ends up with three nodes.
        if (size[c] + w > max_size) break;
        size[label[x]] -= w;
        label[x] = c;
        size[c] += w;
        // A closed cluster can still grow up to max_size in this scan, but its own members are
        // skipped from then on; testing active[c] lists it once.
        if (size[c] >= min_size && active[c]) {
          active[c] = 0;
          closed.push_back(c);
        }
        visited[x] = 1;
        moved.push_back(x);
      }
      for (NodeId x : moved) removed[x] = 1;
    }
    // Subtracted after all scans because a cluster may gain nodes after it closes.
    for (u32 c : closed) remaining -= static_cast<i64>(size[c]);
  }
  return label;
}

Hypergraph MinHashSparsifier::build_sparsified_hypergraph(const Hypergraph& hg,
                                                          const Context& ctx) {
  const u32 n = hg.initial_num_nodes();
  const std::vector<u32> labels = adaptive_lsh(hg, ctx);
  node_map_.assign(n, kInvalidId);
  std::vector<u32> dense(n, kInvalidId);
  u32 num_sparse = 0;
  for (NodeId u = 0; u < n; ++u) {
    // Ids follow the first appearance of a label: 0, 0, 2, 0, 2 becomes 0, 0, 1, 0, 1. Disabled
    // nodes keep their own label and so get a sparse node too, whose weight stays 0.
    u32& d = dense[labels[u]];
    if (d == kInvalidId) d = num_sparse++;
    node_map_[u] = d;
  }

  std::vector<std::vector<NodeId>> sparse_pins;
  std::vector<Weight> sparse_weights;
  std::unordered_map<std::vector<u32>, u32, PinSetHash> net_of_pin_set;
  std::vector<u32> set;
  for (NetId e = 0; e < hg.initial_num_edges(); ++e) {
    if (!hg.edge_enabled(e)) continue;
    set.clear();
    for (NodeId v : hg.pins(e)) set.push_back(node_map_[v]);
    // Sorting gives equal sets one form for the lookup: pins mapped to 3, 1, 3 become 1, 3.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    // A net inside one cluster cannot be cut by any partition of the sparse nodes.
    if (set.size() <= 1) continue;
    // Only looked up, never iterated: the sparse net order is the creation order.
    const auto it = net_of_pin_set.find(set);
    if (it != net_of_pin_set.end()) {
      sparse_weights[it->second] += hg.edge_weight(e);
    } else {
      net_of_pin_set.emplace(set, static_cast<u32>(sparse_pins.size()));
      sparse_pins.push_back(set);
      sparse_weights.push_back(hg.edge_weight(e));
    }
  }

  std::vector<Weight> node_weights(num_sparse, 0);
  for (NodeId u = 0; u < n; ++u) {
    if (hg.node_enabled(u)) node_weights[node_map_[u]] += hg.node_weight(u);
  }
  const u32 num_nets = static_cast<u32>(sparse_pins.size());
  return Hypergraph::from_arrays(num_sparse, num_nets, std::move(sparse_pins), sparse_weights,
                                 node_weights, static_cast<u32>(ctx.partition.k));
}

// Needs the map built for the same hypergraph; at() throws for a node id beyond the map instead of
// reading past it.
void MinHashSparsifier::apply_partition(const Hypergraph& sparse, Hypergraph& hg) const {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (hg.node_enabled(u)) hg.set_node_part(u, sparse.part_id(node_map_.at(u)));
  }
}

}  // namespace zarvel
