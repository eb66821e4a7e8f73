#include "refinement/bucket_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarvel {
namespace {

std::vector<u32> drain(BucketQueue& q) {
  std::vector<u32> out;
  while (auto id = q.pop()) out.push_back(*id);
  return out;
}

TEST(BucketQueue, PopOrderTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, i64>> pushes;
    std::vector<u32> removes;
    std::vector<u32> expected;
  };
  const Case cases[] = {
      {"LIFO inside a bucket", {{0, 5}, {1, 5}, {2, 5}, {3, 7}}, {}, {3, 2, 1, 0}},
      {"negative keys", {{4, -1}, {5, -9}, {6, 0}}, {}, {6, 4, 5}},
      // Removing 1 moves 3 into its place: bucket 0, 3, 2.
      {"middle removal refills from the back", {{0, 5}, {1, 5}, {2, 5}, {3, 5}}, {1}, {2, 3, 0}},
      {"removing the last of a bucket drops it", {{0, 5}, {1, 9}}, {1}, {0}},
      // Keys beyond the directly indexed range, below it and above it, mix with near ones.
      {"far keys on both sides",
       {{0, 0}, {1, i64{1} << 40}, {2, -(i64{1} << 40)}, {3, 70000}, {4, -3}},
       {},
       {1, 3, 0, 4, 2}},
      {"range grows below and above occupied keys",
       {{0, 5}, {1, -200}, {2, 5}, {3, 300}},
       {},
       {3, 2, 0, 1}},
      // 100 arrives while a far key is queued: it must share no bucket order with its neighbours.
      {"near key while a far one is queued",
       {{0, 10}, {1, 1000000}, {2, 100}, {3, 10}, {4, 100}},
       {2},
       {1, 4, 3, 0}},
      {"removing the top finds the next one words below",
       {{0, 1000}, {1, 3}, {2, 1000}, {3, 900}},
       {0, 2},
       {3, 1}},
  };
  for (const Case& c : cases) {
    BucketQueue q(10);
    for (auto [id, key] : c.pushes) q.push(id, key);
    for (u32 id : c.removes) q.remove(id);
    EXPECT_EQ(q.size(), c.expected.size()) << c.name;
    EXPECT_EQ(drain(q), c.expected) << c.name;
    EXPECT_EQ(q.size(), 0u);
  }
}

TEST(BucketQueue, RekeyedIdLeavesItsNewBucketFirstAndClearForgetsAll) {
  BucketQueue q(8);
  q.push(0, 3);
  q.push(1, 3);
  q.push(2, 1);
  EXPECT_EQ(q.top_key(), 3);
  q.push(2, q.remove(2) + 2);  // key 3, now last in the bucket
  EXPECT_EQ(q.key_of(2), 3);
  EXPECT_EQ(q.pop(), std::optional<u32>(2));
  EXPECT_TRUE(q.contains(0));
  q.clear();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.contains(0));
  EXPECT_EQ(q.pop(), std::nullopt);
  // Reuse after clear: recycled buckets start empty.
  q.push(1, 3);
  q.push(4, 3);
  EXPECT_EQ(drain(q), (std::vector<u32>{4, 1}));
}

// A rekey must leave the queue exactly as a remove followed by a push: same keys, size,
// membership and pop order, whether the keys stay in the directly indexed range or leave it.
TEST(BucketQueue, RekeyMatchesRemoveAndPushTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, i64>> pushes;
    std::vector<std::pair<u32, i64>> rekeys;  // id, delta
  };
  const i64 far = i64{1} << 40;
  const Case cases[] = {
      {"within a bucket goes to its back", {{0, 4}, {1, 4}, {2, 4}}, {{0, 0}, {2, 0}}},
      {"up and down near keys", {{0, 1}, {1, 2}, {2, 3}, {3, 3}}, {{0, 2}, {3, -1}, {1, 1}}},
      {"emptying the top bucket lowers the top", {{0, 9}, {1, 2}, {2, 5}}, {{0, -8}, {2, -4}}},
      {"out to a far key and back", {{0, 1}, {1, 1}, {2, 7}}, {{1, far}, {2, 3}, {1, -far}}},
      {"far key moves while near ones wait", {{0, far}, {1, 0}, {2, 0}}, {{0, 5}, {1, -far}}},
  };
  for (const Case& c : cases) {
    BucketQueue rekeyed(8);
    BucketQueue reference(8);
    for (auto [id, key] : c.pushes) {
      rekeyed.push(id, key);
      reference.push(id, key);
    }
    for (auto [id, delta] : c.rekeys) {
      rekeyed.rekey(id, delta);
      reference.push(id, reference.remove(id) + delta);
      EXPECT_EQ(rekeyed.key_of(id), reference.key_of(id)) << c.name;
      EXPECT_TRUE(rekeyed.contains(id)) << c.name;
    }
    EXPECT_EQ(rekeyed.size(), reference.size()) << c.name;
    EXPECT_EQ(rekeyed.top_key(), reference.top_key()) << c.name;
    EXPECT_EQ(drain(rekeyed), drain(reference)) << c.name;
    EXPECT_TRUE(rekeyed.empty()) << c.name;
  }
}

