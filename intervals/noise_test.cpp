// The noise estimate with the design's kept scan factors against the one that forms them point
// by point: the same bits, whatever the persistence and the spacing.
#include "intervals/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace brelvan::calibration {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(NoiseEstimate, IsTheSameToTheBitWithTheScanFactorsKept) {
  // White noise (the search ends at the scan's first coefficient), persistent noise (inside),
  // very persistent noise (in the scan's last bracket); one gap far below the mean spacing.
  for (const double tau : {0.0, 3.0, 40.0}) {
    SCOPED_TRACE(testing::Message() << "tau " << tau);
    constexpr int kN = 400;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> gap(0.5, 1.5);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<float> t(kN), w(kN);
    std::vector<double> x(kN);
    double tk = 0.0, e = 0.0;
    for (int k = 0; k < kN; ++k) {
      tk += k == 60 ? 1e-3 : gap(rng);
      t[k] = float(tk);
      w[k] = k % 3 == 0 ? 4.0f : 1.0f;
      const double a = tau > 0.0 && k > 0 ? std::exp(-(double(t[k]) - t[k - 1]) / tau) : 0.0;
      e = a * e + std::sqrt(1.0 - a * a) * z(rng);
      x[k] = (k < kN / 2 ? 0.0 : 1.0) + e / std::sqrt(double(w[k]));
    }
    Design d = make_design(t.data(), w.data(), kN, SrchI{100, 150, 250, 300});
    d.restricted = true;
    const Ramp f{t[120], 0.0, t[270], 1.0};
    for (const bool brent : {true, false}) {
      d.brent = brent;
      d.scan = nullptr;
      std::vector<double> a = x, b = x;
      const Noise plain = fitted_noise(d, a.data(), 0.4, f);
      d.scan = scan_factors(d);
      ASSERT_NE(d.scan, nullptr);
      const Noise kept = fitted_noise(d, b.data(), 0.4, f);
      EXPECT_TRUE(same_bits(kept.sigma, plain.sigma)) << kept.sigma << " " << plain.sigma;
      EXPECT_TRUE(same_bits(kept.tau, plain.tau)) << kept.tau << " " << plain.tau;
      EXPECT_TRUE(same_bits(kept.lrv, plain.lrv)) << kept.lrv << " " << plain.lrv;
      if (tau > 0.0) {
        EXPECT_GT(plain.tau, 1.0);
      }
    }
  }
}

}  // namespace
}  // namespace brelvan::calibration
