// Bucket queues and the fast-reset array; see bucket_queue.h.
#include "refinement/bucket_queue.h"

#include <algorithm>
#include <bit>

namespace zarvel {

namespace {

// Starts a new generation; on wrap-around the stamps are zeroed so no stale entry matches.
void next_generation(u32& generation, std::vector<u32>& stamps) {
  // Removed and never pushed ids carry stamp 0, so counting restarts at 1; at 0 every zeroed entry
  // would look current.
  if (generation == kInvalidId) {
    std::fill(stamps.begin(), stamps.end(), 0u);
    generation = 1;
  } else {
    ++generation;
  }
}

}  // namespace

// Stamps of 0 against generation 1 leave every id absent. The pool must exist before the map that
// allocates from it.
BucketQueue::BucketQueue(u32 n)
    : keys_(n, 0),
      positions_(n, 0),
      stamps_(n, 0),
      pool_(std::make_unique<std::pmr::unsynchronized_pool_resource>()),
      buckets_by_key_(std::make_unique<BucketMap>(pool_.get())) {}

bool BucketQueue::widen_window(i64 key) {
  if (!buckets_by_key_->empty()) return false;
  const i64 old_size = static_cast<i64>(window_.size());
  const i64 low = old_size == 0 ? key : std::min(window_low_, key);
  const i64 high = old_size == 0 ? key + 1 : std::max(window_low_ + old_size, key + 1);
  if (high - low > kMaxWindow) return false;
  // Doubling keeps the number of widenings logarithmic in the span; room goes to the side the
  // key came from (both sides for the first key).
  const i64 size = std::min(kMaxWindow, std::max<i64>(64, 2 * (high - low) + 63) & ~i64{63});
  // A first key of 5 has span 1 and gets 64 slots, covering keys -27 to 36. Key 40 then stretches
  // the span to 68, and doubling it and rounding up to whole words gives 192 slots from the same
  // low end.
  i64 new_low;
  if (old_size == 0) {
    new_low = key - size / 2;
  } else if (key < window_low_) {
    new_low = high - size;
  } else {
    new_low = window_low_;
  }
  std::vector<std::vector<u32>> widened(static_cast<std::size_t>(size));
  // Old slots move up by the room added below them: key -30 against a window of -27 to 36 gives
  // new_low -155 and a shift of 128.
  const i64 shift = window_low_ - new_low;
  for (i64 slot = 0; slot < old_size; ++slot) {
    widened[static_cast<std::size_t>(slot + shift)] =
        std::move(window_[static_cast<std::size_t>(slot)]);
  }
  window_ = std::move(widened);
  window_size_ = size;
  window_low_ = new_low;
  occupied_.assign(static_cast<std::size_t>(size / 64), 0);
  for (std::size_t slot = 0; slot < window_.size(); ++slot) {
    if (!window_[slot].empty()) occupied_[slot >> 6] |= u64{1} << (slot & 63);
  }
  // The values -1 and max mark an empty window and must stay unshifted.
  if (window_top_ >= 0) window_top_ += shift;
  if (window_floor_ != std::numeric_limits<i64>::max()) window_floor_ += shift;
  return true;
}

// Expects the bit of slot to be cleared already. For slot 70 the mask keeps bits 0 to 5 of word 1,
// which are slots 64 to 69; slot 0 has nothing below it and must not index word -1.
void BucketQueue::lower_window_top(i64 slot) {
  if (slot != window_top_) return;
  // Scan downwards a word at a time; no bucket below the floor was filled since the last clear.
  i64 word = (slot - 1) >> 6;
  const i64 floor_word = window_floor_ >> 6;
  u64 bits =
      slot == 0 ? 0
                : occupied_[static_cast<std::size_t>(word)] & (~u64{0} >> (63 - ((slot - 1) & 63)));
  while (bits == 0 && word > floor_word) bits = occupied_[static_cast<std::size_t>(--word)];
  window_top_ = bits == 0 ? -1 : word * 64 + (63 - std::countl_zero(bits));
}

void BucketQueue::push_outside_window(u32 id, i64 key) {
  if (widen_window(key)) {
    // Widening may have moved window_low_, so the slot is computed afresh.
    push_into_window(id, key, key - window_low_);
    return;
  }
  auto [it, inserted] = buckets_by_key_->try_emplace(key, 0u);
  if (inserted) {
    if (free_buckets_.empty()) {
      it->second = static_cast<u32>(buckets_.size());
      buckets_.emplace_back();
    } else {
      it->second = free_buckets_.back();
      free_buckets_.pop_back();
    }
  }
  // The reference is taken only now, since emplace_back may move the storage of buckets_.
  std::vector<u32>& bucket = buckets_[it->second];
  positions_[id] = static_cast<u32>(bucket.size());
  bucket.push_back(id);
  keys_[id] = key;
  stamps_[id] = generation_;
  ++size_;
}

void BucketQueue::rekey_outside_window(u32 id, i64 delta) {
  const i64 old_key = remove(id);
  push(id, old_key + delta);
}

i64 BucketQueue::remove(u32 id) {
  const i64 key = keys_[id];
  // The key alone tells where the id lies: the window does not widen while the map holds keys, so
  // no map key falls inside it.
  if (window_bucket(key) != nullptr) {
    remove_from_window(id, key - window_low_);
    return key;
  }
  const auto it = buckets_by_key_->find(key);
  ZARVEL_CHECK(it != buckets_by_key_->end(), "bucket vanished");
  std::vector<u32>& bucket = buckets_[it->second];
  const u32 pos = positions_[id];
  ZARVEL_CHECK(pos < bucket.size(), "BucketQueue::remove: position {} of id {} outside its bucket",
               pos, id);
  const u32 moved = bucket.back();
  // The last id fills the gap, which takes constant time but changes the order: removing a from a,
  // b, c leaves c, b. When the id is itself the last, the writes change nothing and pop_back drops
  // it.
  bucket[pos] = moved;
  positions_[moved] = pos;
  bucket.pop_back();
  if (bucket.empty()) drop_bucket(it);
  stamps_[id] = 0;
  --size_;
  return key;
}

std::optional<u32> BucketQueue::pop() {
  if (size_ == 0) return std::nullopt;
  // Keys of the map lie outside the window, so the two tops never tie.
  const bool from_window =
      window_top_ >= 0 &&
      (buckets_by_key_->empty() || window_low_ + window_top_ > buckets_by_key_->rbegin()->first);
  u32 id;
  if (from_window) {
    const i64 slot = window_top_;
    auto& bucket = window_[static_cast<std::size_t>(slot)];
    id = bucket.back();
    bucket.pop_back();
    if (bucket.empty()) {
      occupied_[static_cast<std::size_t>(slot >> 6)] &= ~(u64{1} << (slot & 63));
      lower_window_top(slot);
    }
  } else {
    auto it = std::prev(buckets_by_key_->end());
    auto& bucket = buckets_[it->second];
    ZARVEL_CHECK(!bucket.empty(), "empty bucket in map");
    id = bucket.back();
    bucket.pop_back();
    if (bucket.empty()) drop_bucket(it);
  }
  // The old key stays readable in keys_; the stamp alone marks the id as gone.
  stamps_[id] = 0;
  --size_;
  return id;
}

i64 BucketQueue::top_key() const {
  ZARVEL_CHECK(size_ != 0, "BucketQueue::top_key on an empty queue");
  const i64 window_key =
      window_top_ >= 0 ? window_low_ + window_top_ : std::numeric_limits<i64>::min();
  return buckets_by_key_->empty() ? window_key
                                  : std::max(window_key, buckets_by_key_->rbegin()->first);
}

void BucketQueue::clear() {
  if (window_top_ >= 0) {
    // Set bits lie between the lowest slot filled and the highest, so the cost follows the span in
    // use, not the window size.
    for (i64 word = window_floor_ >> 6; word <= window_top_ >> 6; ++word) {
      u64& bits = occupied_[static_cast<std::size_t>(word)];
      while (bits != 0) {
        window_[static_cast<std::size_t>(word * 64 + std::countr_zero(bits))].clear();
        bits &= bits - 1;
      }
    }
  }
  window_top_ = -1;
  window_floor_ = std::numeric_limits<i64>::max();
  for (const auto& [key, index] : *buckets_by_key_) {
    buckets_[index].clear();
    free_buckets_.push_back(index);
  }
  buckets_by_key_->clear();
  next_generation(generation_, stamps_);
  size_ = 0;
}

void BucketQueue::drop_bucket(BucketMap::iterator it) {
  // The index is saved before erase invalidates the iterator. Callers pass buckets that ran empty,
  // so a reused one starts empty.
  free_buckets_.push_back(it->second);
  buckets_by_key_->erase(it);
}

bool KWayPq2::remove(u32 id, BlockId target) {
  if (!contains(id, target)) return false;
  queues_[target].remove(id);
  // insert does not set enabled_ again, so a block that ran empty must be enabled anew before
  // delete_max considers it.
  if (queues_[target].empty()) enabled_[target] = nonempty_[target] = false;
  --size_;
  return true;
}

std::optional<KWayPq2::Move> KWayPq2::delete_max() {
  BlockId best = kUnassigned;
  i64 best_key = 0;
  for (BlockId b = 0; b < 2; ++b) {
    if (!enabled_[b] || !nonempty_[b]) continue;
    const i64 key = queues_[b].top_key();
    // best, not best_key, tells whether a candidate exists, so a top key of -4 in the only enabled
    // block still wins over the initial 0.
    if (best == kUnassigned || key > best_key) {
      best = b;
      best_key = key;
    }
  }
  if (best == kUnassigned) return std::nullopt;
  const std::optional<u32> id = queues_[best].pop();
  ZARVEL_CHECK(id.has_value(), "enabled block is empty");
  if (queues_[best].empty()) enabled_[best] = nonempty_[best] = false;
  --size_;
  return Move{best_key, *id, best};
}

void KWayPq2::clear() {
  queues_[0].clear();
  queues_[1].clear();
  size_ = 0;
  enabled_[0] = enabled_[1] = nonempty_[0] = nonempty_[1] = false;
}

// Old values stay in values_, and get hides them by their outdated stamps; only a wrap touches the
// whole stamp array.
void FastResetArray::reset() { next_generation(generation_, stamps_); }

}  // namespace zarvel
