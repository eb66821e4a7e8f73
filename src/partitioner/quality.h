// Turning time into cut quality: V-cycles on a finished bisection, recombination of two
// bisections, and a search over a small population of them. Every step keeps the better of its
// input and its output, so more time never costs quality.
#pragma once

#include <span>
#include <vector>

#include "context/context.h"
#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

// The nets the pipeline sets aside before partitioning. Their pins are not reachable while they
// are disabled, yet the final cut counts them, so comparisons between partitions must too.
class SetAsideNets {
 public:
  SetAsideNets() = default;
  // Records every enabled net of `hg` with more than `limit` pins (call before removing them).
  SetAsideNets(const Hypergraph& hg, u32 limit);

  // Weight of the recorded nets that the partition `hg` carries cuts.
  Weight cut(const Hypergraph& hg) const;

 private:
  std::vector<u32> offsets_{0};
  std::vector<NodeId> pins_;
  std::vector<Weight> weights_;
};

// What a partition is worth: feasible ones first, then the smaller cut, then the smaller
// imbalance.
struct Quality {
  Weight cut = 0;
  double imbalance = 0.0;
  bool feasible = false;

  bool better_than(const Quality& other) const;
};

[[nodiscard]] Quality evaluate(const Hypergraph& hg, const Context& ctx, const SetAsideNets& aside);

// `count` V-cycles on the partition `hg` carries, each with its own seed from the run seed's
// stream; a cycle whose result is worse than its input is undone. One line per cycle on standard
// error.
[[nodiscard]] Result<void> improve_by_vcycles(Hypergraph& hg, const Context& ctx,
                                              const SetAsideNets& aside, u32 count);

// The context of a recombination V-cycle: communities restrict the rating, and the pre-passes,
// which only look at blocks, are off.
[[nodiscard]] Context agreement_context(const Context& ctx);

// Folds the block of `other` into the community of every node of `hg`, so that only nodes in the
// same community and the same block of `other` may be contracted under `agreement_context`.
void mark_agreement(Hypergraph& hg, std::span<const u8> other);

// One V-cycle started from `better` whose coarsening only contracts nodes that are in the same
// block in both parents (through the communities, so pre-passes that only look at blocks are
// switched off); the cut of either parent stays reachable on every level. Initial partitioning
// bisects the coarsest level afresh and replaces `better` there when it cuts less, since
// refinement from `better` alone mostly climbs back to `better`. `hg` ends with the child, or
// with `better` when the child is worse. The communities of `hg` are kept.
[[nodiscard]] Result<void> recombine(Hypergraph& hg, const Context& ctx, std::span<const u8> better,
                                     std::span<const u8> other, const SetAsideNets& aside);

// The search mode: bounded by "time-limit" (seconds since `start_ns`) and by "search-budget"
// steps, whichever ends first. `hg` ends with the best partition found.
[[nodiscard]] Result<void> search(Hypergraph& hg, const Context& ctx, const SetAsideNets& aside,
                                  u64 start_ns);

}  // namespace zarvel
