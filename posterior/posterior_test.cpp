#include "posterior/posterior.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "posterior/marginal.h"
#include "posterior/student.h"

namespace brelvan::posterior {
namespace {

constexpr double kPi = 3.141592653589793;

struct Series {
  std::vector<float> t, x, w;
};

// n uneven times (gaps 0.5..1.5), a ramp from level 0 at time ta to `rise` at tb, AR(1) noise of
// persistence tau (0 white) with standard deviations sd * (0.7..1.3), weights sd_k^-2.
Series draw(int n, double ta, double tb, double rise, double sd, double tau, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&]() { return (double(rng() >> 11) + 0.5) * 0x1p-53; };
  Series s;
  double t = 0.0, e = 0.0;
  for (int k = 0; k < n; ++k) {
    t += 0.5 + uniform();
    const double sk = sd * (0.7 + 0.6 * uniform());
    const double z = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform());
    const double phi = k > 0 && tau > 0.0 ? std::exp(-(t - s.t.back()) / tau) : 0.0;
    e = phi * e + std::sqrt(1.0 - phi * phi) * z;
    const double ramp = t <= ta ? 0.0 : t >= tb ? rise : rise * (t - ta) / (tb - ta);
    s.t.push_back(float(t));
    s.x.push_back(float(ramp + sk * e));
    s.w.push_back(float(1.0 / (sk * sk)));
  }
  return s;
}

// The brute force: the dense covariance s_k s_m exp(-|t_k - t_m| / tau), its Cholesky factor, the
// generalised least squares of the two ramp columns, and the integral over sigma (prior
// 1 / sigma) by the trapezoid rule in log sigma.
struct Dense {
  double log_evidence, x1, x2, s1, s2;
};

Dense brute_force(const Series& s, int i, int j, double tau) {
  const int n = int(s.t.size());
  std::vector<double> C(n * n, 0.0), A(n * n);
  for (int k = 0; k < n; ++k)
    for (int m = 0; m < n; ++m) {
      const double dt = std::fabs(double(s.t[k]) - s.t[m]);
      const double rho = tau > 0.0 ? std::exp(-dt / tau) : (k == m ? 1.0 : 0.0);
      A[k * n + m] = rho / std::sqrt(double(s.w[k]) * s.w[m]);
    }
  for (int k = 0; k < n; ++k)
    for (int m = 0; m <= k; ++m) {
      double v = A[k * n + m];
      for (int q = 0; q < m; ++q) v -= C[k * n + q] * C[m * n + q];
      C[k * n + m] = k == m ? std::sqrt(v) : v / C[m * n + m];
    }
  const double t1 = s.t[i - 1], t2 = s.t[j - 1];
  std::vector<double> cols[3];
  for (auto& c : cols) c.resize(n);
  for (int k = 0; k < n; ++k) {
    const double tk = s.t[k];
    const double a = tk <= t1 ? 1.0 : tk >= t2 ? 0.0 : (t2 - tk) / (t2 - t1);
    cols[0][k] = a, cols[1][k] = 1.0 - a, cols[2][k] = s.x[k];
  }
  double log_det = 0.0;
  for (int k = 0; k < n; ++k) log_det += 2.0 * std::log(C[k * n + k]);
  for (auto& c : cols)  // forward substitution: C^-1 c
    for (int k = 0; k < n; ++k) {
      double v = c[k];
      for (int q = 0; q < k; ++q) v -= C[k * n + q] * c[q];
      c[k] = v / C[k * n + k];
    }
  const auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
    double v = 0.0;
    for (int k = 0; k < n; ++k) v += a[k] * b[k];
    return v;
  };
  const double h11 = dot(cols[0], cols[0]), h12 = dot(cols[0], cols[1]), h22 = dot(cols[1], cols[1]);
  const double g1 = dot(cols[0], cols[2]), g2 = dot(cols[1], cols[2]), yy = dot(cols[2], cols[2]);
  const double det = h11 * h22 - h12 * h12;
  const double b1 = (h22 * g1 - h12 * g2) / det, b2 = (h11 * g2 - h12 * g1) / det;
  const double rss = yy - (b1 * g1 + b2 * g2);
  const int m = n - 2;
  // The integral of sigma^-m exp(-rss / (2 sigma^2)) d(log sigma), about its peak.
  const double peak = 0.5 * std::log(rss / m), h = 0.002;
  double top = -1e300;
  std::vector<double> logs;
  for (double u = peak - 12.0; u <= peak + 12.0; u += h) {
    logs.push_back(-m * u - 0.5 * rss * std::exp(-2.0 * u));
    top = std::max(top, logs.back());
  }
  double sum = 0.0;
  for (double l : logs) sum += std::exp(l - top);
  const double log_sigma_integral = top + std::log(sum * h);
  Dense d;
  d.log_evidence = -0.5 * n * std::log(2.0 * kPi) - 0.5 * log_det + std::log(2.0 * kPi) -
                   0.5 * std::log(det) + log_sigma_integral;
  d.x1 = b1, d.x2 = b2;
  d.s1 = std::sqrt(rss / m * h22 / det);
  d.s2 = std::sqrt(rss / m * h11 / det);
  return d;
}

