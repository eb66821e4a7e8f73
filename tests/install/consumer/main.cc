// Two triangles joined by one net: the bisection cuts only that net.
#include <zarvel/zarvel.h>

#include <cstdio>
#include <vector>

int main() {
  // Net i owns the pins from offsets[i] up to offsets[i + 1], so the nets are {0, 1}, {2, 3} and
  // {1, 2}: a path over nodes 0 to 3.
  const std::vector<std::uint64_t> offsets = {0, 2, 4, 6};
  const std::vector<std::uint32_t> pins = {0, 1, 2, 3, 1, 2};
  auto hg =
      zarvel::HypergraphInput::from_arrays({.num_nodes = 4, .net_offsets = offsets, .pins = pins});
  if (!hg) return std::fprintf(stderr, "%s\n", hg.error().c_str()), 1;
  zarvel::Options options;
  // Options take their value as text, so a rejected name or value shows up here, and the program
  // exits with 1 before partitioning.
  if (auto set = options.set("epsilon", "0.0"); !set)
    return std::fprintf(stderr, "%s\n", set.error().c_str()), 1;
  auto result = zarvel::bisect(*hg, options);
  if (!result) return std::fprintf(stderr, "%s\n", result.error().c_str()), 1;
  std::printf("cut %lld blocks", static_cast<long long>(result->cut));
  for (int b : result->blocks) std::printf(" %d", b);
  std::printf("\n");
  return 0;
}
