// Checks a finished Context against what this build supports, before any work starts, and
// derives the limits the algorithms read: block weights, contraction limit, node-weight cap.
#pragma once

#include "context/context.h"
#include "util/types.h"

namespace zarvel {

// The first failing check as an error text, in a fixed order (mode and k, objective, V-cycles,
// search, diffusion knobs, value ranges, unsupported features, required preset values).
[[nodiscard]] Result<void> validate(const Context& ctx);

// The value of every numeric setting against the range in which it means something: epsilon,
// run counts, factors, limits and the diffusion knobs. Unset markers pass (the required-value
// check reports those). Needs nothing but the settings, so the entry runs it before reading the
// hypergraph.
[[nodiscard]] Result<void> validate_values(const Context& ctx);

// Contraction limit t*k, node-weight fraction s/limit, maximum allowed node weight
// ceil(W*fraction), block weights for total node weight W, block range and multiplicities.
void setup_context_limits(Context& ctx, i64 total_weight);

}  // namespace zarvel
