// Random assignment under the block bounds; see random_ip.h.
#include "initial_partitioning/random_ip.h"

namespace zarvel::random_ip {

// Goes through the enabled, non-fixed nodes in id order and draws blocks for each until one
// accepts it, then hands the partition to FM refinement. The run method repeats this through
// multiple_runs, reusing one refused set that is cleared per node.
Result<void> initial_partition(IpBase& base, StampedSet& refused) {
  Hypergraph& hg = base.hg;
  const u32 k = base.ctx.initial_partitioning.k;
  const BlockId saved_unassigned = base.unassigned_part;
  // The override covers the reset alone; the saved value is back before the first assignment.
  base.unassigned_part = kUnassigned;
  base.reset_partitioning();
  base.unassigned_part = saved_unassigned;

  // Sum of (b + 1) over the refusing blocks: it reaches k(k + 1)/2 exactly when all refused.
  const u64 all_refused = static_cast<u64>(k) * (k + 1) / 2;
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u) || hg.is_fixed(u)) continue;
    refused.clear();
    u64 sum = 0;
    while (true) {
      const auto b = static_cast<BlockId>(base.generator.random_int(0, static_cast<i64>(k) - 1));
      if (base.assign_hypernode_to_partition(u, b)) break;
      // Draws can repeat a block, so only its first refusal counts: with k = 2, refusals by 1, 1,
      // 0 add 2 + 1 = 3 and end the loop.
      if (!refused.contains(static_cast<u32>(b))) {
        refused.insert(static_cast<u32>(b));
        sum += static_cast<u64>(b) + 1;
        if (sum == all_refused) {
          // With every block refusing, the last one drawn takes the node anyway, so the loop ends
          // and no node stays unassigned.
          hg.set_node_part(u, b);
          break;
        }
      }
    }
  }
  return base.perform_fm_refinement();
}

Result<void> run(Hypergraph& hg, const Context& ctx, const IpHooks& hooks) {
  IpBase base(hg, ctx, ip_salt::kRandom, hooks);
  StampedSet refused(ctx.initial_partitioning.k);
  return base.multiple_runs([&] { return initial_partition(base, refused); });
}

}  // namespace zarvel::random_ip
