// The state behind the library's handles, for the library itself and for the program, which
// configures a run from its command line and needs the completed settings for its report.
#pragma once

#include <optional>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"
#include "zarvel/zarvel.h"

namespace zarvel {

struct HypergraphInput::Impl {
  Hypergraph hypergraph;  // built for two blocks, nothing assigned
  Weight total_net_weight = 0;
  std::vector<i32> fixed_blocks;  // empty = none fixed
};

struct Options::Impl {
  Context context;
  std::vector<IgnoredLine> ignored;
  Diagnostics diagnostics;
  // When the run began, if before the call (the program counts reading its input too).
  std::optional<u64> start_ns;
};

}  // namespace zarvel
