#include "intervals/spread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace brelvan::calibration {
namespace {

// n uneven times (gaps 0.5..1.5), the ramp 0 -> 1 from 0.4 to 0.6 of the span, AR(1) noise of
// persistence time tau whose standard deviation is sd before the ramp and factor sd after it.
struct Drawn {
  std::vector<float> t, w;
  std::vector<double> x;
  Design d;
  Ramp f;
};
Drawn drawn(int n, double factor, double tau, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Drawn s;
  double t = 0.0;
  for (int k = 0; k < n; ++k) s.t.push_back(float(t += 0.5 + (double(rng() >> 11) + 0.5) * 0x1p-53));
  s.w.assign(n, 4.0f);  // sd 0.5 prescribed
  s.d = make_design(s.t.data(), s.w.data(), n, SrchI{1, n, 1, n});
  s.f = Ramp{0.4 * t, 0.0, 0.6 * t, 1.0};
  double e = 0.0;
  for (int k = 0; k < n; ++k) {
    const double a = k > 0 && tau > 0.0 ? std::exp(-(s.d.t[k] - s.d.t[k - 1]) / tau) : 0.0;
    e = a * e + std::sqrt(1.0 - a * a) * z(rng);
    const double u = s.d.t[k] <= s.f.t1 ? 0.0 : s.d.t[k] >= s.f.t2 ? 1.0
                                                 : (s.d.t[k] - s.f.t1) / (s.f.t2 - s.f.t1);
    s.x.push_back(ramp_at(s.f, s.d.t[k]) + 0.5 * (1.0 + (factor - 1.0) * u) * e);
  }
  return s;
}

TEST(SpreadChange, AWiderSideIsNamedAndOneSpreadIsNot) {
  struct Row {
    double factor, tau;
    int warned_at_least, warned_at_most;  // of 50 series
    const char* names;
  };
  const Row rows[] = {
      {1.0, 0.0, 0, 3, ""},    {1.0, 5.0, 0, 3, ""},  // one spread, white and persistent
      {2.0, 0.0, 48, 50, "x2"}, {0.5, 0.0, 48, 50, "x1"}, {1.5, 0.0, 25, 50, "x2"}};
  for (const Row& row : rows) {
    int warned = 0;
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
      const Drawn s = drawn(300, row.factor, row.tau, seed);
      const SpreadChange c = spread_change(s.d, s.x.data(), s.f, row.tau);
      ASSERT_GT(c.before, 100);
      ASSERT_GT(c.after, 100);
      const std::string w = spread_warning(c);
      if (w.empty()) continue;
      ++warned;
      EXPECT_NE(w.find(std::string("interval of ") + row.names), std::string::npos) << w;
    }
    EXPECT_GE(warned, row.warned_at_least) << row.factor << " " << row.tau;
    EXPECT_LE(warned, row.warned_at_most) << row.factor << " " << row.tau;
  }
}

TEST(SpreadChange, FewPointsOnASideAreNotTested) {
  Drawn s = drawn(300, 3.0, 0.0, 1);
  s.f.t1 = s.d.t[3];  // four points at or before t1
  const SpreadChange c = spread_change(s.d, s.x.data(), s.f, 0.0);
  EXPECT_EQ(c.before, 4);
  EXPECT_TRUE(std::isnan(c.z));
  EXPECT_TRUE(spread_warning(c).empty());
}

}  // namespace
}  // namespace brelvan::calibration
