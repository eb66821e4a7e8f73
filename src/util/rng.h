// SplitMix64: the only source of randomness. Each consumer owns a generator seeded from the
// configured seed and its own salt, so a run is reproducible from the seed alone; the bit-level
// sequence is part of the contract because partitions depend on it.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "util/check.h"

namespace zarvel {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state = 0) : state_(state) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform by modulo on [lo, hi]; exactly one output per call, no rejection.
  std::int64_t random_int(std::int64_t lo, std::int64_t hi) {
    ZARVEL_CHECK(lo <= hi, "random_int: empty range [{}, {}]", lo, hi);
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    const std::uint64_t r = next();
    const std::uint64_t off = span == 0 ? r : r % span;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + off);
  }

  // Picks a position of a list of length n (n > 0).
  std::uint64_t random_index(std::uint64_t n) {
    return static_cast<std::uint64_t>(random_int(0, static_cast<std::int64_t>(n) - 1));
  }

  // Value in [0, 1).
  double next_double() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // One Box-Muller sample from two outputs: the logarithm takes the first, the angle the second.
  double standard_normal() {
    const std::uint64_t x1 = next();
    const std::uint64_t x2 = next();
    const double u1 = static_cast<double>((x1 >> 11) + 1) * 0x1.0p-53;
    const double u2 = static_cast<double>(x2 >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
  }

  // Fisher-Yates from the back of [begin, end), one output per swap.
  template <class T>
  void shuffle_range(std::span<T> seq, std::size_t begin, std::size_t end) {
    ZARVEL_CHECK(end >= begin, "shuffle_range: begin {} > end {}", begin, end);
    ZARVEL_CHECK(end <= seq.size(), "shuffle_range: end {} > len {}", end, seq.size());
    if (end - begin < 2) return;
    for (std::size_t i = end - 1; i > begin; --i) {
      const auto j = static_cast<std::size_t>(
          random_int(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(i)));
      std::swap(seq[i], seq[j]);
    }
  }

  template <class Container>
  void shuffle_range(Container& seq, std::size_t begin, std::size_t end) {
    shuffle_range(std::span(seq.data(), seq.size()), begin, end);
  }

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace zarvel
