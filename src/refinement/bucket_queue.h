// Gain-bucket queues for two-way FM: a `BucketQueue` maps integer gains to buckets of node ids
// (last in, first out within a bucket), `KWayPq2` holds one per target block, and
// `FastResetArray` is per-index state that returns to its default by a generation bump.
// Bucket storage and the key map's nodes are recycled, so steady-state pushes do not allocate.
#pragma once

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "util/check.h"
#include "util/types.h"

namespace zarvel {

class BucketQueue {
 public:
  BucketQueue() : BucketQueue(0) {}
  explicit BucketQueue(u32 n);
  BucketQueue(BucketQueue&&) noexcept = default;
  BucketQueue& operator=(BucketQueue&&) noexcept = default;

  // The id must not be contained.
  void push(u32 id, i64 key) {
    const i64 slot = key - window_low_;
    if (in_window(slot)) [[likely]] {
      push_into_window(id, key, slot);
    } else {
      push_outside_window(id, key);
    }
  }
  // The id must be contained; its key changes by delta and it goes to the back of its new
  // bucket, exactly as remove followed by push. Inlined: a move rekeys every queued pin of its
  // nets, and the call with its register saves cost as much as the rekey itself.
  [[gnu::always_inline]] void rekey(u32 id, i64 delta) {
    const i64 key = keys_[id];
    const i64 from = key - window_low_;
    const i64 to = from + delta;
    if (in_window(from) && in_window(to)) [[likely]] {
      // The id stays contained, so its stamp and the size stay as they are.
      keys_[id] = key + delta;
      std::vector<u32>* const window = window_.data();
      take_from_window(window[static_cast<std::size_t>(from)], id, from);
      put_into_window(window[static_cast<std::size_t>(to)], id, to);
      return;
    }
    rekey_outside_window(id, delta);
  }
  // The id must be contained; returns its key.
  i64 remove(u32 id);
  std::optional<u32> pop();
  i64 top_key() const;
  void clear();

  bool contains(u32 id) const { return stamps_[id] == generation_; }
  i64 key_of(u32 id) const { return keys_[id]; }
  u32 size() const { return size_; }
  bool empty() const { return size_ == 0; }
  u32 capacity() const { return static_cast<u32>(keys_.size()); }

 private:
  using BucketMap = std::pmr::map<i64, u32>;  // key -> index into buckets_

  // Gains cluster in a narrow range, so most keys index a window of buckets directly (no tree
  // walk per push); a key that would stretch the window beyond this span goes to the map.
  static constexpr i64 kMaxWindow = i64{1} << 16;

  // The bucket of a key inside the window, or null when the key lies outside it.
  std::vector<u32>* window_bucket(i64 key) {
    const i64 slot = key - window_low_;
    return in_window(slot) ? &window_[static_cast<std::size_t>(slot)] : nullptr;
  }
  // Gains move by small steps, so pushes and rekeys almost always stay inside the window; these
  // are their inline halves, the rest goes through the out-of-line paths.
  bool in_window(i64 slot) const { return static_cast<u64>(slot) < static_cast<u64>(window_size_); }
  [[gnu::always_inline]] void push_into_window(u32 id, i64 key, i64 slot) {
    put_into_window(window_[static_cast<std::size_t>(slot)], id, slot);
    keys_[id] = key;
    stamps_[id] = generation_;
    ++size_;
  }
  // Appends `id` to `bucket`, the window bucket at `slot`; keys, stamps and size are the caller's.
  [[gnu::always_inline]] void put_into_window(std::vector<u32>& bucket, u32 id, i64 slot) {
    if (bucket.empty()) occupied_[static_cast<std::size_t>(slot >> 6)] |= u64{1} << (slot & 63);
    window_top_ = std::max(window_top_, slot);
    window_floor_ = std::min(window_floor_, slot);
    positions_[id] = static_cast<u32>(bucket.size());
    bucket.push_back(id);
  }
  void push_outside_window(u32 id, i64 key);
  // A rekey whose old or new key lies outside the window.
  void rekey_outside_window(u32 id, i64 delta);
  // Takes a contained id out of the window bucket at `slot`.
  [[gnu::always_inline]] void remove_from_window(u32 id, i64 slot) {
    take_from_window(window_[static_cast<std::size_t>(slot)], id, slot);
    stamps_[id] = 0;
    --size_;
  }
  // Unlinks `id` from `bucket`, the window bucket at `slot`, only.
  [[gnu::always_inline]] void take_from_window(std::vector<u32>& bucket, u32 id, i64 slot) {
    const u32 pos = positions_[id];
    ZARVEL_CHECK(pos < bucket.size(),
                 "BucketQueue::remove: position {} of id {} outside its bucket", pos, id);
    const u32 moved = bucket.back();
    bucket[pos] = moved;
    positions_[moved] = pos;
    bucket.pop_back();
    if (bucket.empty()) {
      occupied_[static_cast<std::size_t>(slot >> 6)] &= ~(u64{1} << (slot & 63));
      if (slot == window_top_) lower_window_top(slot);
    }
  }
  // Widens the window to take `key` if the span allows; false when the key belongs to the map.
  // Only while the map is empty, so that no key ever has a bucket in both.
  bool widen_window(i64 key);
  // The slot of the non-empty bucket that became the highest after `slot` ran empty.
  void lower_window_top(i64 slot);
  // Drops a bucket that ran empty, keeping its storage for reuse.
  void drop_bucket(BucketMap::iterator it);

