// Move gains of a bisection and the per-node gain cache of the two-way FM refiner. The cache holds
// every enabled node's current gain and survives between passes and across uncontractions. Each
// change made during a pass is also recorded as a `delta` that restores the gain at the last
// baseline, so a pass can roll the cache back together with its moves: `value + delta` is the
// baseline gain and only explicit rebuilds change it.
#pragma once

#include <span>
#include <vector>

#include "ds/hypergraph.h"
#include "util/check.h"
#include "util/types.h"

namespace zarvel {

// Cut reduction from moving `v` to the other block of the bisection: each incident net with no
// pin in the other block costs its weight, each net in which `v` is the only pin of its block
// saves it (both for a single-pin net, which therefore contributes 0).
i64 compute_gain(const Hypergraph& hg, NodeId v);

// One cache line holds a whole entry (32-byte aligned), so the border test, which reads the gain
// and the net weight sum of a node, costs one load where FM touches a node for the first time.
struct alignas(32) GainCacheEntry {
  i64 value = 0;  // current gain; meaningful only when valid
  i64 delta = 0;  // baseline gain minus value
  // Summed weight of the node's nets with two or more pins; kept by the cache's owner, whatever
  // happens to the gain.
  Weight multi_pin_weight = 0;
  bool valid = false;
};

class GainCache {
 public:
  // All entries invalid, no recorded changes.
  void reset(u32 num_nodes);

  const GainCacheEntry& entry(NodeId u) const { return entries_[u]; }

  // No recorded changes, every entry kept: for an owner that assigns every node it reads anew.
  void forget_changes() { touched_.clear(); }

  // Recomputes one node's gain and forgets its history: (compute_gain, 0, valid).
  void rebuild(const Hypergraph& hg, NodeId u) { assign(u, compute_gain(hg, u)); }
  // A rebuild with the gain counted by the caller.
  void assign(NodeId u, i64 gain) {
    GainCacheEntry& e = entries_[u];
    e.value = gain;
    e.delta = 0;
    e.valid = true;
  }

  // The gain of `u` changed by `d` outside a pass: a rebuild by difference, which also forgets the
  // node's history.
  void shift(NodeId u, i64 d) {
    GainCacheEntry& e = entries_[u];
    ZARVEL_CHECK(e.valid, "shift of the uncached gain of {}", u);
    e.value += d;
    e.delta = 0;
    e.valid = true;
  }

  void set_multi_pin_weight(NodeId u, Weight w) { entries_[u].multi_pin_weight = w; }
  void add_multi_pin_weight(NodeId u, Weight d) { entries_[u].multi_pin_weight += d; }

  // The gain of `u` changed by `d` (non-zero); the delta keeps the baseline reachable. Inlined:
  // a move calls it for most pins of its nets.
  [[gnu::always_inline]] void add(NodeId u, i64 d) {
    GainCacheEntry& e = entries_[u];
    if (e.delta == 0) touched_.push_back(u);
    if (e.valid) e.value += d;
    e.delta -= d;
  }

  // Start of a move of `v`: its entry must hold a gain and is invalid until `finish_move`, so that
  // the updates of its own nets leave its value alone. Returns the entry as it was.
  GainCacheEntry begin_move(NodeId v);

  // End of the move of `v` whose entry was `before`: moving back now gains exactly -value, and the
  // baseline gain is kept.
  void finish_move(NodeId v, const GainCacheEntry& before);

  // The current gains become the ones a rollback returns to.
  void set_baseline();

  // Restores the gains of the last baseline, after the hypergraph went back to that partition.
  void rollback();

  // Stops the run unless every enabled, assigned node has a valid entry equal to its fresh gain.
  void check(const Hypergraph& hg) const;

 private:
  std::vector<GainCacheEntry> entries_;
  // Nodes whose delta became non-zero since the last baseline; a node may appear several times.
  std::vector<NodeId> touched_;
};

}  // namespace zarvel
