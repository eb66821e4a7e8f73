#include "util/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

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
  // 1e308 in fixed form needs 309 digits plus sign; 1e-320 needs about 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed);
  return std::string(buf, res.ptr);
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
