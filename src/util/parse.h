// Strict value parsers shared by preset loading and the command line: decimal integers within
// their type's range, decimal reals (with inf/nan words), boolean words, and whitespace trimming
// that knows the Unicode spaces.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/types.h"

namespace zarvel {

// Decimal integer: an optional "+" (or "-" for signed types) and at least one digit, nothing
// else, within the range of T.
template <class T>
std::optional<T> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
  } else if (std::is_signed_v<T> && !s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::string digits = negative ? "-" + std::string(s) : std::string(s);
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Optional sign, digits with an optional fraction, optional exponent; or inf, infinity, nan in
// any letter case. Out-of-range magnitudes become infinities or zero.
std::optional<f64> parse_real(std::string_view s);

// "true", "1", "yes", "on" / "false", "0", "no", "off", ASCII letters in any case.
std::optional<bool> parse_bool_word(std::string_view s);

bool iequals_ascii(std::string_view a, std::string_view b);

// Removes ASCII and Unicode White_Space characters (UTF-8) at both ends.
std::string_view trim(std::string_view s);

}  // namespace zarvel

namespace zarvel {

// Real to i64 that saturates at the type's limits (NaN gives 0) instead of being undefined.
i64 saturating_i64(f64 x);

}  // namespace zarvel
