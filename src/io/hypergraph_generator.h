// Deterministic hypergraphs for examples, tests and benchmarks. The default family is circuit-like:
// mostly small nets of nearby cells (placed on a grid, so a good bisection exists), a few wider
// ones, and optionally a handful of huge nets as real netlists carry for clocks and resets. The
// other families reproduce input shapes on which a multilevel bisection behaves differently: nets
// spanning most of the circuit, clusters that are only weakly separated, the row-net model of a
// sparse matrix, a placement netlist and a hub-heavy power-law hypergraph.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/hypergraph_io.h"

namespace zarvel {

enum class GeneratorFamily {
  kCircuit,   // grid circuit, optional huge nets (num_huge_nets x huge_net_size)
  kGiantNet,  // grid circuit plus two nets over most cells and dozens of regional 1000+ pin nets
  kWeak,      // grid circuit whose nets reach far: Louvain finds clusters, none of them strong
  kMesh3d,    // 7-point stencil on a cube of about num_nodes cells, one net per matrix row
  kGrid,      // placement: nets of 2-8 nearby cells plus 1% of 10-60 cells in a wider window
  kPowerLaw,  // Zipf-like node degrees, net sizes 2..num_nodes/50, loose groups
};

// The family of a command-line name ("circuit", "giant", "weak", "mesh3d", "grid", "powerlaw").
std::optional<GeneratorFamily> generator_family(std::string_view name);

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

// Any family; the circuit options that a family does not read are ignored.
HgrData generate(GeneratorFamily family, const GeneratorOptions& options);

// hMETIS text of the data, with the type code its weights require.
std::string to_hgr_text(const HgrData& data);

}  // namespace zarvel
