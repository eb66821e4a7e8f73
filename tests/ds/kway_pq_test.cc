/*
 * Drives a queue of keyed entries grouped by block and checks which entry each deletion returns
 * and how many random draws it takes. An inserted block takes no part in deletions until it is
 * enabled, so the tests insert first, enable next and delete last. Between steps a shared checker
 * compares the block-to-slot and slot-to-block maps with the block sizes. Two generators with the
 * same seed tell, by comparing their states, whether a draw took place.
 */
#include "ds/kway_pq.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarvel {
namespace {

// Slots [0, enabled) enabled and non-empty, [enabled, nonempty) disabled and non-empty, rest
// empty and owned by no block; both maps agree.
void expect_slots_consistent(const KWayPq& pq) {
  // Sums the sizes of blocks that own a slot; the final comparison with size() fails if entries
  // sit in a block without one.
  u32 total = 0;
  for (u32 slot = 0; slot < pq.k(); ++slot) {
    const u32 b = pq.block_of_slot(slot);
    if (slot < pq.num_nonempty()) {
      ASSERT_NE(b, kInvalidId) << "slot " << slot;
      ASSERT_EQ(pq.slot_of(static_cast<BlockId>(b)), slot);
      ASSERT_GT(pq.block_size(static_cast<BlockId>(b)), 0u);
      ASSERT_EQ(pq.is_enabled(static_cast<BlockId>(b)), slot < pq.num_enabled());
      total += pq.block_size(static_cast<BlockId>(b));
    } else {
      ASSERT_EQ(b, kInvalidId) << "slot " << slot;
    }
  }
  // The loop above only reaches blocks through their slots, so this one starts from the blocks and
  // catches a block still pointing at a slot that another block owns.
  for (u32 b = 0; b < pq.k(); ++b) {
    const u32 slot = pq.slot_of(static_cast<BlockId>(b));
    if (slot != kInvalidId) {
      ASSERT_EQ(pq.block_of_slot(slot), b);
    }
  }
  // The first loop checks enabled flags only below num_nonempty(), so an enabled count beyond that
  // would otherwise pass unnoticed.
  ASSERT_LE(pq.num_enabled(), pq.num_nonempty());
  ASSERT_EQ(total, pq.size());
}

TEST(KWayPq, DeleteMaxTakesBestEnabledKeyAndOneDraw) {
  struct Case {
    const char* name;
    std::vector<std::pair<BlockId, i64>> tops;  // one entry (id = block) per block
    std::vector<BlockId> enabled;
    std::vector<BlockId> allowed;  // blocks the result may come from
  };
  const Case cases[] = {
      {"single enabled block", {{0, 3}, {1, 9}}, {0}, {0}},
      {"larger key wins", {{0, 3}, {1, 9}, {2, 5}}, {0, 1, 2}, {1}},
      {"disabled block ignored", {{0, 3}, {1, 9}, {2, 5}}, {0, 2}, {2}},
      {"tie between two", {{0, 7}, {1, 7}, {2, 1}}, {0, 1, 2}, {0, 1}},
      {"tie between three", {{0, 4}, {1, 4}, {2, 4}}, {2, 0, 1}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    for (u64 seed = 0; seed < 8; ++seed) {
      KWayPq pq(3, 4);
      for (auto [b, key] : c.tops) pq.insert(static_cast<u32>(b), b, key);
      for (BlockId b : c.enabled) pq.enable(b);
      SplitMix64 rng(seed), expected_rng(seed);
      // The twin generator advances once, so equal states mean one draw, even in the case with a
      // single candidate and no tie to break.
      expected_rng.next();
      const auto m = pq.delete_max(rng);
      ASSERT_TRUE(m.has_value()) << c.name;
      EXPECT_EQ(rng.state(), expected_rng.state()) << c.name << ": exactly one draw";
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), m->block), c.allowed.end()) << c.name;
      EXPECT_EQ(m->id, static_cast<u32>(m->block));
      // Indexing by block works because each case lists its tops in block order, starting at 0.
      EXPECT_EQ(m->key, c.tops[m->block].second);
      expect_slots_consistent(pq);
    }
  }
}

TEST(KWayPq, TieBreakFollowsTheDrawOverSlots) {
  // The draw indexes the tied slots in slot order; block 1 was enabled first and holds slot 0.
  for (u64 seed = 0; seed < 16; ++seed) {
    KWayPq pq(2, 4);
    pq.insert(0, 0, 5);
    pq.insert(1, 1, 5);
    pq.enable(1);
    pq.enable(0);
    // The expectation below rests on this slot layout, so the test stops here if it does not hold.
    ASSERT_EQ(pq.slot_of(1), 0u);
    SplitMix64 rng(seed), probe(seed);
    // The probe repeats the draw of delete_max: index 0 means slot 0, held by block 1, and index 1
    // means block 0.
    const BlockId expected = probe.random_index(2) == 0 ? 1 : 0;
    EXPECT_EQ(pq.delete_max(rng)->block, expected) << "seed " << seed;
  }
}

