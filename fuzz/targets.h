// The fuzzed entry points, shared by the libFuzzer targets and the corpus replay test of the
// regular test suite (which runs them under the sanitizers too). Each returns false when an
// input broke a property that no crash would show.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "context/context.h"
#include "io/hypergraph_io.h"

namespace zarvel::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The .hgr reader and the hypergraph built from what it accepts.
inline bool hgr(const uint8_t* data, size_t size) {
  auto parsed = parse_hgr(as_text(data, size));
  if (!parsed) return true;
  // Isolated nodes need no line, so a small file may claim billions of them; building those is
  // a memory question, not a parsing one.
  if (parsed->num_hypernodes > (1u << 20)) return true;
  auto hg = to_hypergraph(std::move(*parsed), 2);
  if (hg) (void)hg->total_weight();
  return true;
}

// The preset parser from text.
inline bool preset(const uint8_t* data, size_t size) {
  auto ctx = Context::from_ini_str(as_text(data, size));
  if (!ctx) (void)ctx.error().to_string();
  return true;
}

// The partition reader, fed through a per-process scratch file.
inline bool partition(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zarvel_fuzz_part_" + std::to_string(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return true;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto part = read_partition(path);
  std::remove(path.c_str());
  return !part || part->size() <= size;  // every entry needs at least one byte
}

// The fixed-vertex reader.
inline bool fixed(const uint8_t* data, size_t size) {
  // Either every one of the 8 nodes has an entry in range or the reader says why not.
  const auto fixed = parse_fixed_vertices(as_text(data, size), 8, 2);
  if (!fixed) return !fixed.error().message.empty();
  return fixed->size() == 8 && std::ranges::all_of(*fixed, [](i32 b) { return b >= -1 && b < 2; });
}

}  // namespace zarvel::fuzz
