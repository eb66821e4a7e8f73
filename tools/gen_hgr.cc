// Writes a generated hypergraph (circuit-like by default, or another family) in hMETIS format to
// standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/hypergraph_generator.h"

// Options are applied from left to right onto the defaults in `o`, so a repeated option keeps its
// last value. Generation starts only after the whole command line has been accepted, so a rejected
// argument leaves standard output empty.
int main(int argc, char** argv) {
  zarvel::GeneratorOptions o;
  zarvel::GeneratorFamily family = zarvel::GeneratorFamily::kCircuit;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures `i` by reference and moves it onto the value, so the loop does not read that value
    // as an option. With `--nodes 500` at i = 1, it returns argv[2] and the loop goes on at 3.
    // Call it once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ERROR: option %s needs a value\n", a.c_str());
        std::exit(1);
      }
      return argv[++i];
    };
    if (a == "--nodes")
      o.num_nodes = static_cast<zarvel::u32>(std::strtoul(value(), nullptr, 10));
    else if (a == "--seed")
      o.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "--family") {
      const char* name = value();
      const auto f = zarvel::generator_family(name);
      if (!f) {
        std::fprintf(stderr,
                     "ERROR: unknown family %s (circuit, giant, weak, mesh3d, grid, powerlaw)\n",
                     name);
        return 1;
      }
      family = *f;
    } else if (a == "--huge-nets")
      o.num_huge_nets = static_cast<zarvel::u32>(std::strtoul(value(), nullptr, 10));
    else if (a == "--huge-size")
      o.huge_net_size = static_cast<zarvel::u32>(std::strtoul(value(), nullptr, 10));
    else if (a == "--node-weights")
      o.node_weights = true;
    else if (a == "--edge-weights")
      o.edge_weights = true;
    else {
      std::fprintf(
          stderr,
          "usage: zarvel_gen [--family F] [--nodes N] [--seed S] [--huge-nets H --huge-size P] "
          "[--node-weights] [--edge-weights]\n");
      return 1;
    }
  }
  // The whole text is held in memory before any of it is written.
  const std::string text = zarvel::to_hgr_text(zarvel::generate(family, o));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
