// Slot-ordered per-block heaps; see kway_pq.h.
#include "ds/kway_pq.h"

#include <limits>
#include <utility>

namespace zarvel {

// Calls that name a block first translate it to its current slot, and the heap found there holds
// that block's entries. Inserting into a block without entries leaves it disabled, so enable must
// follow before either delete-max call can return from it, and again after the block has run empty
// and been refilled. Both ways of removing an entry end in release_slot_if_empty, which closes the
// gap an emptied heap leaves and keeps the two slot maps inverse to each other.
KWayPq::KWayPq(u32 k, u32 num_ids)
    : heaps_(k, AddressablePq<i64>(num_ids)),
      slot_to_block_(k, kInvalidId),
      block_to_slot_(k, kInvalidId) {
  candidates_.reserve(k);
}

void KWayPq::insert(u32 id, BlockId block, i64 key) {
  const u32 b = static_cast<u32>(block);
  u32 slot = block_to_slot_.at(b);
  if (slot == kInvalidId) {
    slot = num_nonempty_++;
    slot_to_block_[slot] = b;
    block_to_slot_[b] = slot;
  }
  heaps_[slot].push(id, key);
  ++num_elements_;
}

std::optional<i64> KWayPq::remove(u32 id, BlockId block) {
  const u32 slot = slot_of(block);
  // Also covers a block without entries: its kInvalidId has to compare above any slot count.
  if (slot >= num_nonempty_) return std::nullopt;
  std::optional<i64> key = heaps_[slot].remove(id);
  if (!key) return std::nullopt;
  --num_elements_;
  release_slot_if_empty(slot);
  return key;
}

void KWayPq::update_key(u32 id, BlockId block, i64 key) {
  const u32 slot = slot_of(block);
  ZARVEL_CHECK(slot < num_nonempty_, "updateKey: id {} is not contained", id);
  heaps_[slot].update_key(id, key);
}

void KWayPq::enable(BlockId block) {
  const u32 slot = slot_of(block);
  if (slot == kInvalidId || slot < num_enabled_) return;
  swap(slot, num_enabled_);
  ++num_enabled_;
}

void KWayPq::disable(BlockId block) {
  const u32 slot = slot_of(block);
  if (slot >= num_enabled_) return;
  // Decrementing first makes num_enabled_ the last enabled slot: with three enabled, disabling
  // slot 0 swaps it with slot 2.
  --num_enabled_;
  swap(slot, num_enabled_);
}

std::optional<KWayPq::Top> KWayPq::delete_max_from_partition(BlockId block) {
  const u32 slot = slot_of(block);
  if (slot >= num_enabled_) return std::nullopt;
  return pop_slot(slot);
}

std::optional<KWayPq::Move> KWayPq::delete_max(SplitMix64& rng) {
  if (num_enabled_ == 0) return std::nullopt;
  candidates_.clear();
  // A key equal to this minimum still enters through the equality branch, so candidates_ is not
  // empty at the draw.
  i64 best = std::numeric_limits<i64>::min();
  for (u32 slot = 0; slot < num_enabled_; ++slot) {
    ZARVEL_CHECK(!heaps_[slot].empty(), "an enabled heap is never empty");
    const i64 key = heaps_[slot].top().key;
    if (key > best) {
      best = key;
      candidates_.clear();
      candidates_.push_back(slot);
    } else if (key == best) {
      candidates_.push_back(slot);
    }
  }
  // Candidates stand in slot order, so earlier swaps influence which tied block a given draw
  // picks.
  const u32 slot = candidates_[rng.random_index(candidates_.size())];
  // Read before pop_slot, which may empty the heap and reassign the slot.
  const BlockId block = static_cast<BlockId>(slot_to_block_[slot]);
  const Top top = pop_slot(slot);
  return Move{top.id, top.key, block};
}

void KWayPq::swap(u32 slot_a, u32 slot_b) {
  if (slot_a == slot_b) return;
  std::swap(heaps_[slot_a], heaps_[slot_b]);
  std::swap(slot_to_block_[slot_a], slot_to_block_[slot_b]);
  if (slot_to_block_[slot_a] != kInvalidId) block_to_slot_[slot_to_block_[slot_a]] = slot_a;
  if (slot_to_block_[slot_b] != kInvalidId) block_to_slot_[slot_to_block_[slot_b]] = slot_b;
}

void KWayPq::clear() {
  for (auto& heap : heaps_) heap.clear();
  std::fill(slot_to_block_.begin(), slot_to_block_.end(), kInvalidId);
  std::fill(block_to_slot_.begin(), block_to_slot_.end(), kInvalidId);
  num_elements_ = num_nonempty_ = num_enabled_ = 0;
}

u32 KWayPq::block_size(BlockId block) const {
  const u32 slot = slot_of(block);
  return slot < num_nonempty_ ? heaps_[slot].size() : 0;
}

KWayPq::Top KWayPq::top(BlockId block) const {
  const auto& e = heaps_.at(slot_of(block)).top();
  return {e.id, e.key};
}

KWayPq::Top KWayPq::pop_slot(u32 slot) {
  auto& heap = heaps_[slot];
  const Top top{heap.top().id, heap.top().key};
  heap.remove_at(0);
  --num_elements_;
  release_slot_if_empty(slot);
  return top;
}

// Moves the emptied heap across one boundary at a time. With slots A B | C D and A empty, the
// first swap gives B | A C D, the second B | D C and A in the cleared slot 3.
void KWayPq::release_slot_if_empty(u32 slot) {
  if (!heaps_[slot].empty()) return;
  const u32 block = slot_to_block_[slot];
  if (slot < num_enabled_) {
    --num_enabled_;
    swap(slot, num_enabled_);
    slot = num_enabled_;
  }
  --num_nonempty_;
  swap(slot, num_nonempty_);
  slot_to_block_[num_nonempty_] = kInvalidId;
  block_to_slot_[block] = kInvalidId;
}

}  // namespace zarvel
