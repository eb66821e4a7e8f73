// One integer-keyed addressable heap per block, answering "best move over all blocks that may
// grow". Heaps live in slots ordered enabled | disabled non-empty | empty, so the enabled blocks
// are a prefix and enabling, disabling or emptying a block is a swap of two heap objects.
#pragma once

#include <optional>
#include <vector>

#include "ds/pq.h"
#include "util/rng.h"
#include "util/types.h"

namespace zarvel {

class KWayPq {
 public:
  struct Top {
    u32 id;
    i64 key;
  };
  struct Move {
    u32 id;
    i64 key;
    BlockId block;
  };

  KWayPq() = default;
  KWayPq(u32 k, u32 num_ids);

  // A block that gets its first entry is slotted as disabled.
  void insert(u32 id, BlockId block, i64 key);
  std::optional<i64> remove(u32 id, BlockId block);
  // Re-keys an id contained in the block's heap.
  void update_key(u32 id, BlockId block, i64 key);

  void enable(BlockId block);
  void disable(BlockId block);

  // Nothing for a disabled or empty block, even when its heap holds entries.
  std::optional<Top> delete_max_from_partition(BlockId block);
  // Largest top key over the enabled blocks; ties between blocks cost exactly one draw.
  std::optional<Move> delete_max(SplitMix64& rng);

  void swap(u32 slot_a, u32 slot_b);
  void clear();

  u32 size() const { return num_elements_; }
  bool empty() const { return num_elements_ == 0; }
  u32 k() const { return static_cast<u32>(heaps_.size()); }
  bool is_enabled(BlockId block) const { return slot_of(block) < num_enabled_; }
  // Inline: greedy growing asks both for every pin of every net whose move changes gains.
  bool contains(u32 id, BlockId block) const {
    const u32 slot = slot_of(block);
    return slot < num_nonempty_ && heaps_[slot].contains(id);
  }
  // Key of an id contained in the block's heap.
  i64 key(u32 id, BlockId block) const { return heaps_.at(slot_of(block)).key_of(id); }
  // Entries in the block's heap.
  u32 block_size(BlockId block) const;
  // Top of the block's heap (the block must have entries).
  Top top(BlockId block) const;

  // Slot bookkeeping, exposed for consistency checks in tests.
  u32 num_nonempty() const { return num_nonempty_; }
  u32 num_enabled() const { return num_enabled_; }
  u32 slot_of(BlockId block) const { return block_to_slot_.at(static_cast<u32>(block)); }
  u32 block_of_slot(u32 slot) const { return slot_to_block_.at(slot); }

 private:
  // Takes the top off the heap in a slot, releasing the slot when the heap runs empty.
  Top pop_slot(u32 slot);
  void release_slot_if_empty(u32 slot);

  std::vector<AddressablePq<i64>> heaps_;  // by slot
  std::vector<u32> slot_to_block_;         // kInvalidId for empty slots
  std::vector<u32> block_to_slot_;         // kInvalidId for blocks without entries
  std::vector<u32> candidates_;            // delete_max scratch: slots holding the best key
  u32 num_elements_ = 0;
  u32 num_nonempty_ = 0;  // slots [0, num_nonempty) hold non-empty heaps
  u32 num_enabled_ = 0;   // slots [0, num_enabled) hold enabled blocks
};

}  // namespace zarvel
