// Fuzz target: the .hgr reader and the hypergraph built from what it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/hypergraph_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = zarvel::parse_hgr(text);
  if (!parsed) return 0;
  // Isolated nodes need no line, so a small file may claim billions of them; building those is
  // a memory question, not a parsing one.
  if (parsed->num_hypernodes > (1u << 20)) return 0;
  auto hg = zarvel::to_hypergraph(std::move(*parsed), 2);
  if (hg) (void)hg->total_weight();
  return 0;
}
