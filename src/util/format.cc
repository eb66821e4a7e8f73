#include "util/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace zarvel {

namespace {

// Spellings of the non-finite values shared by all forms.
bool non_finite(double x, std::string& out) {
  if (std::isnan(x)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out = x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

}  // namespace

std::string fmt_real(double x) {
  std::string out;
  if (non_finite(x, out)) return out;
  // The shortest round-trip digits come from the scientific form; the fixed form of to_chars
  // would print the exact binary value instead (1e23 as 99999999999999991611392). The digits
  // are then placed around the decimal point by hand.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const long point = exponent + 1L;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string fmt_sci(double x, int precision) {
  std::string out;
  if (non_finite(x, out)) return out;
  std::string s = fmt::format("{:.{}e}", x, precision);
  auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool negative = !exp.empty() && exp[0] == '-';
  std::size_t i = (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) ? 1 : 0;
  while (i + 1 < exp.size() && exp[i] == '0') ++i;
  return mantissa + "e" + (negative ? "-" : "") + exp.substr(i);
}

std::string fmt_fixed(double x, int precision) {
  std::string out;
  if (non_finite(x, out)) return out;
  return fmt::format("{:.{}f}", x, precision);
}

}  // namespace zarvel