Whitened whitened(const Series& s, const SrchI& r, double tau) {
  const int n = int(s.t.size());
  std::vector<double> t(s.t.begin(), s.t.end()), x(s.x.begin(), s.x.end()), w(s.w.begin(), s.w.end());
  Whitened out;
  whiten(t.data(), x.data(), w.data(), n, r, tau, out);
  return out;
}

TEST(MarginalLikelihood, AgreesWithTheDenseIntegralForEveryPairOfSmallSeries) {
  double worst = 0.0;
  for (int n : {6, 9}) {
    const Series s = draw(n, 0.35 * n, 0.7 * n, 1.0, 0.4, 1.5, 11 + n);
    const SrchI r{1, n, 1, n};
    for (double tau : {0.0, 0.8, 3.0}) {
      const Whitened wh = whitened(s, r, tau);
      for (int i = 1; i < n; ++i)
        for (int j = i + 1; j <= n; ++j) {
          PairFit f;
          ASSERT_TRUE(fit_pair(wh, i, j, f)) << i << " " << j;
          const Dense d = brute_force(s, i, j, tau);
          EXPECT_NEAR(f.log_evidence, d.log_evidence, 1e-9) << n << " " << tau << " " << i << " " << j;
          EXPECT_NEAR(f.x1, d.x1, 1e-9 * (1.0 + std::fabs(d.x1)));
          EXPECT_NEAR(f.x2, d.x2, 1e-9 * (1.0 + std::fabs(d.x2)));
          EXPECT_NEAR(f.s1 / d.s1, 1.0, 1e-9);
          EXPECT_NEAR(f.s2 / d.s2, 1.0, 1e-9);
          worst = std::max(worst, std::fabs(f.log_evidence - d.log_evidence));
        }
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("max_log_difference", text);
}

// On a long series the running sums of a short ramp in the middle of the rectangle are small
// differences of large sums; the pairs must still agree with a direct whitening of their columns.
TEST(MarginalLikelihood, KeepsItsPrecisionForShortRampsOfLongSeries) {
  const int n = 4000;
  const Series s = draw(n, 1500.0, 1510.0, 1.0, 0.2, 2.0, 5);
  const SrchI r{100, 2000, 1000, 3900};
  const double tau = 2.0;
  const Whitened wh = whitened(s, r, tau);
  std::vector<double> t(s.t.begin(), s.t.end());
  double c = 0.0, sw = 0.0;
  for (int k = 0; k < n; ++k) c += double(s.w[k]) * s.x[k], sw += s.w[k];
  c /= sw;
  const int pairs[][2] = {{1500, 1501}, {1500, 1503}, {1999, 2000}, {1000, 1010}, {100, 3900}, {1200, 3000}};
  for (const auto& p : pairs) {
    const int i = p[0], j = p[1];
    double h11 = 0, h12 = 0, h22 = 0, g1 = 0, g2 = 0, yy = 0, pa = 0, pb = 0, py = 0;
    for (int k = 0; k < n; ++k) {
      const double a = t[k] <= t[i - 1] ? 1.0 : t[k] >= t[j - 1] ? 0.0 : (t[j - 1] - t[k]) / (t[j - 1] - t[i - 1]);
      const double h = std::sqrt(double(s.w[k]));
      const double ca = a * h, cb = (1.0 - a) * h, y = (s.x[k] - c) * h;
      double ea = ca, eb = cb, ey = y;
      if (k > 0) {
        const double phi = std::exp(-(t[k] - t[k - 1]) / tau), rr = std::sqrt(1.0 - phi * phi);
        ea = (ca - phi * pa) / rr, eb = (cb - phi * pb) / rr, ey = (y - phi * py) / rr;
      }
      h11 += ea * ea, h12 += ea * eb, h22 += eb * eb, g1 += ea * ey, g2 += eb * ey, yy += ey * ey;
      pa = ca, pb = cb, py = y;
    }
    const double det = h11 * h22 - h12 * h12;
    const double rss = yy - ((h22 * g1 - h12 * g2) * g1 + (h11 * g2 - h12 * g1) * g2) / det;
    PairFit f;
    ASSERT_TRUE(fit_pair(wh, i, j, f));
    // Pair-dependent part only: the constant is common to all pairs.
    const double direct = -0.5 * std::log(det) - 0.5 * (n - 2) * std::log(rss);
    const double kernel = f.log_evidence - wh.constant;
    EXPECT_NEAR(kernel, direct, 1e-9 * std::fabs(direct)) << i << " " << j;
  }
}

// The probability of the pairs within one spacing of (ta, tb).
double mass_near(const Series& s, const std::vector<PairWeight>& grid, double ta, double tb) {
  double m = 0.0;
  for (const PairWeight& p : grid)
    if (std::fabs(s.t[p.i - 1] - ta) <= 1.5 && std::fabs(s.t[p.j - 1] - tb) <= 1.5)
      m += std::exp(p.log_probability);
  return m;
}

TEST(Posterior, ConcentratesOnTheTruePairOfASharpRamp) {
  const int n = 120;
  const Series s = draw(n, 40.0, 75.0, 2.0, 0.05, 0.0, 3);
  const SrchI r{5, 60, 50, 115};
  for (bool integrate : {false, true}) {
    TauChoice tau;
    tau.integrate = integrate;
    tau.with_white = true;
    std::vector<PairWeight> grid;
    const Posterior p = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, r, tau, &grid);
    ASSERT_TRUE(p.valid);
    EXPECT_GT(mass_near(s, grid, 40.0, 75.0), 0.95);
    EXPECT_NEAR(p.t1.median, 40.0, 1.5);
    EXPECT_NEAR(p.t2.median, 75.0, 1.5);
    EXPECT_NEAR(p.duration.median, 35.0, 2.0);
    EXPECT_NEAR(p.midpoint.median, 57.5, 1.5);
    EXPECT_LE(p.t1.lo95, p.t1.lo90);
    EXPECT_LE(p.t1.lo90, p.t1.median);
    EXPECT_LE(p.t1.hi90, p.t1.hi95);
    EXPECT_NEAR(p.x1.median, 0.0, 0.03);
    EXPECT_NEAR(p.x2.median, 2.0, 0.03);
    EXPECT_LT(p.x1.lo95, p.x1.lo90);
    EXPECT_LT(p.x1.lo90, p.x1.median);
    EXPECT_LT(p.x1.median, p.x1.hi90);
    EXPECT_LT(p.x1.hi90, p.x1.hi95);
    EXPECT_LT(p.edge_mass, 1e-6);
    double sum1 = 0.0, sum2 = 0.0, sumt = 0.0;
    for (double v : p.t1_mass) sum1 += v;
    for (double v : p.t2_mass) sum2 += v;
    for (double v : p.tau_mass) sumt += v;
    EXPECT_NEAR(sum1, 1.0, 1e-12);
    EXPECT_NEAR(sum2, 1.0, 1e-12);
    EXPECT_NEAR(sumt, 1.0, 1e-12);
    if (integrate) {
      EXPECT_GT(p.tau_mass[0] + p.tau_mass[1] + p.tau_mass[2], 0.5);  // white
    }
  }
}

TEST(Posterior, SpreadsASharpRampBetweenTwoDataTimesOverItsCellsSoTheLimitsHoldTheTruth) {
  // Uneven times, a step of 1 from 0.3 to 0.7 of the gap (t_40, t_41), small noise: the
  // posterior sits on the pair (40, 41), and its limits, read from that pair's cell, lie
  // strictly between data times and hold the true change points (the grid's own values,
  // t_40 and t_41, held neither t1 nor t2 of such a ramp).
  const int n = 80;
  std::vector<float> t, x, w(n, 1.0f);
  for (int k = 1; k <= n; ++k) t.push_back(float(k + 0.2 * std::sin(double(k))));
  const double gap0 = t[39], gap1 = t[40];
  const double ta = gap0 + 0.3 * (gap1 - gap0), tb = gap0 + 0.7 * (gap1 - gap0);
  for (int k = 0; k < n; ++k) {
    const double ramp = t[k] <= ta ? 0.0 : t[k] >= tb ? 1.0 : (t[k] - ta) / (tb - ta);
    x.push_back(float(ramp + 0.02 * (((k * 37) % 11) - 5) / 5.0));
  }
  const Posterior p = ramp_posterior(t.data(), x.data(), w.data(), n, SrchI{5, 60, 20, 75}, TauChoice{});
  ASSERT_TRUE(p.valid);
  const auto strictly_between_data_times = [&](double v) {
    for (int k = 0; k + 1 < n; ++k)
      if (v >= t[k] && v <= t[k + 1]) return v > t[k] && v < t[k + 1];
    return false;
  };
  struct Case {
    const char* name;
    Quantiles q;
    double truth;
  };
  for (const Case& c : {Case{"t1", p.t1, ta}, Case{"t2", p.t2, tb}}) {
    SCOPED_TRACE(c.name);
    for (double v : {c.q.lo95, c.q.lo90, c.q.median, c.q.hi90, c.q.hi95})
      EXPECT_TRUE(strictly_between_data_times(v)) << v;
    EXPECT_LE(c.q.lo95, c.truth);
    EXPECT_GE(c.q.hi95, c.truth);
  }
  for (const Case& c : {Case{"duration", p.duration, tb - ta}, Case{"midpoint", p.midpoint, 0.5 * (ta + tb)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.q.lo95, c.truth);
    EXPECT_GE(c.q.hi95, c.truth);
  }
  EXPECT_GE(p.duration.lo95, 0.0);  // joint cells keep t1 before t2
}

TEST(SpreadQuantiles, OfAFlatLawMoveLinearlyWithTheProbability) {
  // Masses in proportion to the cells' widths: the law is uniform over the range, so the
  // quantile p lies at p of the span, wherever the cells' edges fall.
  const double times[] = {0.0, 1.0, 3.0, 4.0, 7.0};
  const std::vector<TimeCell> cells = time_cells(times, 5);
  std::vector<double> mass;
  for (const TimeCell& c : cells) mass.push_back(2.0 * (c.right - c.left));  // total 14
  const Quantiles q = cell_quantiles(cells, mass);
  const double got[5] = {q.median, q.lo90, q.hi90, q.lo95, q.hi95};
  const double p[5] = {0.5, 0.05, 0.95, 0.025, 0.975};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], 7.0 * p[k], 1e-12) << p[k];
  // A range of one time is the time itself.
  const double one = 5.0;
  const Quantiles point = cell_quantiles(time_cells(&one, 1), {0.3});
  EXPECT_EQ(point.lo95, 5.0);
  EXPECT_EQ(point.hi95, 5.0);

  // The same for the duration and the midpoint: t1 flat on [0, 2] and t2 on [3, 5], cut into
  // four joint cells, give the laws of one pair: the duration triangular on [1, 5], the
  // midpoint on [1.5, 3.5], each quantile in closed form.
  UniformSums duration, midpoint;
  for (const double a : {0.0, 1.0})
    for (const double c : {3.0, 4.0}) {
      duration.u0.push_back(-(a + 1.0)), duration.u1.push_back(-a);
      duration.v0.push_back(c), duration.v1.push_back(c + 1.0), duration.mass.push_back(0.25);
      midpoint.u0.push_back(0.5 * a), midpoint.u1.push_back(0.5 * (a + 1.0));
      midpoint.v0.push_back(0.5 * c), midpoint.v1.push_back(0.5 * (c + 1.0));
      midpoint.mass.push_back(0.25);
    }
  const auto triangle = [](double lo, double hi, double pr) {
    const double half = 0.5 * (hi - lo);
    return pr <= 0.5 ? lo + half * std::sqrt(2.0 * pr) : hi - half * std::sqrt(2.0 * (1.0 - pr));
  };
  const Quantiles d = duration.quantiles(), m = midpoint.quantiles();
  const double dq[5] = {d.median, d.lo90, d.hi90, d.lo95, d.hi95};
  const double mq[5] = {m.median, m.lo90, m.hi90, m.lo95, m.hi95};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(dq[k], triangle(1.0, 5.0, p[k]), 1e-12) << p[k];
    EXPECT_NEAR(mq[k], triangle(1.5, 3.5, p[k]), 1e-12) << p[k];
  }
}