TEST(KWayPq, EmptyBlockReleasesSlotAndStaysDisabledOnReinsert) {
  KWayPq pq(3, 10);
  pq.insert(1, 0, 5);
  pq.insert(2, 1, 6);
  pq.insert(3, 2, 7);
  pq.enable(0);
  pq.enable(1);
  pq.enable(2);
  expect_slots_consistent(pq);

  // Entry 2 is the only one in block 1, so removing it empties the block; the returned value is
  // its key, 6.
  ASSERT_EQ(pq.remove(2, 1), std::optional<i64>(6));
  EXPECT_EQ(pq.slot_of(1), kInvalidId);
  EXPECT_FALSE(pq.is_enabled(1));
  EXPECT_EQ(pq.num_enabled(), 2u);
  expect_slots_consistent(pq);

  pq.insert(4, 1, 100);
  EXPECT_FALSE(pq.is_enabled(1));
  SplitMix64 rng(1);
  // The enabled blocks hold keys 5 and 7, so entry 3 of block 2 wins, and taking it empties block
  // 2.
  EXPECT_EQ(pq.delete_max(rng)->id, 3u);  // block 1's larger key is not eligible yet
  expect_slots_consistent(pq);
  pq.enable(1);
  EXPECT_EQ(pq.delete_max(rng)->id, 4u);
  expect_slots_consistent(pq);

  // Emptying a disabled block releases its slot as well.
  pq.insert(5, 2, 1);
  pq.disable(2);
  EXPECT_EQ(pq.remove(5, 2), std::optional<i64>(1));
  EXPECT_EQ(pq.slot_of(2), kInvalidId);
  expect_slots_consistent(pq);
  EXPECT_EQ(pq.remove(5, 2), std::nullopt);
  EXPECT_EQ(pq.remove(9, 0), std::nullopt);
}

TEST(KWayPq, DeleteMaxFromPartitionOnlyForEnabledBlocks) {
  KWayPq pq(2, 5);
  pq.insert(0, 0, 1);
  pq.insert(3, 0, 4);
  EXPECT_EQ(pq.delete_max_from_partition(0), std::nullopt);  // holds entries, but disabled
  EXPECT_EQ(pq.delete_max_from_partition(1), std::nullopt);  // no entries
  pq.enable(0);
  // Inside block 0, key 4 of entry 3 beats key 1 of entry 0.
  auto t = pq.delete_max_from_partition(0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->id, 3u);
  EXPECT_EQ(t->key, 4);
  t = pq.delete_max_from_partition(0);
  EXPECT_EQ(t->id, 0u);
  EXPECT_EQ(pq.size(), 0u);
  EXPECT_FALSE(pq.is_enabled(0));
  SplitMix64 rng(3), untouched(3);
  EXPECT_EQ(pq.delete_max(rng), std::nullopt);
  EXPECT_EQ(rng.state(), untouched.state());  // no enabled heap: no draw
  expect_slots_consistent(pq);
}

TEST(KWayPq, RandomOperationsKeepSlotsConsistent) {
  constexpr u32 k = 4, n = 30;
  KWayPq pq(k, n);
  // Separate generators keep the sequence of operations independent of how many draws delete_max
  // makes.
  SplitMix64 ops(99), rng(5);
  // The model is kept per block and id, since the same id may be in several blocks at once.
  std::vector<std::vector<bool>> in(k, std::vector<bool>(n, false));
  for (int step = 0; step < 5000; ++step) {
    const auto b = static_cast<BlockId>(ops.random_index(k));
    const auto id = static_cast<u32>(ops.random_index(n));
    switch (ops.random_index(6)) {
      case 0:
      case 1:
        if (!in[b][id]) {
          pq.insert(id, b, ops.random_int(-3, 3));
          in[b][id] = true;
        }
        break;
      case 2:
        ASSERT_EQ(pq.remove(id, b).has_value(), in[b][id]);
        in[b][id] = false;
        break;
      case 3:
        // Enabling and disabling ignore the state of the block, so empty blocks and repeated calls
        // are covered too.
        pq.enable(b);
        break;
      case 4:
        pq.disable(b);
        break;
      case 5:
        if (auto m = pq.delete_max(rng)) {
          // The model stores no keys, so this checks only that the entry was present, not that it
          // was the largest.
          ASSERT_TRUE(in[m->block][m->id]);
          in[m->block][m->id] = false;
        }
        break;
    }
    for (BlockId c = 0; c < static_cast<BlockId>(k); ++c)
      ASSERT_EQ(pq.contains(id, c), static_cast<bool>(in[c][id]));
    expect_slots_consistent(pq);
  }
  pq.clear();
  EXPECT_EQ(pq.size(), 0u);
  EXPECT_EQ(pq.num_nonempty(), 0u);
  for (BlockId b = 0; b < static_cast<BlockId>(k); ++b) EXPECT_EQ(pq.slot_of(b), kInvalidId);
  expect_slots_consistent(pq);
}

}  // namespace
}  // namespace zarvel
