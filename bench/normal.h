// Portable normal deviates for the benchmarks' simulated series: Box-Muller on the 64-bit
// Mersenne twister, whose sequence the standard fixes (the standard library's normal
// distribution differs between vendors), so a benchmark draws the same series everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

struct Normal {
  std::mt19937_64 rng;
  bool have = false;
  double spare = 0.0;
  explicit Normal(std::uint64_t seed) : rng(seed) {}
  double uniform() { return (double(rng() >> 11) + 0.5) * 0x1p-53; }
  double operator()() {
    if (have) {
      have = false;
      return spare;
    }
    const double u = uniform(), v = uniform();
    const double r = std::sqrt(-2.0 * std::log(u));
    spare = r * std::sin(6.283185307179586 * v);
    have = true;
    return r * std::cos(6.283185307179586 * v);
  }
};
