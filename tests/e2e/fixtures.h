// Series used by several end-to-end sessions.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace brelvan::testing {

// A ramp from level 0 (up to t = 12) to level 5 (from t = 20 on) with a fixed pattern of noise,
// at slightly uneven times, npoints points.
inline std::string noisy_ramp(int npoints = 40) {
  std::string s;
  for (int i = 0; i < npoints; ++i) {
    const double t = i + 0.25 * (i % 3);
    const double level = t <= 12 ? 0.0 : t >= 20 ? 5.0 : 5.0 * (t - 12) / 8;
    const double noise = 0.6 * std::sin(1.7 * i) + 0.3 * std::cos(5.1 * i);
    char line[64];
    std::snprintf(line, sizeof line, "%.2f %.4f\n", t, level + noise);
    s += line;
  }
  return s;
}

}  // namespace brelvan::testing