TEST(SpreadQuantiles, SolveTheDistributionFunctionOfUnevenCellsAndEveryKind) {
  // Parts of unequal widths, masses and overlaps; the quantiles against the distribution
  // function integrated numerically (midpoint rule over U), for the three kinds.
  struct Case {
    const char* name;
    UniformSums law;
  };
  std::vector<Case> cases(3);
  cases[0].name = "trapezoids";
  cases[0].law.u0 = {-3.0, -2.5, -1.0, -0.2}, cases[0].law.u1 = {-2.5, -1.0, -0.2, 0.0};
  cases[0].law.v0 = {0.5, 0.7, 2.0, 2.1}, cases[0].law.v1 = {0.7, 2.0, 2.1, 4.0};
  cases[0].law.mass = {0.1, 0.5, 0.15, 0.25};
  cases[1].name = "uniforms (one time for t1)";
  cases[1].law.kind = UniformSums::uniform;
  cases[1].law.u0 = cases[1].law.u1 = {-1.0, -1.0, -1.0};
  cases[1].law.v0 = {2.0, 2.5, 4.0}, cases[1].law.v1 = {2.5, 4.0, 4.5};
  cases[1].law.mass = {0.2, 0.7, 0.1};
  cases[2].name = "one value";
  cases[2].law.kind = UniformSums::point;
  cases[2].law.u0 = cases[2].law.u1 = {-1.0};
  cases[2].law.v0 = cases[2].law.v1 = {3.0};
  cases[2].law.mass = {1.0};
  const double p[5] = {0.5, 0.05, 0.95, 0.025, 0.975};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UniformSums& L = c.law;
    const auto cdf = [&](double x) {
      double F = 0.0;
      for (std::size_t k = 0; k < L.mass.size(); ++k) {
        const double wu = L.u1[k] - L.u0[k], wv = L.v1[k] - L.v0[k];
        const int steps = wu > 0.0 ? 20000 : 1;
        double part = 0.0;
        for (int s = 0; s < steps; ++s) {
          const double u = L.u0[k] + (s + 0.5) * wu / steps;
          part += wv > 0.0 ? std::clamp((x - u - L.v0[k]) / wv, 0.0, 1.0) : (x >= u + L.v0[k]);
        }
        F += L.mass[k] * part / steps;
      }
      return F;
    };
    const Quantiles q = L.quantiles();
    const double got[5] = {q.median, q.lo90, q.hi90, q.lo95, q.hi95};
    for (int k = 0; k < 5; ++k) {
      if (L.kind == UniformSums::point) {
        EXPECT_EQ(got[k], 2.0);
        continue;
      }
      EXPECT_NEAR(cdf(got[k]), p[k], 1e-8) << p[k];
      double F, f, s;
      L.at(got[k], F, f, s);
      EXPECT_NEAR(F, p[k], 1e-12) << p[k];
    }
  }
}

