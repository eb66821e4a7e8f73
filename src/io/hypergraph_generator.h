// Deterministic circuit-like hypergraphs for examples, tests and benchmarks: mostly small nets of
// nearby cells (placed on a grid, so a good bisection exists), a few wider ones, and optionally a
// handful of huge nets as real netlists carry for clocks and resets.
#pragma once

#include <string>

#include "io/hypergraph_io.h"

namespace zarvel {

struct GeneratorOptions {
  u32 num_nodes = 3000;
  u64 seed = 1;
  double nets_per_node = 1.1;
  u32 num_huge_nets = 0;  // nets spanning many cells (clock-like)
  u32 huge_net_size = 0;  // pins of each huge net
  bool node_weights = false;
  bool edge_weights = false;
};

HgrData generate_circuit(const GeneratorOptions& options);

// hMETIS text of the data, with the type code its weights require.
std::string to_hgr_text(const HgrData& data);

}  // namespace zarvel