  std::vector<i64> keys_;
  std::vector<u32> positions_;  // index of the id inside its bucket
  std::vector<u32> stamps_;     // equals generation_ while the id is contained
  u32 generation_ = 1;
  // Buckets of the keys window_low_ .. window_low_ + size - 1; a bit per non-empty bucket, and
  // the highest non-empty slot (-1: none) plus the lowest slot filled since the last clear.
  std::vector<std::vector<u32>> window_;
  // window_.size(), which the vector would compute by a division per window test.
  i64 window_size_ = 0;
  std::vector<u64> occupied_;
  i64 window_low_ = 0;
  i64 window_top_ = -1;
  i64 window_floor_ = std::numeric_limits<i64>::max();
  // The map's nodes come from a pool owned here; held by pointer so moves keep it valid.
  std::unique_ptr<std::pmr::unsynchronized_pool_resource> pool_;
  std::unique_ptr<BucketMap> buckets_by_key_;
  std::vector<std::vector<u32>> buckets_;  // bucket storage, live or free
  std::vector<u32> free_buckets_;          // indices of buckets_ not in the map
  u32 size_ = 0;
};

// Candidate moves of two-way FM: queue b holds the nodes whose move target is block b.
class KWayPq2 {
 public:
  struct Move {
    i64 key;
    u32 id;
    BlockId block;
  };

  KWayPq2() = default;
  explicit KWayPq2(u32 n) : queues_{BucketQueue(n), BucketQueue(n)} {}

  void insert(u32 id, BlockId target, i64 key) {
    queues_[target].push(id, key);
    nonempty_[target] = true;
    ++size_;
  }
  void enable(BlockId block) { enabled_[block] = true; }
  void disable(BlockId block) { enabled_[block] = false; }
  // Re-pushes a queued id with its key changed by delta, so it leaves its new bucket first.
  [[gnu::always_inline]] void update(u32 id, BlockId target, i64 delta) {
    if (!nonempty_[target] || !queues_[target].contains(id)) return;
    queues_[target].rekey(id, delta);
  }
  // An update of an id the caller knows to be queued for `target`.
  [[gnu::always_inline]] void update_queued(u32 id, BlockId target, i64 delta) {
    queues_[target].rekey(id, delta);
  }
  // Removes a queued id; a queue that runs empty loses both flags. False when not queued.
  bool remove(u32 id, BlockId target);
  // Best top key over the enabled non-empty blocks; on a tie block 0 wins.
  std::optional<Move> delete_max();
  void clear();

  u32 size() const { return size_; }
  bool is_enabled(BlockId block) const { return enabled_[block]; }
  bool is_nonempty(BlockId block) const { return nonempty_[block]; }
  bool contains(u32 id, BlockId target) const {
    return nonempty_[target] && queues_[target].contains(id);
  }
  const BucketQueue& queue(BlockId block) const { return queues_[block]; }

 private:
  BucketQueue queues_[2];
  u32 size_ = 0;
  bool enabled_[2] = {false, false};
  bool nonempty_[2] = {false, false};
};

// Per-index u32 values that all read as the default again after a constant-time reset.
class FastResetArray {
 public:
  FastResetArray() = default;
  FastResetArray(u32 n, u32 default_value)
      : values_(n, 0), stamps_(n, 0), default_(default_value) {}

  u32 get(u32 i) const { return stamps_[i] == generation_ ? values_[i] : default_; }
  void set(u32 i, u32 v) {
    values_[i] = v;
    stamps_[i] = generation_;
  }
  void reset();
  u32 size() const { return static_cast<u32>(values_.size()); }
  void prefetch(u32 i) const {
    __builtin_prefetch(&stamps_[i]);
    __builtin_prefetch(&values_[i]);
  }

 private:
  std::vector<u32> values_;
  std::vector<u32> stamps_;  // a value is valid while its stamp equals generation_
  u32 generation_ = 1;
  u32 default_ = 0;
};

}  // namespace zarvel
