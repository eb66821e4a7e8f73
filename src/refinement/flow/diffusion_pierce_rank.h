// Diffusion-guided piercing priorities: a short lazy random-walk diffusion over the whole
// hypergraph gives every node a value; region nodes whose value lies near the region's median (the
// separator) get the largest distance magnitudes and so are pierced first, keeping each node's
// side.
#pragma once

#include <span>
#include <vector>

#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

// One value per node id (0 for disabled nodes), centred and normalised over the enabled nodes.
std::vector<f64> compute_diffusion_rank(const Hypergraph& hg, u32 sweeps);

// Replaces the magnitudes of the region nodes' distances by their diffusion rank; mode 1 favours
// values near the median, mode 2 the extremes. Terminals keep their distances.
void overwrite_distances_with_diffusion_rank(const Hypergraph& hg,
                                             std::span<const u32> flow_to_node, u32 source,
                                             u32 sink, std::vector<i32>& distances, u32 sweeps,
                                             i32 mode);

}  // namespace zarvel
