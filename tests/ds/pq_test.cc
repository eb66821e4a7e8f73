/*
 * Tests an addressable heap that ranks larger keys first and, among equal keys, smaller ids first.
 * For integer keys this leaves exactly one right pop order, so most checks drain the queue and
 * compare the ids literally. A separate checker inspects the heap array and the id lookups, and a
 * long random run is compared with an ordered set that sorts by the same rule.
 */
#include "ds/pq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "util/rng.h"

namespace zarvel {
namespace {

// Returns the ids in rank order by removing position 0, the top, until nothing is left; the queue
// is empty afterwards.
template <class Key>
std::vector<u32> drain(AddressablePq<Key>& pq) {
  std::vector<u32> out;
  while (!pq.empty()) {
    out.push_back(pq.top().id);
    pq.remove_at(0);
  }
  return out;
}

// Heap order holds at every position and every handle names its entry.
template <class Key>
void expect_consistent(const AddressablePq<Key>& pq) {
  const auto& h = pq.entries();
  // Position 0 has no parent, so the walk starts at 1; position 4, for example, is compared with
  // its parent at (4 - 1) / 2 = 1.
  for (u32 p = 1; p < h.size(); ++p) {
    ASSERT_FALSE(AddressablePq<Key>::ranks_above(h[p], h[(p - 1) / 2])) << "position " << p;
  }
  // Comparing this count with size() exposes heap entries whose id is no longer reported as
  // contained.
  u32 contained = 0;
  for (u32 id = 0; id < pq.num_ids(); ++id) {
    if (!pq.contains(id)) continue;
    ++contained;
    ASSERT_EQ(
        pq.key_of(id),
        h[std::find_if(h.begin(), h.end(), [&](auto& e) { return e.id == id; }) - h.begin()].key);
  }
  ASSERT_EQ(contained, pq.size());
}

TEST(AddressablePq, PopOrderTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<u32, i64>> pushes;
    std::vector<u32> expected;
  };
  // In the third case key 8 belongs to ids 4 and 9 and key 2 to ids 0, 2 and 6, which gives 4, 9,
  // 0, 2, 6. The extreme keys would break an order computed by subtraction, which overflows.
  const Case cases[] = {
      {"equal keys leave by id", {{7, 4}, {3, 4}, {5, 4}}, {3, 5, 7}},
      {"larger key first", {{1, -5}, {2, 9}, {0, 3}}, {2, 0, 1}},
      {"ties inside key groups", {{6, 2}, {4, 8}, {2, 2}, {9, 8}, {0, 2}}, {4, 9, 0, 2, 6}},
      {"extreme keys",
       {{1, std::numeric_limits<i64>::min()}, {2, std::numeric_limits<i64>::max()}, {3, 0}},
       {2, 3, 1}},
  };
  for (const Case& c : cases) {
    AddressablePq<i64> pq(10);
    for (auto [id, key] : c.pushes) pq.push(id, key);
    EXPECT_EQ(drain(pq), c.expected) << c.name;
  }
}

TEST(AddressablePq, NanKeysCompareAsTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  AddressablePq<f64> all_nan(10);
  for (u32 id : {4u, 9u, 2u, 6u}) all_nan.push(id, nan);
  EXPECT_EQ(drain(all_nan), (std::vector<u32>{2, 4, 6, 9}));

  // A NaN is neither above nor below 1.0, so the smaller id wins either way round.
  AddressablePq<f64> a(10);
  a.push(5, 1.0);
  a.push(3, nan);
  EXPECT_EQ(a.top().id, 3u);
  AddressablePq<f64> b(10);
  b.push(3, 1.0);
  b.push(5, nan);
  EXPECT_EQ(b.top().id, 3u);
  // NaN differs from itself, so the removed key is tested with isnan rather than by equality.
  EXPECT_TRUE(std::isnan(*b.remove(5)));
}

TEST(AddressablePq, UpdateKeyMovesBothWays) {
  AddressablePq<i64> pq(8);
  for (u32 id = 0; id < 8; ++id) pq.push(id, 10 * id);
  // Id 7 drops from key 70 to -1, which leaves id 6 with key 60 on top.
  pq.update_key(7, -1);  // the top sinks
  EXPECT_EQ(pq.top().id, 6u);
  expect_consistent(pq);
  pq.update_key(0, 1000);  // a leaf rises to the top
  EXPECT_EQ(pq.top().id, 0u);
  EXPECT_EQ(pq.key_of(0), 1000);
  expect_consistent(pq);
  EXPECT_EQ(drain(pq), (std::vector<u32>{0, 6, 5, 4, 3, 2, 1, 7}));
}

TEST(AddressablePq, RemoveAndClear) {
  AddressablePq<i64> pq(6);
  // The keys are 0, 1, 2, 0, 1, 2, so each key is shared by two ids.
  for (u32 id = 0; id < 6; ++id) pq.push(id, id % 3);
  EXPECT_EQ(pq.remove(2), std::optional<i64>(2));
  EXPECT_EQ(pq.remove(2), std::nullopt);   // no longer contained
  EXPECT_EQ(pq.remove(99), std::nullopt);  // out of range
  EXPECT_FALSE(pq.contains(99));
  expect_consistent(pq);
  EXPECT_EQ(drain(pq), (std::vector<u32>{5, 1, 4, 0, 3}));

  for (u32 id = 0; id < 6; ++id) pq.push(id, 1);
  pq.clear();
  EXPECT_TRUE(pq.empty());
  for (u32 id = 0; id < 6; ++id) EXPECT_FALSE(pq.contains(id));
  pq.push(4, 0);  // handles were released, so pushing again is legal
  EXPECT_EQ(pq.top().id, 4u);
}

// Random push / remove / update_key against an ordered reference set.
TEST(AddressablePq, MatchesReferenceUnderRandomOperations) {
  constexpr u32 n = 200;
  AddressablePq<i64> pq(n);
  std::vector<i64> key(n);
  std::vector<bool> in(n, false);
  // Ranks as the queue does, so the first element of the set is the expected top.
  auto order = [](std::pair<i64, u32> a, std::pair<i64, u32> b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  std::set<std::pair<i64, u32>, decltype(order)> ref(order);
  SplitMix64 rng(17);
  for (int step = 0; step < 20000; ++step) {
    const u32 id = static_cast<u32>(rng.random_index(n));
    // Only 41 different keys for up to 200 ids make ties frequent, so the id rule is exercised as
    // well.
    const i64 k = rng.random_int(-20, 20);
    const auto op = rng.random_index(4);
    // An absent id is pushed whatever the operation drawn; for a contained id, operation 3 changes
    // nothing.
    if (!in[id]) {
      pq.push(id, k);
      ref.insert({k, id});
      in[id] = true;
      key[id] = k;
    } else if (op == 0) {
      ASSERT_EQ(pq.remove(id), std::optional<i64>(key[id]));
      ref.erase({key[id], id});
      in[id] = false;
    } else if (op == 1) {
      pq.update_key(id, k);
      // The set finds an element by key and id together, so the old pair must go before key[id] is
      // overwritten.
      ref.erase({key[id], id});
      ref.insert({k, id});
      key[id] = k;
    } else if (op == 2) {
      // Taken by value because the element is erased before its id is used again below. The popped
      // id is usually not the id drawn for this step.
      const auto top = *ref.begin();
      ASSERT_EQ(pq.top().id, top.second);
      pq.remove_at(0);
      ref.erase(ref.begin());
      in[top.second] = false;
    }
    ASSERT_EQ(pq.size(), ref.size());
    if (!ref.empty()) {
      ASSERT_EQ(pq.top().id, ref.begin()->second);
    }
  }
  // Runs once at the end because it scans the heap for every contained id.
  expect_consistent(pq);
}

TEST(AddressablePqDeathTest, InvariantMessages) {
  AddressablePq<i64> pq(3);
  pq.push(1, 0);
  // Each death check runs its statement in a child process, so the queue here still holds only id
  // 1 for the checks that follow. With room for three ids, 3 is the first one out of range.
  EXPECT_DEATH(pq.push(3, 0), "push: id 3 out of range");
  EXPECT_DEATH(pq.push(1, 5), "push: id 1 is already contained");
  EXPECT_DEATH(pq.update_key(2, 5), "updateKey: id 2 is not contained");
  // One entry is held, so position 1 is just past the end.
  EXPECT_DEATH(pq.remove_at(1), "remove_at: position 1");
}

}  // namespace
}  // namespace zarvel
