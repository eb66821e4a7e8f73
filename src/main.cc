// Program entry. Only turns error values into "ERROR: ..." and exit status 1.
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "io/hypergraph_io.h"

int main(int argc, char** argv) {
  std::string path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--hypergraph") == 0)
      path = argv[i + 1];
  }
  if (path.empty()) {
    fmt::print(stderr, "ERROR: no hypergraph given (-h <file>)\n");
    return 1;
  }
  auto text = zarvel::read_file(path);
  if (!text) {
    fmt::print(stderr, "ERROR: could not read hypergraph `{}`: {}\n", path, text.error().message);
    return 1;
  }
  auto data = zarvel::parse_hgr(*text);
  if (!data) {
    fmt::print(stderr, "ERROR: invalid hypergraph `{}`: {}\n", path, data.error().message);
    return 1;
  }
  auto hg = zarvel::to_hypergraph(std::move(*data), 2);
  if (!hg) {
    fmt::print(stderr, "ERROR: invalid hypergraph `{}`: {}\n", path, hg.error().message);
    return 1;
  }
  fmt::print("nodes: {}, nets: {}, pins: {}\n", hg->initial_num_nodes(), hg->initial_num_edges(),
             hg->current_num_pins());
  fmt::print(stderr, "ERROR: partitioning is not available in this build yet\n");
  return 1;
}
