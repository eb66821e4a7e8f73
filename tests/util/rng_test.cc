#include "util/rng.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zarvel {
namespace {

TEST(SplitMix64, KnownSequenceFromZeroState) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
}

TEST(SplitMix64, RandomIntConsumesOneOutputEvenForSingletonRange) {
  SplitMix64 a(7), b(7);
  EXPECT_EQ(a.random_int(5, 5), 5);
  b.next();
  EXPECT_EQ(a.state(), b.state());
  // Full 64-bit range: the span wraps to 0 and the raw output is used.
  SplitMix64 c(3), d(3);
  EXPECT_EQ(c.random_int(INT64_MIN, INT64_MAX),
            static_cast<std::int64_t>(static_cast<std::uint64_t>(INT64_MIN) + d.next()));
  SplitMix64 e(11);
  for (int i = 0; i < 1000; ++i) {
    auto x = e.random_int(-3, 4);
    EXPECT_GE(x, -3);
    EXPECT_LE(x, 4);
  }
}

TEST(SplitMix64, DoubleAndNormal) {
  SplitMix64 rng(42);
  double sum = 0, sq = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double x = rng.next_double();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
  for (int i = 0; i < n; ++i) {
    double z = rng.standard_normal();
    ASSERT_TRUE(std::isfinite(z));
    sum += z;
    sq += z * z;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  EXPECT_NEAR(sq / n, 1.0, 0.05);
  // Two outputs per normal sample.
  SplitMix64 a(5), b(5);
  a.standard_normal();
  b.next();
  b.next();
  EXPECT_EQ(a.state(), b.state());
}

TEST(SplitMix64, ShuffleRangeDrawsAndBounds) {
  std::vector<int> v(8);
  std::iota(v.begin(), v.end(), 0);
  SplitMix64 a(9), b(9);
  a.shuffle_range(v, 3, 4);  // one element: no draw
  EXPECT_EQ(a.state(), b.state());
  a.shuffle_range(v, 2, 5);  // three elements: two draws
  b.next();
  b.next();
  EXPECT_EQ(a.state(), b.state());
  for (int i : {0, 1, 5, 6, 7}) EXPECT_EQ(v[i], i);
  std::vector<int> sorted(v.begin() + 2, v.begin() + 5);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{2, 3, 4}));

  // The permutation is fixed by the state.
  std::vector<int> p(10), q(10);
  std::iota(p.begin(), p.end(), 0);
  std::iota(q.begin(), q.end(), 0);
  SplitMix64 c(123), d(123);
  c.shuffle_range(p, 0, p.size());
  d.shuffle_range(q, 0, q.size());
  EXPECT_EQ(p, q);
}

// Expected values computed apart from this code, in python3 from the raw outputs and the formulas:
//   def next():
//     s = (s + 0x9E3779B97F4A7C15) % 2**64
//     z = (s ^ s >> 30) * 0xBF58476D1CE4E5B9 % 2**64
//     z = (z ^ z >> 27) * 0x94D049BB133111EB % 2**64
//     return z ^ z >> 31
//   random_int(lo, hi) = lo + next() % (hi - lo + 1)
//   next_double() = (next() >> 11) * 2.0**-53
//   standard_normal(): x1, x2 = next(), next()
//     return sqrt(-2 * log(((x1 >> 11) + 1) * 2.0**-53)) * cos(2 * pi * (x2 >> 11) * 2.0**-53)
//   shuffle: for i in range(end - 1, begin, -1): j = random_int(begin, i); swap(a[i], a[j])
TEST(SplitMix64, DerivedOperationsMatchTheirFormulas) {
  SplitMix64 ints(7);
  std::vector<std::int64_t> drawn;
  drawn.push_back(ints.random_int(-3, 4));
  drawn.push_back(ints.random_int(0, 9));
  drawn.push_back(ints.random_int(-1000000007, 1000000007));
  drawn.push_back(ints.random_int(0, std::int64_t{1} << 62));
  EXPECT_EQ(drawn, (std::vector<std::int64_t>{4, 4, -805152826, 1529793891446696393}));

  // Exact: a 53-bit integer times a power of two.
  SplitMix64 doubles(42);
  const double expected_uniform[] = {0.7415648787718233, 0.1599103928769201, 0.27860113025513866};
  for (double expected : expected_uniform) EXPECT_EQ(doubles.next_double(), expected);

  // log, sqrt and cos may differ from python's by an ulp or so.
  SplitMix64 normals(5);
  const double expected_normal[] = {0.01997910663403584, 1.3856395252820701, -1.3376260697055289};
  for (double expected : expected_normal) EXPECT_NEAR(normals.standard_normal(), expected, 1e-12);

  std::vector<int> perm(10);
  std::iota(perm.begin(), perm.end(), 0);
  SplitMix64 shuffler(123);
  shuffler.shuffle_range(perm, 0, perm.size());
  EXPECT_EQ(perm, (std::vector<int>{7, 3, 4, 9, 8, 2, 1, 0, 6, 5}));
}

TEST(SplitMix64DeathTest, InvalidRanges) {
  SplitMix64 rng(1);
  std::vector<int> v(3);
  EXPECT_DEATH(rng.random_int(4, 3), "random_int: empty range \\[4, 3\\]");
  EXPECT_DEATH(rng.shuffle_range(v, 2, 1), "shuffle_range: begin 2 > end 1");
  EXPECT_DEATH(rng.shuffle_range(v, 0, 4), "shuffle_range: end 4 > len 3");
}

}  // namespace
}  // namespace zarvel
