// Fuzz target: the fixed-vertex reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/hypergraph_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fixed = zarvel::parse_fixed_vertices(text);
  if (fixed.size() > size) __builtin_trap();
  return 0;
}