TEST(Posterior, SpreadsOverTheRectangleOfAFlatSeriesWithEdgeMassNearThePriorShare) {
  const int n = 200;
  double posterior = 0.0, prior = 0.0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const Series s = draw(n, 0.0, 1.0, 0.0, 1.0, 0.0, seed);
    const Posterior p =
        ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, SrchI{20, 100, 101, 180}, TauChoice{});
    ASSERT_TRUE(p.valid);
    EXPECT_GT(p.t1.hi90 - p.t1.lo90, 30.0);
    EXPECT_GT(p.t2.hi90 - p.t2.lo90, 30.0);
    posterior += p.edge_mass / 8.0;
    prior += p.prior_edge_mass / 8.0;
  }
  EXPECT_GT(posterior, 0.5 * prior);
  EXPECT_LT(posterior, 2.0 * prior);
}

// With one pair in the rectangle the levels' law is a single Student t, with nu = 2 and 4 in
// closed form and nu = 48 by bisection on the closed-form distribution.
TEST(Posterior, LevelQuantilesOfASinglePairAreThoseOfItsStudentLaw) {
  const double limits[5] = {0.5, 0.05, 0.95, 0.025, 0.975};
  for (int n : {4, 6, 50}) {
    const Series s = draw(n, 0.3 * n, 0.7 * n, 1.0, 0.3, 0.0, 40 + n);
    const int i = n / 3, j = n - n / 3;
    const SrchI r{i, i, j, j};
    TauChoice tau;
    tau.fixed = 1.2;
    const Posterior p = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, r, tau);
    ASSERT_TRUE(p.valid);
    const Dense d = brute_force(s, i, j, 1.2);
    const double got1[5] = {p.x1.median, p.x1.lo90, p.x1.hi90, p.x1.lo95, p.x1.hi95};
    const double got2[5] = {p.x2.median, p.x2.lo90, p.x2.hi90, p.x2.lo95, p.x2.hi95};
    for (int k = 0; k < 5; ++k) {
      const double q = limits[k];
      double z;
      if (n == 4) {
        z = (2.0 * q - 1.0) / std::sqrt(2.0 * q * (1.0 - q));
      } else if (n == 6) {
        const double a = 4.0 * q * (1.0 - q), h = std::cos(std::acos(std::sqrt(a)) / 3.0) / std::sqrt(a);
        z = (q < 0.5 ? -2.0 : 2.0) * std::sqrt(h - 1.0);
        if (q == 0.5) z = 0.0;
      } else {
        double lo = -10.0, hi = 10.0;
        for (int it = 0; it < 200; ++it) {
          const double mid = 0.5 * (lo + hi);
          (student_cdf_closed_form(n - 2, mid) < q ? lo : hi) = mid;
        }
        z = 0.5 * (lo + hi);
      }
      const double want1 = d.x1 + d.s1 * z, want2 = d.x2 + d.s2 * z;
      EXPECT_NEAR(got1[k], want1, 1e-9 * std::max(1.0, std::fabs(want1))) << n << " " << q;
      EXPECT_NEAR(got2[k], want2, 1e-9 * std::max(1.0, std::fabs(want2))) << n << " " << q;
    }
  }
}

