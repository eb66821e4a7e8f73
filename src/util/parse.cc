// Strict value parsers and whitespace trimming for presets and the command line.
#include "util/parse.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace zarvel {

namespace {

// Length of the whitespace code point at the start of `s`, 0 if none. Covers ASCII whitespace
// and the Unicode White_Space characters in UTF-8.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && s.size() >= 2) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    if (c1 == 0x85 || c1 == 0xA0) return 2;
  }
  if (c0 == 0xE1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9A &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;  // U+1680
  if (c0 == 0xE2 && s.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    const auto c2 = static_cast<unsigned char>(s[2]);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
      return 3;                              // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  }
  if (c0 == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;  // U+3000
  return 0;
}

// Length of the whitespace code point at the end of `s`, 0 if none.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (leading_space(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decimal real: optional sign, digits with optional fraction, optional exponent; or the words
// inf, infinity and nan in any letter case. Values beyond the range become infinities.
std::optional<f64> parse_real(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (iequals_ascii(body, "nan")) return negative ? -std::nan("") : std::nan("");
  // Syntax check by hand so that hex forms, "nan(...)" and stray characters are rejected.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  std::string copy(body);
  f64 value = std::strtod(copy.c_str(), nullptr);  // overflow gives HUGE_VAL, underflow 0
  return negative ? -value : value;
}

std::optional<bool> parse_bool_word(std::string_view s) {
  for (std::string_view t : {"true", "1", "yes", "on"})
    if (iequals_ascii(s, t)) return true;
  for (std::string_view t : {"false", "0", "no", "off"})
    if (iequals_ascii(s, t)) return false;
  return std::nullopt;
}

}  // namespace zarvel

namespace zarvel {

i64 saturating_i64(f64 x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<i64>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<i64>::min();
  return static_cast<i64>(x);
}

}  // namespace zarvel