TEST(BucketQueueDeathTest, InvariantMessages) {
  BucketQueue q(4);
  EXPECT_DEATH(q.top_key(), "BucketQueue::top_key on an empty queue");
}

TEST(KWayPq2, DeleteMaxTable) {
  struct Case {
    const char* name;
    std::vector<std::tuple<u32, BlockId, i64>> inserts;
    std::vector<BlockId> enabled;
    std::vector<std::pair<u32, BlockId>> expected;  // (id, block) per pop until nothing
  };
  const Case cases[] = {
      {"tie goes to block 0", {{1, 1, 4}, {0, 0, 4}}, {0, 1}, {{0, 0}, {1, 1}}},
      {"larger key wins", {{0, 0, 2}, {1, 1, 4}}, {0, 1}, {{1, 1}, {0, 0}}},
      {"disabled block never yields", {{0, 0, 2}, {1, 1, 4}}, {0}, {{0, 0}}},
      {"no block enabled", {{0, 0, 2}}, {}, {}},
      {"LIFO within a block", {{2, 1, 0}, {3, 1, 0}, {4, 1, 0}}, {1}, {{4, 1}, {3, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    KWayPq2 pq(6);
    for (auto [id, b, key] : c.inserts) pq.insert(id, b, key);
    for (BlockId b : c.enabled) pq.enable(b);
    std::vector<std::pair<u32, BlockId>> got;
    while (auto m = pq.delete_max()) {
      EXPECT_EQ(m->key, pq.queue(m->block).key_of(m->id)) << c.name;
      got.push_back({m->id, m->block});
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(KWayPq2, EmptiedQueueLosesBothFlagsUntilRefilled) {
  KWayPq2 pq(6);
  pq.insert(0, 0, 1);
  pq.insert(1, 1, 1);
  pq.enable(0);
  pq.enable(1);
  EXPECT_EQ(pq.delete_max()->id, 0u);
  EXPECT_FALSE(pq.is_enabled(0));
  EXPECT_FALSE(pq.is_nonempty(0));
  pq.insert(2, 0, 9);  // refilled but not re-enabled: block 1 still goes first
  EXPECT_EQ(pq.delete_max()->id, 1u);
  EXPECT_EQ(pq.size(), 1u);
  EXPECT_EQ(pq.delete_max(), std::nullopt);
  pq.enable(0);
  EXPECT_EQ(pq.delete_max()->id, 2u);

  // update re-keys only queued ids; remove of the last id clears the flags as well.
  pq.insert(3, 1, 0);
  pq.insert(4, 1, 0);
  pq.enable(1);
  pq.update(3, 1, 5);
  pq.update(5, 1, 100);  // not queued: ignored
  pq.update(3, 0, 100);  // wrong target: ignored
  EXPECT_EQ(pq.queue(1).key_of(3), 5);
  EXPECT_TRUE(pq.remove(3, 1));
  EXPECT_FALSE(pq.remove(3, 1));
  EXPECT_TRUE(pq.remove(4, 1));
  EXPECT_FALSE(pq.is_enabled(1));
  EXPECT_FALSE(pq.is_nonempty(1));
  EXPECT_EQ(pq.size(), 0u);

  pq.insert(1, 1, 0);
  pq.enable(1);
  pq.clear();
  EXPECT_EQ(pq.size(), 0u);
  EXPECT_FALSE(pq.is_enabled(1));
  EXPECT_FALSE(pq.contains(1, 1));
}

TEST(FastResetArray, ResetRestoresDefaultEverywhere) {
  FastResetArray a(5, 4294967294u);
  EXPECT_EQ(a.get(3), 4294967294u);
  a.set(3, 7);
  a.set(0, 0);
  EXPECT_EQ(a.get(3), 7u);
  EXPECT_EQ(a.get(0), 0u);
  a.reset();
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(a.get(i), 4294967294u);
  a.set(1, 2);
  EXPECT_EQ(a.get(1), 2u);
  EXPECT_EQ(a.get(3), 4294967294u);
}

}  // namespace
}  // namespace zarvel