// Two pairs of a short series: their mixture, weighted by the brute-force evidence times the
// prior's cell widths, solved here by bisection on the closed-form distribution functions.
TEST(Posterior, LevelQuantilesOfATwoPairMixtureSolveItsDistributionFunction) {
  const int n = 9;
  const Series s = draw(n, 3.0, 6.0, 1.0, 0.5, 0.0, 77);
  const SrchI r{3, 3, 6, 7};  // pairs (3, 6) and (3, 7); t2's range has two half cells
  const Posterior p = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, r, TauChoice{});
  ASSERT_TRUE(p.valid);
  const Dense a = brute_force(s, 3, 6, 0.0), b = brute_force(s, 3, 7, 0.0);
  const double wa = 1.0 / (1.0 + std::exp(b.log_evidence - a.log_evidence));  // equal cells
  EXPECT_NEAR(p.t2_mass[0], wa, 1e-9);
  const auto F = [&](double v) {
    return wa * student_cdf_closed_form(n - 2, (v - a.x2) / a.s2) +
           (1.0 - wa) * student_cdf_closed_form(n - 2, (v - b.x2) / b.s2);
  };
  const double limits[5] = {0.5, 0.05, 0.95, 0.025, 0.975};
  const double got[5] = {p.x2.median, p.x2.lo90, p.x2.hi90, p.x2.lo95, p.x2.hi95};
  for (int k = 0; k < 5; ++k) {
    double lo = -100.0, hi = 100.0;
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      (F(mid) < limits[k] ? lo : hi) = mid;
    }
    EXPECT_NEAR(got[k], 0.5 * (lo + hi), 1e-9 * std::max(1.0, std::fabs(lo))) << limits[k];
  }
}

