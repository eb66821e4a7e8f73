/*
 * Counts the gain of moving a node across a bisection and keeps such gains cached, each with a
 * delta back to the last baseline. A mover brackets the updates of a node's nets with begin_move
 * and finish_move; set_baseline then accepts the new gains, or rollback returns to the old ones.
 * Both walk only the touched list, so a node whose delta leaves zero must be on it.
 */
#include "refinement/gain_cache.h"

#include <algorithm>

#include "util/check.h"

namespace zarvel {

namespace {

// A net that lists `v` several times appears as often in its incidence list, and pin counts count
// every entry; here each net counts once, with `v`'s share of its block being all of its entries.
i64 gain_with_duplicate_pins(const Hypergraph& hg, NodeId v, BlockId a, BlockId o) {
  const std::span<const NetId> nets = hg.incident_nets(v);
  i64 gain = 0;
  for (std::size_t i = 0; i < nets.size(); ++i) {
    const NetId e = nets[i];
    if (std::find(nets.begin(), nets.begin() + static_cast<std::ptrdiff_t>(i), e) !=
        nets.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    const std::span<const NodeId> pins = hg.pins(e);
    const auto own = static_cast<u32>(std::count(pins.begin(), pins.end(), v));
    const u32 in_a = hg.pin_count_in_part(e, a);
    const u32 in_o = hg.pin_count_in_part(e, o);
    const Weight w = hg.edge_weight(e);
    // With pins v, v, x all in block a, own is 2 and in_a is 3, so the move cuts the net and costs
    // w.
    if (in_o == 0 && in_a > own) gain -= w;
    if (in_o > 0 && in_a == own) gain += w;
  }
  return gain;
}

}  // namespace

i64 compute_gain(const Hypergraph& hg, NodeId v) {
  const BlockId a = hg.part_id(v);
  const BlockId o = a ^ 1;
  if (hg.has_duplicate_pins()) return gain_with_duplicate_pins(hg, v, a, o);
  i64 gain = 0;
  for (NetId e : hg.incident_nets(v)) {
    const Weight w = hg.edge_weight(e);
    if (hg.pin_count_in_part(e, o) == 0) gain -= w;
    if (hg.pin_count_in_part(e, a) == 1) gain += w;
  }
  return gain;
}

void GainCache::reset(u32 num_nodes) {
  entries_.assign(num_nodes, GainCacheEntry{});
  touched_.clear();
  touched_.reserve(num_nodes);
}

GainCacheEntry GainCache::begin_move(NodeId v) {
  GainCacheEntry& e = entries_[v];
  ZARVEL_CHECK(e.valid, "assertion failed: e.valid");
  const GainCacheEntry before = e;
  e.valid = false;
  return before;
}

void GainCache::finish_move(NodeId v, const GainCacheEntry& before) {
  GainCacheEntry& e = entries_[v];
  if (e.delta == 0) touched_.push_back(v);
  e.value = -before.value;
  // Keeps value + delta fixed: a gain of 3 with delta 0 becomes -3 with delta 6, still 3 in sum.
  e.delta = before.delta + 2 * before.value;
  e.valid = true;
}

void GainCache::set_baseline() {
  for (NodeId u : touched_) entries_[u].delta = 0;
  touched_.clear();
}

void GainCache::rollback() {
  for (auto it = touched_.rbegin(); it != touched_.rend(); ++it) {
    GainCacheEntry& e = entries_[*it];
    // A node listed twice is restored once, as its delta is zero by the second visit.
    if (e.valid) e.value += e.delta;
    e.delta = 0;
  }
  touched_.clear();
}

void GainCache::check(const Hypergraph& hg) const {
  for (NodeId u = 0; u < hg.initial_num_nodes(); ++u) {
    if (!hg.node_enabled(u)) continue;
    const BlockId b = hg.part_id(u);
    // compute_gain finds the other block by XOR with 1, which pairs up only blocks 0 and 1.
    if (b != 0 && b != 1) continue;
    ZARVEL_CHECK(entries_[u].valid, "uncached node {}", u);
    ZARVEL_CHECK_EQ(compute_gain(hg, u), entries_[u].value, fmt::format("cached gain of {}", u));
  }
}

}  // namespace zarvel
