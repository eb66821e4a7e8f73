// A set of dense ids that empties in constant time. Id i is in the set while its stamp equals the
// current stamp; clear() moves to the next stamp, so the old members drop out without touching
// the array. Only when the 32-bit stamp wraps is the array zeroed once, and stamp 0 is never
// current, which makes 0 the "not a member" value that erase() writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "util/types.h"

namespace zarvel {

class StampedSet {
 public:
  StampedSet() = default;
  explicit StampedSet(std::size_t n) : stamps_(n, 0) {}
  // A set whose next stamps are `stamp`, `stamp` + 1, ...; lets a test reach the wrap-around
  // without 2^32 clears.
  static StampedSet starting_at(std::size_t n, u32 stamp) {
    StampedSet s(n);
    s.stamp_ = stamp == 0 ? 1 : stamp;
    return s;
  }

  std::size_t size() const { return stamps_.size(); }
  bool contains(std::size_t i) const { return stamps_[i] == stamp_; }
  void insert(std::size_t i) { stamps_[i] = stamp_; }
  void erase(std::size_t i) { stamps_[i] = 0; }
  // Inserts i and tells whether it was new.
  bool insert_new(std::size_t i) {
    if (stamps_[i] == stamp_) return false;
    stamps_[i] = stamp_;
    return true;
  }

  void clear() {
    if (++stamp_ == 0) [[unlikely]] {
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
    }
  }
  // Empty with room for ids below n: grows (and restarts the stamps) only when n is larger.
  void reset(std::size_t n) {
    if (stamps_.size() < n) {
      resize(n);
    } else {
      clear();
    }
  }
  // Empty with room for exactly ids below n.
  void resize(std::size_t n) {
    stamps_.assign(n, 0);
    stamp_ = 1;
  }
  void release() {
    std::vector<u32>().swap(stamps_);
    stamp_ = 1;
  }

 private:
  std::vector<u32> stamps_;
  u32 stamp_ = 1;
};

}  // namespace zarvel
