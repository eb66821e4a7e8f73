// Bucket queues and the fast-reset array; see bucket_queue.h.
#include "refinement/bucket_queue.h"

#include <algorithm>

namespace zarvel {

namespace {

// Starts a new generation; on wrap-around the stamps are zeroed so no stale entry matches.
void next_generation(u32& generation, std::vector<u32>& stamps) {
  if (generation == kInvalidId) {
    std::fill(stamps.begin(), stamps.end(), 0u);
    generation = 1;
  } else {
    ++generation;
  }
}

}  // namespace

BucketQueue::BucketQueue(u32 n)
    : keys_(n, 0),
      positions_(n, 0),
      stamps_(n, 0),
      pool_(std::make_unique<std::pmr::unsynchronized_pool_resource>()),
      buckets_by_key_(std::make_unique<BucketMap>(pool_.get())) {}

void BucketQueue::push(u32 id, i64 key) {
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
  auto& bucket = buckets_[it->second];
  positions_[id] = static_cast<u32>(bucket.size());
  bucket.push_back(id);
  keys_[id] = key;
  stamps_[id] = generation_;
  ++size_;
}

i64 BucketQueue::remove(u32 id) {
  const i64 key = keys_[id];
  auto it = buckets_by_key_->find(key);
  ZARVEL_CHECK(it != buckets_by_key_->end(), "bucket vanished");
  auto& bucket = buckets_[it->second];
  const u32 pos = positions_[id];
  ZARVEL_CHECK(pos < bucket.size(), "BucketQueue::remove: position {} of id {} outside its bucket",
               pos, id);
  const u32 moved = bucket.back();
  bucket[pos] = moved;
  positions_[moved] = pos;
  bucket.pop_back();
  if (bucket.empty()) drop_bucket(it);
  stamps_[id] = 0;
  --size_;
  return key;
}

std::optional<u32> BucketQueue::pop() {
  if (buckets_by_key_->empty()) return std::nullopt;
  auto it = std::prev(buckets_by_key_->end());
  auto& bucket = buckets_[it->second];
  ZARVEL_CHECK(!bucket.empty(), "empty bucket in map");
  const u32 id = bucket.back();
  bucket.pop_back();
  if (bucket.empty()) drop_bucket(it);
  stamps_[id] = 0;
  --size_;
  return id;
}

i64 BucketQueue::top_key() const {
  ZARVEL_CHECK(!buckets_by_key_->empty(), "BucketQueue::top_key on an empty queue");
  return buckets_by_key_->rbegin()->first;
}

void BucketQueue::clear() {
  for (const auto& [key, index] : *buckets_by_key_) {
    buckets_[index].clear();
    free_buckets_.push_back(index);
  }
  buckets_by_key_->clear();
  next_generation(generation_, stamps_);
  size_ = 0;
}

void BucketQueue::drop_bucket(BucketMap::iterator it) {
  free_buckets_.push_back(it->second);
  buckets_by_key_->erase(it);
}

void KWayPq2::insert(u32 id, BlockId target, i64 key) {
  queues_[target].push(id, key);
  nonempty_[target] = true;
  ++size_;
}

void KWayPq2::update(u32 id, BlockId target, i64 delta) {
  if (!nonempty_[target] || !queues_[target].contains(id)) return;
  BucketQueue& q = queues_[target];
  const i64 key = q.remove(id);
  q.push(id, key + delta);
}

bool KWayPq2::remove(u32 id, BlockId target) {
  if (!contains(id, target)) return false;
  queues_[target].remove(id);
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

void FastResetArray::reset() { next_generation(generation_, stamps_); }

}  // namespace zarvel
