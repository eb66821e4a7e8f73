// Fuzz target: the partition reader, fed through a per-process scratch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/hypergraph_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zarvel_fuzz_part_" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto part = zarvel::read_partition(path);
  if (part && part->size() > size) __builtin_trap();  // every entry needs at least one byte
  return 0;
}
