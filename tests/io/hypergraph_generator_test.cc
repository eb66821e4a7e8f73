#include "io/hypergraph_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zarvel {
namespace {

struct Shape {
  u32 nets = 0;
  std::size_t pins = 0;
  std::size_t largest = 0;
  std::vector<std::size_t> sizes;  // per net
  std::vector<u32> degrees;        // per node
};

// Checks what every family must deliver (pins in range, no pin twice in a net, no net under two
// pins, counts in the header) and returns the shape for the family-specific checks.
Shape checked_shape(const HgrData& d) {
  Shape s;
  s.nets = static_cast<u32>(d.edges.size());
  EXPECT_EQ(d.num_hyperedges, s.nets);
  s.degrees.assign(d.num_hypernodes, 0);
  for (const auto& net : d.edges) {
    EXPECT_GE(net.size(), 2u);
    std::vector<NodeId> sorted = net;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (NodeId v : net) {
      EXPECT_LT(v, d.num_hypernodes);
      if (v < d.num_hypernodes) ++s.degrees[v];
    }
    s.pins += net.size();
    s.largest = std::max(s.largest, net.size());
    s.sizes.push_back(net.size());
  }
  return s;
}

std::size_t count_at_least(const Shape& s, std::size_t size) {
  return std::count_if(s.sizes.begin(), s.sizes.end(), [&](std::size_t x) { return x >= size; });
}

TEST(HypergraphGenerator, FamiliesByNameAndDeterministicBySeed) {
  for (const char* name : {"circuit", "giant", "weak", "mesh3d", "grid", "powerlaw"}) {
    SCOPED_TRACE(name);
    const auto family = generator_family(name);
    ASSERT_TRUE(family.has_value());
    GeneratorOptions o;
    o.num_nodes = 4000;
    o.seed = 3;
    const std::string first = to_hgr_text(generate(*family, o));
    EXPECT_EQ(first, to_hgr_text(generate(*family, o)));
    o.seed = 4;
    EXPECT_NE(first, to_hgr_text(generate(*family, o)));
    checked_shape(generate(*family, o));
  }
  EXPECT_FALSE(generator_family("mesh").has_value());
  EXPECT_FALSE(generator_family("").has_value());
}

TEST(HypergraphGenerator, CircuitFamilyIsTheCircuitGenerator) {
  GeneratorOptions o;
  o.num_nodes = 2000;
  o.num_huge_nets = 2;
  o.huge_net_size = 500;
  o.node_weights = o.edge_weights = true;
  EXPECT_EQ(to_hgr_text(generate(GeneratorFamily::kCircuit, o)), to_hgr_text(generate_circuit(o)));
}

TEST(HypergraphGenerator, GiantNetFamily) {
  GeneratorOptions o;
  o.num_nodes = 9000;
  const Shape s = checked_shape(generate(GeneratorFamily::kGiantNet, o));
  // Two nets over most of the circuit, and dozens over 1000 pins besides them.
  EXPECT_EQ(count_at_least(s, 9000 * 6 / 10), 2u);
  EXPECT_GE(count_at_least(s, 1000), 2u + 24u);
  EXPECT_LE(count_at_least(s, 1000), 2u + 32u);
}

TEST(HypergraphGenerator, MeshFamilyIsTheSevenPointStencilByRows) {
  GeneratorOptions o;
  o.num_nodes = 1000;  // a 10 x 10 x 10 cube
  const HgrData d = generate(GeneratorFamily::kMesh3d, o);
  ASSERT_EQ(d.num_hypernodes, 1000u);
  const Shape s = checked_shape(d);
  ASSERT_EQ(s.nets, 1000u);
  // Rows with 7, 6, 5 and 4 nonzeros: interior, face, edge and corner cells of the cube.
  const std::size_t by_size[] = {0, 0, 0, 0, 8, 12 * 8, 6 * 64, 512};
  for (std::size_t size = 4; size <= 7; ++size) {
    EXPECT_EQ(std::count(s.sizes.begin(), s.sizes.end(), size), by_size[size]) << size;
  }
  // The matrix is symmetric: every column has as many nonzeros as its row.
  for (const auto& net : d.edges) EXPECT_EQ(s.degrees[net.front()], net.size());
}

TEST(HypergraphGenerator, GridFamilyHasSmallNetsAndAFewWideOnes) {
  GeneratorOptions o;
  o.num_nodes = 20000;
  const Shape s = checked_shape(generate(GeneratorFamily::kGrid, o));
  EXPECT_LE(s.largest, 60u);
  const double wide = static_cast<double>(count_at_least(s, 10)) / s.nets;
  EXPECT_GT(wide, 0.005);
  EXPECT_LT(wide, 0.015);
  EXPECT_EQ(count_at_least(s, 9), count_at_least(s, 10));  // nothing between 8 and 10 pins
}

TEST(HypergraphGenerator, PowerLawFamilyHasHubsAndBoundedNets) {
  GeneratorOptions o;
  o.num_nodes = 20000;
  const Shape s = checked_shape(generate(GeneratorFamily::kPowerLaw, o));
  EXPECT_LE(s.largest, 20000u / 50);
  EXPECT_GE(s.largest, 100u);  // the tail of net sizes reaches far
  const double mean = static_cast<double>(s.pins) / 20000;
  const u32 hub = *std::max_element(s.degrees.begin(), s.degrees.end());
  EXPECT_GT(hub, 20 * mean);
}

}  // namespace
}  // namespace zarvel
