/*
 * Checks the number formatting helpers. A table pins the exact text of fmt_real for edge cases
 * such as signed zero, NaN and the limits of double; random doubles then test its properties
 * instead: no exponent, exact read-back and the same significant digits as std::to_chars. fmt_sci
 * and fmt_fixed are checked at given numbers of decimals.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "util/rng.h"

namespace zarvel {
namespace {

TEST(Format, ShortestRealWithoutExponent) {
  struct Case {
    double x;
    std::string text;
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
      // The exact binary value of 1e23 is 99999999999999991611392; the shortest digits that
      // read back are a 1 and zeros.
      {1e23, "100000000000000000000000"},
      {-1e23, "-100000000000000000000000"},
      {123456.789, "123456.789"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5e-5, "0.000015"},
      {120.0, "120"},
      {1e300, "1" + std::string(300, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::min(), "0." + std::string(307, '0') + "22250738585072014"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_real(c.x), c.text) << c.text;
}

TEST(Format, ShortestRealReadsBackAtEveryMagnitude) {
  SplitMix64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, rather than random values in a range, spread the samples over the exponents of
    // a double; NaN and infinity patterns can come up too and are skipped.
    const double x = std::bit_cast<double>(rng.next());
    if (!std::isfinite(x)) continue;
    const std::string text = fmt_real(x);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    // Zeros of either sign compare equal here, so only the table above tells -0 from 0.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
    // Shortest: the general shortest form carries the same significant digits.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    // Drops the exponent, sign, point and outer zeros, so 0.000015 and 1.5e-05 both give 15, and
    // 120 and 1.2e+02 both give 12.
    auto digits = [](std::string_view s) {
      std::string d;
      for (char c : s.substr(0, s.find('e')))
        if (c >= '0' && c <= '9') d += c;
      d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
      while (!d.empty() && d.back() == '0') d.pop_back();
      return d;
    };
    EXPECT_EQ(digits(text), digits(sci)) << text << " vs " << sci;
  }
}

TEST(Format, ScientificAndFixed) {
  EXPECT_EQ(fmt_sci(1.23456, 4), "1.2346e0");
  EXPECT_EQ(fmt_sci(0.001, 4), "1.0000e-3");
  EXPECT_EQ(fmt_sci(0.005, 1), "5.0e-3");
  // The mantissa 1.2345 rounds to 1.23 at two decimals.
  EXPECT_EQ(fmt_sci(-12345.0, 2), "-1.23e4");
  EXPECT_EQ(fmt_sci(0.0, 4), "0.0000e0");
  EXPECT_EQ(fmt_sci(1e-300, 0), "1e-300");
  EXPECT_EQ(fmt_fixed(1.23456, 3), "1.235");
  EXPECT_EQ(fmt_fixed(2.0, 6), "2.000000");
}

}  // namespace
}  // namespace zarvel
