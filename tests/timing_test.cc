/*
 * Checks how nanosecond counters become the printed stage summary, how a timed call adds to a
 * counter, and how scoped guards raise and lower the nesting depth. The summary test fills a local
 * array, while the other two read shared counters through value() and so compare with a reading
 * taken first, not with zero.
 */
#include "timing.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvel::timing {
namespace {

TEST(Timing, SummaryLineHasThreeDecimalsAndAnIntegerCallCount) {
  std::array<u64, kNumCounters> counters{};
  counters[static_cast<std::size_t>(Counter::PREPROCESS)] = 1'000'000;
  counters[static_cast<std::size_t>(Counter::COARSEN)] = 1'234'567'890;
  // Times round to the nearest millisecond: 1'499'999 ns prints as 0.001, while 2'000'500'001 ns
  // below is just past the half and prints as 2.001.
  counters[static_cast<std::size_t>(Counter::IP_INIT)] = 1'499'999;
  counters[static_cast<std::size_t>(Counter::IP_UNCOARSEN)] = 7'000'000'000;
  counters[static_cast<std::size_t>(Counter::FLOW_CALLS)] = 42;
  counters[static_cast<std::size_t>(Counter::FLOW_TIME)] = 2'000'500'001;
  counters[static_cast<std::size_t>(Counter::DEPTH)] = 3;  // not part of the line
  EXPECT_EQ(stage_summary_line(counters),
            "[diff-stages] preprocess=0.001 sparsify=0.000 coarsen=1.235 ip_pool=0.000 (ip: "
            "coarsen=0.000 init=0.001 uncoarsen=7.000) uncoarsen=0.000 flow_calls=42 "
            "flow_time=2.001\n");
}

TEST(Timing, TimedReturnsTheResultAndCountsOnlyWhenSwitchedOn) {
  const u64 before = value(Counter::SPARSIFY);
  int calls = 0;
  const int result = timed(Counter::SPARSIFY, [&] {
    ++calls;
    // The volatile sink keeps the loop from being optimised away, so time passes for the strict
    // greater-than check.
    volatile u64 sink = 0;
    for (int i = 0; i < 100000; ++i) sink = sink + i;
    return 7;
  });
  timed(Counter::SPARSIFY, [&] { ++calls; });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(calls, 2);
  if (enabled()) {
    EXPECT_GT(value(Counter::SPARSIFY), before);
  } else {
    EXPECT_EQ(value(Counter::SPARSIFY), before);
  }
}

TEST(Timing, DepthGuardTracksNesting) {
  const u64 base = value(Counter::DEPTH);
  {
    DepthGuard outer;
    EXPECT_EQ(outer.depth(), base + 1);
    {
      DepthGuard inner;
      EXPECT_EQ(inner.depth(), base + 2);
    }
    EXPECT_EQ(value(Counter::DEPTH), base + 1);
  }
  EXPECT_EQ(value(Counter::DEPTH), base);
}

}  // namespace
}  // namespace zarvel::timing
