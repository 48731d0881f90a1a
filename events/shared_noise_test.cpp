#include "events/shared_noise.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "events/lag.h"

namespace brelvan::events {
namespace {

// Standard normals by Box-Muller on the 64-bit Mersenne twister (a fixed sequence).
struct Normal {
  std::mt19937_64 gen;
  explicit Normal(std::uint64_t seed) : gen(seed) {}
  double uniform() { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53; }
  double next() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
};

// A fit holding only what the noise routines read: times, weighted residuals, unit sd.
engine::Fit residual_fit(std::vector<float> t, std::vector<float> r) {
  engine::Fit f;
  f.nreg = static_cast<int>(t.size());
  f.treg = std::move(t);
  f.r = std::move(r);
  f.sreg.assign(f.treg.size(), 1.0f);
  return f;
}

// Two AR(1) noises of persistence tau whose innovations have correlation rho, moved together at
// every time of the union of A's times 0, 1, 2, ... and B's the same plus offset (0: the same
// times), each series taking its own.
void pair_noise(int n, double offset, double tau, double rho, std::uint64_t seed,
                engine::Fit& a, engine::Fit& b) {
  Normal g(seed);
  std::vector<float> ta, ra, tb, rb;
  double za = 0.0, zb = 0.0, last = 0.0;
  struct P {
    double t;
    int who;
  };
  std::vector<P> points;
  for (int k = 0; k < n; ++k) {
    if (offset == 0.0) {
      points.push_back({double(k), 3});
    } else {
      points.push_back({double(k), 1});
      points.push_back({k + offset, 2});
    }
  }
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double e1 = g.next(), e2 = g.next();
    const double eb = rho * e1 + std::sqrt(1.0 - rho * rho) * e2;
    const double phi = k == 0 || tau <= 0.0 ? 0.0 : std::exp(-(points[k].t - last) / tau);
    const double s = std::sqrt(1.0 - phi * phi);
    za = k == 0 ? e1 : phi * za + s * e1;
    zb = k == 0 ? eb : phi * zb + s * eb;
    last = points[k].t;
    if (points[k].who & 1) ta.push_back(float(points[k].t)), ra.push_back(float(za));
    if (points[k].who & 2) tb.push_back(float(points[k].t)), rb.push_back(float(zb));
  }
  a = residual_fit(ta, ra);
  b = residual_fit(tb, rb);
}

TEST(ResidualCrossCorrelation, RecoversTheNoisesCorrelationOnSharedAndOnInterleavedTimes) {
  const struct {
    double offset, tau, rho;
  } cases[] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.5}, {0.0, 3.0, -0.7},
               {0.5, 3.0, 0.6}, {0.3, 5.0, 0.0}, {0.5, 3.0, 0.9}};
  for (const auto& c : cases) {
    engine::Fit a, b;
    pair_noise(20000, c.offset, c.tau, c.rho, 17, a, b);
    // On interleaved times the nearest neighbour is 0.3 to 0.5 away: the kernel accounts for it.
    EXPECT_NEAR(residual_cross_correlation(a, c.tau, b, c.tau), c.rho, 0.05)
        << c.offset << ' ' << c.tau << ' ' << c.rho;
  }
  // Identical residuals: 1; opposite: -1; white noise on different times: nothing to pair.
  engine::Fit a, b;
  pair_noise(200, 0.0, 2.0, 0.3, 5, a, b);
  EXPECT_DOUBLE_EQ(residual_cross_correlation(a, 2.0, a, 2.0), 1.0);
  engine::Fit minus = a;
  for (float& r : minus.r) r = -r;
  EXPECT_DOUBLE_EQ(residual_cross_correlation(a, 2.0, minus, 2.0), -1.0);
  pair_noise(200, 0.5, 0.0, 0.9, 5, a, b);
  EXPECT_EQ(residual_cross_correlation(a, 0.0, b, 0.0), 0.0);
}