// A mixture of many pairs and taus (the whole rectangle of a short series): the levels'
// quantiles of both ways of finding them, the components kept in memory and recomputed pass by
// pass (a cap of 0), solve the whole mixture's distribution function, built here from fit_pair
// and the closed form, and agree with each other within the tolerance.
TEST(Posterior, LevelQuantilesOfAManyPairMixtureAgreeStoredAndRecomputed) {
  const int n = 40;  // 38 degrees of freedom: the law's table, the closed form here
  const Series s = draw(n, 14.0, 25.0, 1.0, 0.6, 2.0, 123);
  const SrchI r{1, n, 1, n};
  const double limits[5] = {0.5, 0.05, 0.95, 0.025, 0.975};
  for (bool integrate : {false, true}) {
    TauChoice tau;
    tau.integrate = integrate;
    tau.count = 4;
    tau.fixed = 1.5;
    std::vector<PairWeight> grid;
    LevelOptions recompute;
    recompute.store_cap = 0;
    const Posterior a = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, r, tau, &grid);
    const Posterior b = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, r, tau, nullptr, recompute);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(std::memcmp(&a.t1, &b.t1, sizeof a.t1), 0);
    // The components: each pair's probability split over tau by its evidence (equal priors).
    std::vector<Whitened> white;
    for (double value : a.taus) white.push_back(whitened(s, r, value));
    std::vector<double> w, x1, s1, x2, s2;
    for (const PairWeight& p : grid) {
      std::vector<PairFit> fits(white.size());
      double top = -1e300, sum = 0.0;
      for (std::size_t g = 0; g < white.size(); ++g) {
        ASSERT_TRUE(fit_pair(white[g], p.i, p.j, fits[g]));
        top = std::max(top, fits[g].log_evidence);
      }
      for (const PairFit& f : fits) sum += std::exp(f.log_evidence - top);
      for (const PairFit& f : fits) {
        w.push_back(std::exp(p.log_probability + f.log_evidence - top) / sum);
        x1.push_back(f.x1), s1.push_back(f.s1), x2.push_back(f.x2), s2.push_back(f.s2);
      }
    }
    for (int level = 0; level < 2; ++level) {
      const std::vector<double>& m = level ? x2 : x1;
      const std::vector<double>& sc = level ? s2 : s1;
      const Quantiles& qa = level ? a.x2 : a.x1;
      const Quantiles& qb = level ? b.x2 : b.x1;
      const double got_a[5] = {qa.median, qa.lo90, qa.hi90, qa.lo95, qa.hi95};
      const double got_b[5] = {qb.median, qb.lo90, qb.hi90, qb.lo95, qb.hi95};
      double scale = 0.0;
      for (std::size_t k = 0; k < w.size(); ++k) scale += w[k] * sc[k];
      for (int q = 0; q < 5; ++q) {
        double lo = -100.0, hi = 100.0;
        for (int it = 0; it < 200; ++it) {
          const double mid = 0.5 * (lo + hi);
          double F = 0.0;
          for (std::size_t k = 0; k < w.size(); ++k)
            F += w[k] * student_cdf_closed_form(n - 2, (mid - m[k]) / sc[k]);
          (F < limits[q] ? lo : hi) = mid;
        }
        const double want = 0.5 * (lo + hi), d = kLevelTolerance * std::max(std::fabs(want), scale);
        // Within the stated tolerance of the whole mixture's quantile (half of d on either side,
        // the other half room for the mass left out, at most 1e-12 in probability).
        EXPECT_NEAR(got_a[q], want, d) << integrate << level << q;
        EXPECT_NEAR(got_b[q], want, d) << integrate << level << q;
        EXPECT_LE(std::fabs(got_a[q] - got_b[q]), d) << integrate << level << q;
      }
    }
  }
}

