/*
 * Lays the pins of the indexed nets out in one flat array, a fixed stretch per net, sorted so that
 * binary search finds a community's run. build sizes each stretch once; afterwards contracted
 * turns the net actions of a contraction into erase and insert within the stretch, looking pins up
 * by community and position. It must therefore run after the hypergraph's own contraction, and for
 * every contraction while the index is in use, or the stored positions stop matching the pin
 * lists.
 */
#include "coarsening/community_pin_index.h"

#include <algorithm>

#include "util/check.h"

namespace zarvel {

namespace {

bool entry_less(const CommunityPinIndex::Entry& a, const CommunityPinIndex::Entry& b) {
  return a.community != b.community ? a.community < b.community : a.pos < b.pos;
}

}  // namespace

void CommunityPinIndex::build(const Hypergraph& hg, u32 min_size) {
  release();
  min_size_ = min_size;
  // contracted finds a leaving pin by its node alone, which needs each node at most once per net.
  if (hg.has_duplicate_pins()) return;
  const u32 m = hg.initial_num_edges();
  for (NetId e = 0; e < m; ++e) {
    if (!hg.edge_enabled(e) || hg.edge_size(e) <= min_size) continue;
    // Inputs without large nets keep no per-net arrays at all.
    if (begin_.empty()) {
      begin_.assign(m, kInvalidId);
      size_.assign(m, 0);
    }
    const auto begin = static_cast<u32>(entries_.size());
    const std::span<const NodeId> pins = hg.pins(e);
    for (u32 i = 0; i < pins.size(); ++i) {
      const i32 c = hg.community(pins[i]);
      // A node carrying the marker's value would let a reader that runs on to the next community
      // go past the net's end.
      ZARVEL_CHECK(c != kEndCommunity, "CommunityPinIndex: node {} has the end marker's community",
                   pins[i]);
      entries_.push_back({c, i, pins[i]});
    }
    std::sort(entries_.begin() + begin, entries_.end(), entry_less);
    // Stays outside size_, so the searches never see it; a net of 65 pins takes 66 slots.
    entries_.push_back({kEndCommunity, kInvalidId, kInvalidId});
    begin_[e] = begin;
    size_[e] = static_cast<u32>(pins.size());
  }
}

void CommunityPinIndex::release() {
  std::vector<u32>().swap(begin_);
  std::vector<u32>().swap(size_);
  std::vector<Entry>().swap(entries_);
}

std::span<const CommunityPinIndex::Entry> CommunityPinIndex::group(NetId e, i32 c) const {
  const std::span<const Entry> all = entries(e);
  const auto first =
      std::partition_point(all.begin(), all.end(), [c](const Entry& x) { return x.community < c; });
  const auto last =
      std::partition_point(first, all.end(), [c](const Entry& x) { return x.community == c; });
  return {first, last};
}

u32 CommunityPinIndex::find(NetId e, i32 c, u32 pos) const {
  const std::span<const Entry> all = entries(e);
  const Entry key{c, pos, kInvalidId};
  const auto it = std::lower_bound(all.begin(), all.end(), key, entry_less);
  ZARVEL_CHECK(it != all.end() && it->community == c && it->pos == pos,
               "CommunityPinIndex: net {} has no pin at {} in community {}", e, pos, c);
  return static_cast<u32>(it - all.begin());
}

// Both move the end entry along with the entries behind the changed one.
void CommunityPinIndex::erase(NetId e, u32 i) {
  Entry* const base = entries_.data() + begin_[e];
  // With 5 pins and i = 2, the entries at 3 and 4 and the end entry at 5 move down to 2, 3 and 4.
  std::copy(base + i + 1, base + size_[e] + 1, base + i);
  --size_[e];
}

// Only ever after an erase from the same net, so the net's slots (its pins at build time and the
// end entry) still hold the grown list.
void CommunityPinIndex::insert(NetId e, Entry x) {
  Entry* const base = entries_.data() + begin_[e];
  Entry* const end = base + size_[e];
  Entry* const it = std::lower_bound(base, end, x, entry_less);
  // Shifts from the back because source and target overlap.
  std::copy_backward(it, end + 1, end + 2);
  *it = x;
  ++size_[e];
}

void CommunityPinIndex::contracted(const Hypergraph& hg, const Memento& m) {
  if (begin_.empty()) return;
  const NodeId u = m.representative;
  const NodeId v = m.partner;
  const i32 cu = hg.community(u);
  const i32 cv = hg.community(v);
  for (const NetAction& a : m.net_actions) {
    const NetId e = a.net;
    if (!indexed(e)) continue;
    if (a.kind == NetAction::Kind::Relinked) {
      // u took v's slot.
      erase(e, find(e, cv, a.slot));
      insert(e, {cu, a.slot, u});
      continue;
    }
    // v left the net and the last pin moved into its slot.
    const std::span<const Entry> in_v = group(e, cv);
    const auto it = std::ranges::find(in_v, v, &Entry::node);
    ZARVEL_CHECK(it != in_v.end(), "CommunityPinIndex: net {} lost pin {} it never held", e, v);
    // Copied out first, as erase shifts other entries into the place it points to.
    const u32 slot = it->pos;
    erase(e, static_cast<u32>(&*it - (entries_.data() + begin_[e])));
    // A net left with one pin is gone from the hypergraph, and so from every rating.
    if (!hg.edge_enabled(e)) continue;
    // The net has already shrunk, so its new size is the moved pin's old position: when 5 pins
    // lose slot 1, the pin at 4 now sits at 1, and its entry must be found under 4.
    const u32 last = hg.edge_size(e);
    if (slot == last) continue;
    const NodeId moved = hg.pins(e)[slot];
    const i32 c = hg.community(moved);
    erase(e, find(e, c, last));
    insert(e, {c, slot, moved});
  }
}

bool CommunityPinIndex::consistent(const Hypergraph& hg) const {
  for (NetId e = 0; e < begin_.size(); ++e) {
    if (!indexed(e) || !hg.edge_enabled(e)) continue;
    const std::span<const Entry> all = entries(e);
    const std::span<const NodeId> pins = hg.pins(e);
    if (all.size() != pins.size()) return false;
    for (u32 i = 0; i < all.size(); ++i) {
      const Entry& x = all[i];
      if (x.pos >= pins.size() || pins[x.pos] != x.node) return false;
      if (x.community != hg.community(x.node)) return false;
      // Strictly rising order rules out a position listed twice, so with equal counts every pin is
      // present exactly once.
      if (i > 0 && !entry_less(all[i - 1], x)) return false;
    }
    if (entries_[begin_[e] + all.size()].community != kEndCommunity) return false;
  }
  return true;
}

}  // namespace zarvel
