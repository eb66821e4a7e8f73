// Partitioning a smaller stand-in for a dense hypergraph: nodes whose incident-net sets look alike
// under MinHash signatures are clustered by locality-sensitive hashing, each cluster becomes one
// node and each net the set of clusters it touches, identical nets merged with summed weights.
// Only ambiguous (too large) buckets get further hash functions, so the cost follows the
// structure. The partition of the sparse hypergraph is projected back through the node map.
#pragma once

#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"

namespace zarvel {

// True when the median pin count of the enabled nets reaches "p-sparsifier-min-median-he-size"
// (the mean of the two middle counts for an even number of nets).
bool should_activate(const Hypergraph& hg, const PreprocessingParameters& params);

// Cluster label per node id; a cluster is named by the id of one of its nodes.
std::vector<u32> adaptive_lsh(const Hypergraph& hg, const Context& ctx);

class MinHashSparsifier {
 public:
  // Clusters the nodes, writes the node map and returns the sparse hypergraph.
  Hypergraph build_sparsified_hypergraph(const Hypergraph& hg, const Context& ctx);
  // Every enabled input node takes the block of its sparse node.
  void apply_partition(const Hypergraph& sparse, Hypergraph& hg) const;

  // Sparse node of each input node id.
  const std::vector<u32>& node_map() const { return node_map_; }

 private:
  std::vector<u32> node_map_;
};

}  // namespace zarvel