// A ramp from 2 to 6 between t = 10 and 16 on uneven times, with AR(1)-like noise.
engine::Series noisy_ramp(int n, float shift, std::uint64_t seed) {
  Normal g(seed);
  std::vector<float> t, x;
  double time = 0.0, z = 0.0;
  for (int k = 0; k < n; ++k) {
    time += 0.6 + 0.8 * g.uniform();
    z = 0.6 * z + 0.8 * g.next();
    const double level = std::clamp((time - 10.0 - shift) / 6.0, 0.0, 1.0);
    t.push_back(float(time));
    x.push_back(float(2.0 + 4.0 * level + 0.8 * z));
  }
  return engine::series_from_arrays(t, x);
}

double posterior_mean_t1(const engine::Fit& f, const engine::RampPosterior& p) {
  double m = 0.0;
  for (int i = f.srch_i.i1l; i <= f.srch_i.i1r; ++i)
    m += static_cast<double>(f.treg[i - 1]) * p.summary.t1_mass[i - f.srch_i.i1l];
  return m;
}

TEST(PosteriorMeanInfluence, IsTheGradientOfThePosteriorMeanInTheData) {
  const engine::Series s = noisy_ramp(30, 0.0f, 3);
  for (const double tau : {0.0, 1.5}) {
    engine::Fit f = engine::fit(s, {});
    const engine::RampPosterior p = fixed_tau_posterior(f, tau);
    const Influence h = posterior_mean_influence(f, p, tau);
    ASSERT_EQ(h.t1.size(), static_cast<std::size_t>(f.nreg));
    const double base = posterior_mean_t1(f, p);
    for (const int k : {2, 9, 12, 15, 25}) {
      // A central difference in x_k; y = x / s, so dE/dx_k = h_k / s_k.
      const float d = 1e-2f;
      engine::Fit up = f, down = f;
      up.xreg[k] += d;
      down.xreg[k] -= d;
      const double slope = (posterior_mean_t1(up, fixed_tau_posterior(up, tau)) -
                            posterior_mean_t1(down, fixed_tau_posterior(down, tau))) /
                           (double(up.xreg[k]) - double(down.xreg[k]));
      EXPECT_NEAR(h.t1[k] / f.sreg[k], slope, 2e-3 * (1.0 + std::fabs(slope)))
          << "tau " << tau << " k " << k << " mean " << base;
      EXPECT_DOUBLE_EQ(h.midpoint[k], 0.5 * (h.t1[k] + h.t2[k]));
    }
  }
}

TEST(CancelledShares, AreRhoForTwoEqualFitsAndVanishForFitsFarApart) {
  const engine::Series s = noisy_ramp(40, 0.0f, 8);
  const engine::Fit f = engine::fit(s, {});
  const brelvan::RampNoise noise = lag_noise(f);
  ASSERT_GT(noise.tau, 0.0);
  const Influence h = posterior_mean_influence(f, fixed_tau_posterior(f, noise.tau), noise.tau);
  for (const double rho : {1.0, 0.5, 0.0, -0.4}) {
    const LagShares same = cancelled_shares(f, h, noise, f, h, noise, rho);
    EXPECT_NEAR(same.t1, rho, 1e-12);
    EXPECT_NEAR(same.t2, rho, 1e-12);
    EXPECT_NEAR(same.midpoint, rho, 1e-12);
  }
  // The same fit a thousand persistence times later: nothing of the noise reaches both.
  engine::Fit later = f;
  for (float& t : later.treg) t += 1000.0f * static_cast<float>(noise.tau);
  const LagShares apart = cancelled_shares(f, h, noise, later, h, noise, 1.0);
  EXPECT_NEAR(apart.t1, 0.0, 1e-12);
  // Noise that is not a spread leaves the lags as independent fits give them.
  brelvan::RampNoise none = noise;
  none.sigma = NAN;
  EXPECT_EQ(cancelled_shares(f, h, none, f, h, noise, 1.0).midpoint, 0.0);
}

}  // namespace
}  // namespace brelvan::events
