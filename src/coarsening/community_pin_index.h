// The pins of each large net grouped by community, each group in the order of the net's pin list.
// A rating that only accepts partners of the rated node's own community then reads one group per
// large net instead of every pin: on inputs with nets of hundreds of pins spread over many
// communities, reading those pins was most of the coarsening time, and a coarse node belongs to
// more and more of them. Candidates come out in the pin list's order, so ratings (and which of two
// equal scores meets the coin flip) are those of a full read. Contractions keep the index in step
// with the pin lists.
#pragma once

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "ds/hypergraph.h"
#include "util/types.h"

namespace zarvel {

class CommunityPinIndex {
 public:
  struct Entry {
    i32 community;
    u32 pos;  // position in the net's pin list
    NodeId node;
  };

  // Indexes every enabled net with more than `min_size` pins; the communities are the
  // hypergraph's. A hypergraph that lists a node twice in a net gets no index.
  void build(const Hypergraph& hg, u32 min_size);
  // Forgets every net and gives the memory back.
  void release();

  // Nets of at most this many pins at `build` have no index.
  u32 min_size() const { return min_size_; }
  bool indexed(NetId e) const { return e < begin_.size() && begin_[e] != kInvalidId; }
  // Pins of indexed net e in community c, in pin list order.
  std::span<const Entry> group(NetId e, i32 c) const;
  // The first entry of group(e, c), or the entry it would start at when empty. The group runs on
  // until the first entry of another community: every net's entries end with one of no
  // community, so a reader needs neither the group's end nor a second search for it.
  const Entry* first_of(NetId e, i32 c) const {
    const Entry* const all = entries_.data() + begin_[e];
    return std::partition_point(all, all + size_[e],
                                [c](const Entry& x) { return x.community < c; });
  }

  // Follows hg.contract(m.representative, m.partner), which returned m, on the indexed nets.
  void contracted(const Hypergraph& hg, const Memento& m);

  // Whether every indexed net holds exactly its pins, grouped and in order (for tests).
  bool consistent(const Hypergraph& hg) const;

 private:
  std::span<Entry> entries(NetId e) { return {entries_.data() + begin_[e], size_[e]}; }
  std::span<const Entry> entries(NetId e) const { return {entries_.data() + begin_[e], size_[e]}; }
  void erase(NetId e, u32 i);
  void insert(NetId e, Entry x);
  // Index of the entry with this community and position; the entry must exist.
  u32 find(NetId e, i32 c, u32 pos) const;

  // Community of the entry behind each net's entries; no node's community.
  static constexpr i32 kEndCommunity = std::numeric_limits<i32>::min();

  u32 min_size_ = 0;
  std::vector<u32> begin_;  // per net: first entry, kInvalidId when not indexed
  std::vector<u32> size_;   // per net: entries in use, followed by the end entry
  std::vector<Entry> entries_;
};

}  // namespace zarvel