TEST(Posterior, PriorCellsAreHalfWayToTheNeighboursClippedToEachRange) {
  // The prior's share of pairs near an edge, against cells worked out by hand on the integer
  // times 1..14 (mean spacing 1): t1 in 2..7 has cells 0.5, 1, 1, 1, 1, 0.5 (width 5), t2 in
  // 8..13 the same; within one spacing of an end are all but t1 = 4, 5 and t2 = 10, 11.
  std::vector<float> t, x, w;
  for (int k = 1; k <= 14; ++k) t.push_back(float(k)), x.push_back(float((k * 7) % 5)), w.push_back(1.0f);
  const Posterior p = ramp_posterior(t.data(), x.data(), w.data(), 14, SrchI{2, 7, 8, 13}, TauChoice{});
  ASSERT_TRUE(p.valid);
  EXPECT_NEAR(p.prior_edge_mass, 1.0 - (2.0 * 2.0) / (5.0 * 5.0), 1e-15);
}

TEST(Posterior, GivesTheSameBitsOnRepeatedCalls) {
  const int n = 150;
  const Series s = draw(n, 50.0, 90.0, 1.0, 0.5, 3.0, 9);
  TauChoice tau;
  tau.integrate = true;
  std::vector<PairWeight> g1, g2;
  const Posterior a = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, SrchI{10, 80, 40, 140}, tau, &g1);
  const Posterior b = ramp_posterior(s.t.data(), s.x.data(), s.w.data(), n, SrchI{10, 80, 40, 140}, tau, &g2);
  ASSERT_TRUE(a.valid);
  const Quantiles qa[6] = {a.t1, a.t2, a.duration, a.midpoint, a.x1, a.x2};
  const Quantiles qb[6] = {b.t1, b.t2, b.duration, b.midpoint, b.x1, b.x2};
  EXPECT_EQ(std::memcmp(qa, qb, sizeof qa), 0);
  EXPECT_EQ(std::memcmp(&a.log_evidence, &b.log_evidence, sizeof(double)), 0);
  EXPECT_EQ(a.tau_mass, b.tau_mass);
  ASSERT_EQ(g1.size(), g2.size());
  EXPECT_EQ(std::memcmp(g1.data(), g2.data(), g1.size() * sizeof(PairWeight)), 0);
}

