// Shared id, weight and result types: dense 32-bit ids, 64-bit weights, errors as values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace zarvel {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using f64 = double;

using NodeId = std::uint32_t;
using NetId = std::uint32_t;
using BlockId = std::int32_t;
using Weight = std::int64_t;

// Marks "no id" in u32 maps: heap handles, queue slots, partner slots.
inline constexpr std::uint32_t kInvalidId = 0xFFFFFFFFu;
inline constexpr BlockId kUnassigned = -1;

// User-caused failures travel up as values; the entry prints them as "ERROR: ...".
template <class T>
using Result = std::expected<T, std::string>;

// Weight sum that sticks at the largest weight instead of overflowing: limits built from a bound
// plus a slack may exceed the range on inputs whose total weight is near it.
inline Weight saturating_add(Weight a, Weight b) {
  Weight r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

inline std::unexpected<std::string> error(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zarvel
