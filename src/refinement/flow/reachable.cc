// Stamp rebasing and the view swap of the reachable sets.
#include "refinement/flow/reachable.h"

#include <algorithm>

namespace zarvel {

namespace {

// Keeps stamps of `keep` (renumbered from 3) and the settled marks, forgets the rest.
void rebase(std::vector<u32>& stamps, StampRange keep, u32 settled_a, u32 settled_b) {
  for (u32& s : stamps) {
    if (s == settled_a || s == settled_b) continue;
    s = keep.contains(s) ? s - keep.lo + 3 : 0;
  }
}

}  // namespace

void ReachableSets::reset(u32 num_nodes, u32 num_nets) {
  node_stamp.assign(num_nodes, 0);
  source_settled = 1;
  target_settled = 2;
  source_reach = {1, 1};
  target_reach = {2, 2};
  running = 3;
  source_reachable_weight = source_settled_weight = 0;
  target_reachable_weight = target_settled_weight = 0;
  nets = NetSets::create(num_nets);
  source_piercing.clear();
  target_piercing.clear();
  view = 0;
}

void ReachableSets::clear_for_search() {
  const u64 num_nodes = node_stamp.size();
  const u64 num_nets = nets.in_stamp.size();
  // Node and net counters must stay equal (the layered search compares a node's stamp with the
  // stamps of its nets), so both families are rebased together.
  if (num_nodes + running > kStampMax - 1 || num_nets + nets.running > kStampMax - 1) {
    rebase(node_stamp, target_reach, source_settled, target_settled);
    rebase(nets.in_stamp, nets.target_reach, nets.source_settled, nets.target_settled);
    rebase(nets.out_stamp, nets.target_reach, nets.source_settled, nets.target_settled);
    target_reach = {3, target_reach.hi - target_reach.lo + 3};
    nets.target_reach = {3, nets.target_reach.hi - nets.target_reach.lo + 3};
    running = nets.running = std::max(target_reach.hi, nets.target_reach.hi);
  }
  source_reach = {running, kStampMax};
  source_reachable_weight = source_settled_weight;
  nets.source_reach = {nets.running, kStampMax};
}

void ReachableSets::flip(FlowHypergraph& fh) {
  fh.direction = -fh.direction;
  std::swap(source_settled, target_settled);
  std::swap(source_reach, target_reach);
  std::swap(source_reachable_weight, target_reachable_weight);
  std::swap(source_settled_weight, target_settled_weight);
  std::swap(nets.source_settled, nets.target_settled);
  std::swap(nets.source_reach, nets.target_reach);
  std::swap(nets.in_stamp, nets.out_stamp);
  std::swap(source_piercing, target_piercing);
  view ^= 1;
}

}  // namespace zarvel
