#include "util/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace zarvel {
namespace {

TEST(Format, ShortestRealWithoutExponent) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.03, "0.03"},
      {1.0, "1"},
      {0.0000001, "0.0000001"},
      {-2.5, "-2.5"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_real(c.x), c.text);
  EXPECT_EQ(fmt_real(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(Format, ScientificAndFixed) {
  EXPECT_EQ(fmt_sci(1.23456, 4), "1.2346e0");
  EXPECT_EQ(fmt_sci(0.001, 4), "1.0000e-3");
  EXPECT_EQ(fmt_sci(0.005, 1), "5.0e-3");
  EXPECT_EQ(fmt_sci(-12345.0, 2), "-1.23e4");
  EXPECT_EQ(fmt_sci(0.0, 4), "0.0000e0");
  EXPECT_EQ(fmt_sci(1e-300, 0), "1e-300");
  EXPECT_EQ(fmt_fixed(1.23456, 3), "1.235");
  EXPECT_EQ(fmt_fixed(2.0, 6), "2.000000");
}

}  // namespace
}  // namespace zarvel
