// Addressable binary max-heap over dense u32 ids. A handle array maps every id to its heap
// position, so any contained id can be re-keyed or removed in logarithmic time. The order is
// total: larger key first, and where neither key is greater (equal keys, or a NaN on either side)
// the smaller id first, so the top never depends on insertion order.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "util/check.h"
#include "util/types.h"

namespace zarvel {

template <class Key>
class AddressablePq {
 public:
  struct Entry {
    Key key;
    u32 id;
  };

  AddressablePq() = default;
  explicit AddressablePq(u32 num_ids) : handles_(num_ids, kInvalidId) {}

  void push(u32 id, Key key) {
    ZARVEL_CHECK(id < handles_.size(), "push: id {} out of range", id);
    ZARVEL_CHECK(handles_[id] == kInvalidId, "push: id {} is already contained", id);
    const u32 pos = static_cast<u32>(heap_.size());
    heap_.push_back({key, id});
    handles_[id] = pos;
    sift_up(pos);
  }

  // Absent ids (also out-of-range ones) yield nothing.
  std::optional<Key> remove(u32 id) {
    if (!contains(id)) return std::nullopt;
    const Key key = heap_[handles_[id]].key;
    remove_at(handles_[id]);
    return key;
  }

  void remove_at(u32 pos) {
    ZARVEL_CHECK(pos < heap_.size(), "remove_at: position {} out of range for {} entries", pos,
                 heap_.size());
    const u32 last = static_cast<u32>(heap_.size()) - 1;
    handles_[heap_[pos].id] = kInvalidId;
    if (pos == last) {
      heap_.pop_back();
      return;
    }
    const u32 moved = heap_[last].id;
    heap_[pos] = heap_[last];
    handles_[moved] = pos;
    heap_.pop_back();
    sift_up(pos);
    sift_down(handles_[moved]);
  }

  void update_key(u32 id, Key key) {
    ZARVEL_CHECK(contains(id), "updateKey: id {} is not contained", id);
    heap_[handles_[id]].key = key;
    sift_up(handles_[id]);
    sift_down(handles_[id]);
  }

  const Entry& top() const { return heap_[0]; }
  bool contains(u32 id) const { return id < handles_.size() && handles_[id] != kInvalidId; }
  // Key of a contained id.
  Key key_of(u32 id) const { return heap_[handles_[id]].key; }
  u32 size() const { return static_cast<u32>(heap_.size()); }
  bool empty() const { return heap_.empty(); }
  u32 num_ids() const { return static_cast<u32>(handles_.size()); }

  // Linear in the contained entries; the handle array keeps its length.
  void clear() {
    for (const Entry& e : heap_) handles_[e.id] = kInvalidId;
    heap_.clear();
  }

  // Heap positions, exposed for consistency checks in tests.
  const std::vector<Entry>& entries() const { return heap_; }

  static bool ranks_above(const Entry& x, const Entry& y) {
    if (x.key > y.key) return true;
    if (y.key > x.key) return false;
    return x.id < y.id;
  }

 private:
  void swap_entries(u32 a, u32 b) {
    std::swap(heap_[a], heap_[b]);
    handles_[heap_[a].id] = a;
    handles_[heap_[b].id] = b;
  }

  void sift_up(u32 pos) {
    while (pos > 0) {
      const u32 parent = (pos - 1) / 2;
      if (!ranks_above(heap_[pos], heap_[parent])) break;
      swap_entries(pos, parent);
      pos = parent;
    }
  }

  void sift_down(u32 pos) {
    const u32 n = static_cast<u32>(heap_.size());
    for (;;) {
      const u32 left = 2 * pos + 1;
      if (left >= n) break;
      u32 child = left;
      if (left + 1 < n && ranks_above(heap_[left + 1], heap_[left])) child = left + 1;
      if (!ranks_above(heap_[child], heap_[pos])) break;
      swap_entries(pos, child);
      pos = child;
    }
  }

  std::vector<Entry> heap_;
  std::vector<u32> handles_;  // heap position of each id, kInvalidId when absent
};

extern template class AddressablePq<i64>;
extern template class AddressablePq<f64>;

}  // namespace zarvel