TEST(Posterior, GivesNoWeightWhenEveryPairFitsExactly) {
  std::vector<float> t = {0, 1, 2.5, 3, 4.5, 6}, x(6, 3.25f), w(6, 2.0f);
  std::vector<PairWeight> grid;
  const Posterior p = ramp_posterior(t.data(), x.data(), w.data(), 6, SrchI{1, 3, 3, 6}, TauChoice{}, &grid);
  EXPECT_FALSE(p.valid);
  EXPECT_TRUE(std::isnan(p.x1.median));
  EXPECT_TRUE(std::isnan(p.t1.median));
  EXPECT_EQ(p.degenerate, (long long)grid.size());
}

TEST(Posterior, InputFaultsAreNamed) {
  std::vector<float> t = {0, 1, 2, 3}, x = {0, 0, 1, 1}, w = {1, 1, 1, 1};
  TauChoice ok;
  EXPECT_EQ(posterior_input_fault(t.data(), x.data(), w.data(), 4, SrchI{1, 2, 3, 4}, ok), nullptr);
  struct Case {
    int n;
    SrchI r;
    float t1, w0;
    double tau;
    int grid;
  } cases[] = {
      {2, {1, 1, 2, 2}, 1, 1, 0, 0},       // too few points
      {4, {1, 2, 3, 4}, 0, 1, 0, 0},       // repeated time
      {4, {1, 2, 3, 4}, 1, 0, 0, 0},       // zero weight
      {4, {0, 2, 3, 4}, 1, 1, 0, 0},       // outside
      {4, {3, 4, 1, 3}, 1, 1, 0, 0},       // no pair
      {4, {1, 2, 3, 4}, 1, 1, -1, 0},      // negative tau
      {4, {1, 2, 3, 4}, 1, 1, 0, -1},      // empty grid
  };
  for (const Case& c : cases) {
    std::vector<float> tt = t, ww = w;
    tt[1] = c.t1, ww[0] = c.w0;
    TauChoice tau;
    tau.fixed = c.tau;
    if (c.grid < 0) tau.integrate = true, tau.count = 0;
    EXPECT_NE(posterior_input_fault(tt.data(), x.data(), ww.data(), c.n, c.r, tau), nullptr);
  }
}

}  // namespace
}  // namespace brelvan::posterior
