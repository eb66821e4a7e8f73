// Invariant checks that stay on in every build: a violated invariant is a bug, and the run stops
// at once with a message naming the operation and the ids involved.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace zarvel {

[[noreturn]] void check_failed(std::string_view message);

}  // namespace zarvel

#define ZARVEL_CHECK(cond, ...)                           \
  do {                                                    \
    if (!(cond)) [[unlikely]] {                           \
      ::zarvel::check_failed(::fmt::format(__VA_ARGS__)); \
    }                                                     \
  } while (false)

// Equality assertion that shows both values after the message.
#define ZARVEL_CHECK_EQ(a, b, msg)                                                           \
  do {                                                                                       \
    const auto& zarvel_check_a_ = (a);                                                       \
    const auto& zarvel_check_b_ = (b);                                                       \
    if (!(zarvel_check_a_ == zarvel_check_b_)) [[unlikely]] {                                \
      ::zarvel::check_failed(                                                                \
          ::fmt::format("{} (left: {}, right: {})", msg, zarvel_check_a_, zarvel_check_b_)); \
    }                                                                                        \
  } while (false)
