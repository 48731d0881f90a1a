#include "intervals/intervals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "regression/fitcurve.h"
#include "regression/serpentine.h"

namespace brelvan {

namespace {

constexpr int kParams = kParameterCount;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Iterations of the golden-section search for the AR(1) coefficient after the scan: 0.618^26 of
// a bracket at most 0.2 wide, 7e-7, is far below what the long-run variance can feel.
constexpr int kGoldenSteps = 26;
// The bias correction may at most triple a persistence time: beyond that the estimate carries no
// information on the truth and the correction would only amplify noise.
constexpr double kMaxTauFactor = 3.0;

// A stream of its own for every simulation: splitmix64 over a state fixed by seed and index.
struct Stream {
  std::uint64_t state;
  bool has_spare = false;
  double spare = 0.0;
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  Stream(std::uint64_t seed, std::uint64_t index)
      : state(mix(seed + 0x9e3779b97f4a7c15ull) ^ mix(index * 0xd1b54a32d192ed03ull + 1)) {}
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ull;
    return mix(state);
  }
  double uniform() { return (double(next() >> 11) + 0.5) * 0x1p-53; }  // strictly in (0, 1)
  double normal() {
    if (has_spare) {
      has_spare = false;
      return spare;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double a = 6.283185307179586 * uniform();
    spare = r * std::sin(a);
    has_spare = true;
    return r * std::cos(a);
  }
};

// The fixed part of a problem: times (also centred at their weighted mean, which keeps the
// sums of t^2 small), weights and their roots, and the running sums that do not depend on x.
struct Design {
  int n = 0;
  SrchI rect;
  std::vector<double> t, tau, w, sw;
  std::vector<double> W, T, TT;  // running sums over the first m points, m = 0..n
  std::vector<double> ds;        // (t[k] - t[k-1]) / mean spacing (k >= 1), for the AR(1) fits
  double mean_spacing = 0.0;
  bool restricted = false;  // noise by restricted likelihood rather than least squares
};

Design make_design(const float* treg, const float* wreg, int nreg, const SrchI& rect) {
  Design d;
  d.n = nreg;
  d.rect = rect;
  d.t.resize(nreg);
  d.tau.resize(nreg);
  d.w.resize(nreg);
  d.sw.resize(nreg);
  double sw = 0.0, swt = 0.0;
  for (int k = 0; k < nreg; ++k) {
    d.t[k] = treg[k];
    d.w[k] = wreg[k];
    d.sw[k] = std::sqrt(d.w[k]);
    sw += d.w[k];
    swt += d.w[k] * d.t[k];
  }
  const double tc = swt / sw;
  d.W.assign(nreg + 1, 0.0);
  d.T.assign(nreg + 1, 0.0);
  d.TT.assign(nreg + 1, 0.0);
  for (int k = 0; k < nreg; ++k) {
    d.tau[k] = d.t[k] - tc;
    d.W[k + 1] = d.W[k] + d.w[k];
    d.T[k + 1] = d.T[k] + d.w[k] * d.tau[k];
    d.TT[k + 1] = d.TT[k] + d.w[k] * d.tau[k] * d.tau[k];
  }
  d.mean_spacing = (d.t[nreg - 1] - d.t[0]) / double(nreg - 1);
  d.ds.assign(nreg, 0.0);
  for (int k = 1; k < nreg; ++k) d.ds[k] = (d.t[k] - d.t[k - 1]) / d.mean_spacing;
  return d;
}

// The running sums Y(m), TY(m) over the first m points of one series y (centred at its weighted
// mean c) on a design, kept only where the candidates of the rectangle read them: at the first
// change point's positions m = i (window A), at the positions m = j - 1 before the second
// (window B), and at m = n. A series of a million points needs a few hundred sums per thread,
// not two arrays of its length.
struct Values {
  int a0 = 0, b0 = 0;          // first position of each window
  std::vector<double> YA, TYA;  // Y(m), TY(m) for m = a0 .. a0 + size - 1
  std::vector<double> YB, TYB;
  double Yn = 0.0;             // Y(n)
  double YY = 0.0, c = 0.0;
};

void load_values(const Design& d, const double* x, Values& v) {
  const SrchI& r = d.rect;
  // i runs over i1l..i1r; j - 1 over max(i + 1, i2l) - 1 .. i2r - 1, so from max(i1l, i2l - 1).
  v.a0 = r.i1l;
  v.b0 = std::max(r.i1l, r.i2l - 1);
  const int a1 = r.i1r, b1 = r.i2r - 1;
  v.YA.assign(std::max(a1 - v.a0 + 1, 0), 0.0);
  v.TYA.assign(v.YA.size(), 0.0);
  v.YB.assign(std::max(b1 - v.b0 + 1, 0), 0.0);
  v.TYB.assign(v.YB.size(), 0.0);
  double swx = 0.0;
  for (int k = 0; k < d.n; ++k) swx += d.w[k] * x[k];
  v.c = swx / d.W[d.n];
  v.YY = 0.0;
  // The sums run over every point in the same order as ever; only the stores are sparse.
  double Y = 0.0, TY = 0.0;
  const auto keep = [&](int m) {
    if (m >= v.a0 && m <= a1) v.YA[m - v.a0] = Y, v.TYA[m - v.a0] = TY;
    if (m >= v.b0 && m <= b1) v.YB[m - v.b0] = Y, v.TYB[m - v.b0] = TY;
  };
  keep(0);
  for (int k = 0; k < d.n; ++k) {
    const double y = x[k] - v.c;
    Y = Y + d.w[k] * y;
    TY = TY + d.w[k] * d.tau[k] * y;
    v.YY += d.w[k] * y * y;
    keep(k + 1);
  }
  v.Yn = Y;
}

// One candidate of the surface: change points at the data times of positions i < j (1-based),
// its weighted least sum of squares S, levels (centred) and the diagonal of the inverse of the
// levels' normal matrix (S grows by (a - x1)^2 / v11 when x1 is held at a, x2 free).
struct Candidate {
  double S, x1, x2, v11, v22;
};

inline bool evaluate(const Design& d, const Values& v, int i, int j, Candidate& c) {
  const double t1 = d.tau[i - 1], t2 = d.tau[j - 1];
  const double dd = 1.0 / (t2 - t1);
  const double Yi = v.YA[i - v.a0], TYi = v.TYA[i - v.a0];
  const double Yj = v.YB[j - 1 - v.b0], TYj = v.TYB[j - 1 - v.b0];
  const double WL = d.W[i], YL = Yi;
  const double S0 = d.W[j - 1] - d.W[i], S1 = d.T[j - 1] - d.T[i], S2 = d.TT[j - 1] - d.TT[i];
  const double Sy = Yj - Yi, Sty = TYj - TYi;
  const double WR = d.W[d.n] - d.W[j - 1], YR = v.Yn - Yj;
  // Sums over the middle of w u, w u^2 and w u y with u = (t - t1) / (t2 - t1).
  const double A1 = dd * (S1 - t1 * S0);
  const double A2 = dd * dd * (S2 - 2.0 * t1 * S1 + t1 * t1 * S0);
  const double B1 = dd * (Sty - t1 * Sy);
  const double H11 = WL + S0 - 2.0 * A1 + A2, H12 = A1 - A2, H22 = WR + A2;
  const double R1 = YL + Sy - B1, R2 = YR + B1;
  const double det = H11 * H22 - H12 * H12;
  if (!(det > 0.0) || !std::isfinite(det)) return false;
  const double inv = 1.0 / det;
  c.x1 = (H22 * R1 - H12 * R2) * inv;
  c.x2 = (H11 * R2 - H12 * R1) * inv;
  c.S = v.YY - (c.x1 * R1 + c.x2 * R2);
  c.v11 = H22 * inv;
  c.v22 = H11 * inv;
  return std::isfinite(c.S);
}

template <class F>
void for_each_candidate(const Design& d, const Values& v, F&& f) {
  const SrchI& r = d.rect;
  Candidate c;
  for (int i = r.i1l; i <= r.i1r; ++i)
    for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j)
      if (evaluate(d, v, i, j, c)) f(i, j, c);
}

// The range of parameter p (not a level) over the ramps equivalent to the pair (i, j). With
// j = i + 1 no data time lies between the change points, so every ramp with
// t(i) <= t1 < t2 <= t(j) has the same fitted values and the same sum of squares: the data
// cannot tell them apart, and all of them are in the confidence set with the pair (`whole`).
// The simulations take the pair's own values: around an abrupt fit, a simulated truth shorter
// than the gap then counts as out of reach, which gives the wide, rectangle-bounded intervals
// such a fit deserves (the simulated world around an abrupt fit knows nothing of the longer
// ramps that produce abrupt fits just as often).
inline void time_range(const Design& d, int p, int i, int j, bool whole, double& lo,
                       double& hi) {
  const double a = d.t[i - 1], b = d.t[j - 1];
  if (whole && j == i + 1) {
    lo = p == 4 ? 0.0 : a;
    hi = p == 4 ? b - a : b;
    return;
  }
  switch (p) {
    case 0: lo = hi = a; return;
    case 2: lo = hi = b; return;
    case 4: lo = hi = b - a; return;
    default: lo = hi = 0.5 * (a + b); return;
  }
}

// The minimum of objective(phi) over the AR(1) coefficient phi at the mean spacing in [0, 1):
// a scan of eleven values, then golden sections between the neighbours of the best. The
// coefficient is taken at the mean spacing, not per unit time, so that the search does not
// depend on the unit of the times: per year, a record spaced 40 years apart has all its
// persistence in a sliver below 1 (0.98 for a persistence time of 50 years) that a search over
// [0, 1) from its middle never enters, and the scan keeps a second dip from hiding the first.
template <class F>
double golden_minimum(F&& objective) {
  static const double kScan[] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};
  constexpr int kScanSize = int(sizeof kScan / sizeof kScan[0]);
  int best = 0;
  double f_best = kInf;
  for (int k = 0; k < kScanSize; ++k) {
    const double f = objective(kScan[k]);
    if (f < f_best) f_best = f, best = k;
  }
  double lo = best > 0 ? kScan[best - 1] : 0.0;
  double hi = best + 1 < kScanSize ? kScan[best + 1] : 1.0;
  const double g = 0.3819660112501051;
  double a = lo + g * (hi - lo), b = hi - g * (hi - lo);
  double fa = objective(a), fb = objective(b);
  for (int k = 0; k < kGoldenSteps; ++k) {
    if (fa <= fb) {
      hi = b, b = a, fb = fa;
      a = lo + g * (hi - lo);
      fa = objective(a);
    } else {
      lo = a, a = b, fa = fb;
      b = hi - g * (hi - lo);
      fb = objective(b);
    }
  }
  const double c = 0.5 * (lo + hi);
  return objective(c) <= f_best ? c : kScan[best];
}

// Least-squares AR(1) fit of the residuals r at the uneven times, the objective of the
// diagnostics (squared one-step prediction errors sum (r[k] - phi^s[k] r[k-1])^2 plus
// phi^2 r[n-1]^2, s[k] the k-th spacing in mean spacings) minimised over the coefficient phi at
// the mean spacing; phi^s is formed as exp(s ln phi). No printing.
double ar1_coefficient(const double* s, const double* r, int n) {
  return golden_minimum([&](double phi) {
    const double lp = std::log(phi);
    double sum = 0.0;
    for (int k = 1; k < n; ++k) {
      const double e = r[k] - std::exp(s[k] * lp) * r[k - 1];
      sum += e * e;
    }
    return sum + (phi * phi) * (r[n - 1] * r[n - 1]);
  });
}

// -2 log restricted likelihood (up to a constant, sigma^2 profiled out) of the series x as the
// ramp with change points t1 < t2 and free levels plus stationary AR(1) noise of coefficient phi
// at the mean spacing on the uneven times, the noise scaled by 1 / sqrt(w). The restricted likelihood
// is that of the residuals alone: it counts the two levels the fit spends, which is what makes
// the least-squares persistence of a fit's residuals come out low. The series is whitened by the
// one-step predictions (Kalman form: O(n), no matrix), the levels then fitted by least squares.
// Gives the profiled sigma^2 (divisor n - 2) in *sigma2; infinite for a degenerate fit.
double restricted_deviance(const Design& d, const double* x, double centre, double t1, double t2,
                           double phi, double* sigma2) {
  const double lp = std::log(phi);
  double A11 = 0.0, A12 = 0.0, A22 = 0.0, g1 = 0.0, g2 = 0.0, zz = 0.0, logdet = 0.0;
  double py = 0.0, p1 = 0.0, p2 = 0.0;
  // The innovation variances 1 - b^2 are multiplied together until the product nears the
  // smallest doubles, and only then is its logarithm taken; the whitened values enter the sums
  // only as products, so no square root is needed.
  double run = 1.0;
  for (int k = 0; k < d.n; ++k) {
    const double t = d.t[k];
    const double u = t <= t1 ? 0.0 : t >= t2 ? 1.0 : (t - t1) / (t2 - t1);
    const double y = (x[k] - centre) * d.sw[k], c1 = (1.0 - u) * d.sw[k], c2 = u * d.sw[k];
    double ey = y, e1 = c1, e2 = c2, inv = 1.0;
    if (k > 0) {
      const double b = std::exp(d.ds[k] * lp);
      const double v = 1.0 - b * b;
      ey = y - b * py;
      e1 = c1 - b * p1;
      e2 = c2 - b * p2;
      if (!(v > 0.0)) {  // b rounds to 1: spacings far below the persistence time
        *sigma2 = kNaN;
        return kInf;
      }
      inv = 1.0 / v;
      run *= v;
      if (run < 1e-200) logdet += std::log(run), run = 1.0;
    }
    A11 += e1 * e1 * inv, A12 += e1 * e2 * inv, A22 += e2 * e2 * inv;
    g1 += e1 * ey * inv, g2 += e2 * ey * inv, zz += ey * ey * inv;
    py = y, p1 = c1, p2 = c2;
  }
  logdet += std::log(run);
  const double det = A11 * A22 - A12 * A12;
  const double b1 = (A22 * g1 - A12 * g2) / det, b2 = (A11 * g2 - A12 * g1) / det;
  const double rss = zz - (b1 * g1 + b2 * g2);
  const int m = d.n - 2;
  if (!(det > 0.0) || !(rss > 0.0) || !std::isfinite(rss)) {
    *sigma2 = kNaN;
    return kInf;
  }
  *sigma2 = rss / m;
  return logdet + std::log(det) + m * std::log(*sigma2);
}

struct Noise {
  double sigma = 0.0;  // spread of the weighted noise (least squares: divisor n - 4)
  double tau = 0.0;    // persistence time; 0 for none
  double lrv = 0.0;    // long-run variance sigma^2 (1 + phi) / (1 - phi), phi at the mean spacing
};

Noise noise_of(const Design& d, const double* r) {
  Noise z;
  double ss = 0.0;
  for (int k = 0; k < d.n; ++k) ss += r[k] * r[k];
  z.sigma = std::sqrt(ss / double(d.n - 4));
  const double c = ar1_coefficient(d.ds.data(), r, d.n);
  z.tau = c > 1e-12 ? -d.mean_spacing / std::log(c) : 0.0;
  const double phi = z.tau > 0.0 ? std::exp(-d.mean_spacing / z.tau) : 0.0;
  z.lrv = z.sigma * z.sigma * (1.0 + phi) / (1.0 - phi);
  return z;
}

// The restricted-likelihood noise of the series x about the ramp with change points t1 < t2,
// levels free: sigma and the persistence time at the maximum (the time capped at the record's
// span, beyond which persistent noise and a level are one), and its long-run variance.
Noise restricted_noise(const Design& d, const double* x, double centre, double t1, double t2) {
  double sigma2 = kNaN;
  const double c = golden_minimum(
      [&](double phi) { return restricted_deviance(d, x, centre, t1, t2, phi, &sigma2); });
  restricted_deviance(d, x, centre, t1, t2, c, &sigma2);
  Noise z;
  z.sigma = std::sqrt(sigma2);
  const double span = d.t[d.n - 1] - d.t[0];
  z.tau = c > 1e-12 ? std::min(-d.mean_spacing / std::log(c), span) : 0.0;
  const double phi = z.tau > 0.0 ? std::exp(-d.mean_spacing / z.tau) : 0.0;
  z.lrv = z.sigma * z.sigma * (1.0 + phi) / (1.0 - phi);
  return z;
}

struct Ramp {
  double t1, x1, t2, x2;
};

inline double ramp_at(const Ramp& f, double t) {
  if (t <= f.t1) return f.x1;
  if (t >= f.t2) return f.x2;
  return f.x1 + (t - f.t1) * (f.x2 - f.x1) / (f.t2 - f.t1);
}

// Per-thread work arrays of one simulation: the simulated series, which its residuals replace
// once its sums are formed, and those sums.
struct Scratch {
  std::vector<double> x;
  Values v;
};

// Draws the series truth + AR(1)(sigma, tau) noise / sqrt(w) into s.x.
void simulate(const Design& d, const Ramp& truth, double sigma, double tau, Stream& rng,
              Scratch& s) {
  s.x.resize(d.n);
  double e = 0.0;
  for (int k = 0; k < d.n; ++k) {
    const double z = rng.normal();
    if (k == 0 || !(tau > 0.0)) {
      e = sigma * z;
    } else {
      const double a = std::exp(-(d.t[k] - d.t[k - 1]) / tau);
      e = a * e + sigma * std::sqrt(1.0 - a * a) * z;
    }
    s.x[k] = ramp_at(truth, d.t[k]) + e / d.sw[k];
  }
}

// The least-squares ramp of the loaded series and its noise estimates.
struct Fit {
  int i = 0, j = 0;
  double x1 = 0.0, x2 = 0.0, Smin = kInf;
  Noise noise;
};

void residuals(const Design& d, const double* x, const Ramp& f, double* r) {
  for (int k = 0; k < d.n; ++k) r[k] = (x[k] - ramp_at(f, d.t[k])) * d.sw[k];
}

// The noise of the series x (centred at c in the sums) about its fitted ramp f, by the design's
// estimator; x is overwritten (by the weighted residuals).
Noise fitted_noise(const Design& d, double* x, double c, const Ramp& f) {
  if (d.restricted) return restricted_noise(d, x, c, f.t1, f.t2);
  residuals(d, x, f, x);
  return noise_of(d, x);
}

Fit best_fit(const Design& d, Scratch& s) {
  Fit f;
  for_each_candidate(d, s.v, [&](int i, int j, const Candidate& c) {
    if (c.S < f.Smin) f.Smin = c.S, f.i = i, f.j = j, f.x1 = c.x1, f.x2 = c.x2;
  });
  if (f.i == 0) return f;
  f.noise = fitted_noise(d, s.x.data(), s.v.c,
                         Ramp{d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c});
  return f;
}

// One simulated series around `centre`, whose change points are the data times of positions
// i_c < j_c: the truth's change points are placed at random between the midpoints to the
// neighbouring data times (the truth of a record lies between its data times), the noise is
// AR(1)(sigma, tau). Gives for each parameter the studentised profile statistic at the truth
// (infinite when the truth is out of the rectangle's reach or the fit leaves no spread) and the
// estimate's error.
void simulate_statistics(const Design& d, const Ramp& centre, int i_c, int j_c, double sigma,
                         double tau, bool jitter, Stream& rng, Scratch& s, double stat[kParams],
                         double error[kParams]) {
  auto half_gap = [&](int k, int step) {
    const int m = k + step;  // 1-based neighbour
    return m < 1 || m > d.n ? 0.0 : 0.5 * (d.t[m - 1] - d.t[k - 1]);
  };
  Ramp truth = centre;
  const double lo1 = half_gap(i_c, -1), hi1 = half_gap(i_c, 1);
  const double lo2 = half_gap(j_c, -1), hi2 = half_gap(j_c, 1);
  if (jitter) {
    truth.t1 = d.t[i_c - 1] + lo1 + (hi1 - lo1) * rng.uniform();
    truth.t2 = d.t[j_c - 1] + lo2 + (hi2 - lo2) * rng.uniform();
  }
  if (!(truth.t1 < truth.t2)) truth.t1 = truth.t2 = 0.5 * (truth.t1 + truth.t2);
  simulate(d, truth, sigma, tau, rng, s);
  load_values(d, s.x.data(), s.v);
  const double truth_of[kParams] = {truth.t1, truth.x1, truth.t2, truth.x2, truth.t2 - truth.t1,
                                    0.5 * (truth.t1 + truth.t2)};
  // For each parameter the least sum reaching the truth from below and from above: the hull of
  // the confidence set holds the truth when the critical value exceeds the larger of the two.
  double below[kParams], above[kParams];
  std::fill(below, below + kParams, kInf);
  std::fill(above, above + kParams, kInf);
  Fit f;
  const double a1 = truth.x1 - s.v.c, a2 = truth.x2 - s.v.c;
  for_each_candidate(d, s.v, [&](int i, int j, const Candidate& c) {
    if (c.S < f.Smin) f.Smin = c.S, f.i = i, f.j = j, f.x1 = c.x1, f.x2 = c.x2;
    for (const int p : {0, 2, 4, 5}) {
      double lo, hi;
      time_range(d, p, i, j, false, lo, hi);
      if (lo <= truth_of[p] && c.S < below[p]) below[p] = c.S;
      if (hi >= truth_of[p] && c.S < above[p]) above[p] = c.S;
    }
    const double e1 = c.x1 - a1, e2 = c.x2 - a2;
    const double q1 = c.S + e1 * e1 / c.v11, q2 = c.S + e2 * e2 / c.v22;
    below[1] = std::min(below[1], e1 <= 0.0 ? c.S : q1);
    above[1] = std::min(above[1], e1 >= 0.0 ? c.S : q1);
    below[3] = std::min(below[3], e2 <= 0.0 ? c.S : q2);
    above[3] = std::min(above[3], e2 >= 0.0 ? c.S : q2);
  });
  if (f.i == 0) {  // no candidate of a number: the simulated series counts as a miss
    std::fill(stat, stat + kParams, kInf);
    std::fill(error, error + kParams, kInf);
    return;
  }
  const Noise z = fitted_noise(d, s.x.data(), s.v.c,
                               Ramp{d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c});
  if (!(z.lrv > 0.0) || !std::isfinite(z.lrv)) {  // no spread to divide by
    std::fill(stat, stat + kParams, kInf);
    std::fill(error, error + kParams, kInf);
    return;
  }
  const double est[kParams] = {d.t[f.i - 1], f.x1 + s.v.c, d.t[f.j - 1], f.x2 + s.v.c,
                               d.t[f.j - 1] - d.t[f.i - 1], 0.5 * (d.t[f.i - 1] + d.t[f.j - 1])};
  for (int p = 0; p < kParams; ++p) {
    stat[p] = (std::max(below[p], above[p]) - f.Smin) / z.lrv;
    error[p] = est[p] - truth_of[p];
  }
}

// Runs body(k, scratch) for k = 0..count-1 on up to `threads` threads; each k writes only its
// own results, so the outcome does not depend on the thread count. An exception stops the
// others and is passed on.
template <class Body>
void parallel_for(int count, int threads, Body&& body) {
  const int workers = std::clamp(threads, 1, std::max(count, 1));
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::exception_ptr failure;
  auto work = [&]() {
    Scratch scratch;
    try {
      for (int k; !stop.load() && (k = next.fetch_add(1)) < count;) body(k, scratch);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
  };
  std::vector<std::thread> pool;
  for (int k = 1; k < workers; ++k) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The upper order statistic at `level` of v (sorted in place); infinite values allowed. The
// k-th smallest of m draws lies below on average a share k / (m + 1) of the distribution, so
// k = ceil(level (m + 1)) keeps a critical value from few simulations from being too small
// (ceil(level m) of 100 would hold 94 %, not 95 %).
double upper_point(std::vector<double>& v, double level) {
  std::sort(v.begin(), v.end());
  const int m = int(v.size());
  int k = int(std::ceil(level * (m + 1))) - 1;
  k = std::clamp(k, 0, m - 1);
  return v[k];
}

// Quantile with linear interpolation between order statistics of sorted v.
double quantile(const std::vector<double>& v, double p) {
  const int m = int(v.size());
  const double h = p * (m - 1);
  const int k = std::clamp(int(std::floor(h)), 0, m - 1);
  const double f = h - k;
  return k + 1 < m ? v[k] * (1.0 - f) + v[k + 1] * f : v[m - 1];
}

std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
  return buffer;
}

CalibratedIntervals not_a_number(const char* why) {
  CalibratedIntervals out;
  out.method = "profile-inversion";
  for (IntervalSet* s :
       {&out.level95, &out.level90, &out.fixed95, &out.fixed90, &out.percentile95, &out.basic95})
    for (int p = 0; p < kParams; ++p) parameter_member(*s, p) = {kNaN, kNaN};
  out.warnings.push_back(why);
  return out;
}

// The position (1-based) of the data time v in treg, searched within [from, to]; 0 if absent.
int position_of(const float* treg, int from, int to, float v) {
  for (int k = from; k <= to; ++k)
    if (treg[k - 1] == v) return k;
  return 0;
}

// The value of time parameter p (0 t1, 2 t2, 4 duration, 5 midpoint) of the pair (i, j).
inline double time_value(const Design& d, int p, int i, int j) {
  double lo, hi;
  time_range(d, p, i, j, false, lo, hi);
  return lo;
}

// A critical value that depends on the tested value: linear between the tested values (sorted),
// constant beyond the outermost.
struct CriticalCurve {
  std::vector<double> v, c;
  double at(double x) const {
    if (v.empty()) return kNaN;
    if (x <= v.front()) return c.front();
    if (x >= v.back()) return c.back();
    const size_t k = size_t(std::upper_bound(v.begin(), v.end(), x) - v.begin());
    const double f = (x - v[k - 1]) / (v[k] - v[k - 1]);
    if (!std::isfinite(c[k - 1]) || !std::isfinite(c[k])) return std::max(c[k - 1], c[k]);
    return c[k - 1] + f * (c[k] - c[k - 1]);
  }
};

// The inversion of t1, t2, duration and midpoint with critical values under the constrained
// null: for tested values on each side of the estimate (fractions of the distance to the fixed
// critical value's bound), the best ramp whose parameter lies within half a mean spacing of the
// tested value (a quarter for the midpoint) is the centre of its own simulations, whose 95 % and
// 90 % points of the statistic become the critical values there. Fills out.level95/90 from
// out.fixed95/90 (whose levels it keeps) and the extreme positions of t1 (i) and t2 (j) in the
// 95 % set.
void constrained_null(const Design& d, const Values& obs, double Smin, double lrv,
                      const double est[kParams], double sigma, double tau, std::uint64_t seed,
                      int threads, const IntervalOptions& options, CalibratedIntervals& out,
                      int extent[4]) {
  static const double kFractions[] = {0.5, 0.8, 1.0, 1.2, 1.5, 2.0, 2.5, 3.0};
  const int per_side = std::clamp(options.null_tests, 1, 8);
  const int tests = 2 * per_side;
  const int M = std::max(options.null_simulations, 20);
  const int params[4] = {0, 2, 4, 5};
  struct Test {
    double value = kNaN;
    int i = 0, j = 0;
    double x1 = 0.0, x2 = 0.0, S = kInf;
  };
  std::vector<Test> test(4 * tests);
  for (int q = 0; q < 4; ++q) {
    const int p = params[q];
    const ParameterInterval fixed = parameter_member(out.fixed95, p);
    const double up = std::max(fixed.upper - est[p], d.mean_spacing);
    const double down = std::max(est[p] - fixed.lower, d.mean_spacing);
    for (int k = 0; k < per_side; ++k) {
      test[q * tests + k].value = est[p] - kFractions[k] * down;
      test[q * tests + per_side + k].value = est[p] + kFractions[k] * up;
    }
  }
  const double tolerance[4] = {0.5 * d.mean_spacing, 0.5 * d.mean_spacing, 0.5 * d.mean_spacing,
                               0.25 * d.mean_spacing};
  for_each_candidate(d, obs, [&](int i, int j, const Candidate& c) {
    for (int q = 0; q < 4; ++q) {
      const double v = time_value(d, params[q], i, j);
      for (int k = 0; k < tests; ++k) {
        Test& t = test[q * tests + k];
        if (std::fabs(v - t.value) <= tolerance[q] && c.S < t.S)
          t.S = c.S, t.i = i, t.j = j, t.x1 = c.x1 + obs.c, t.x2 = c.x2 + obs.c;
      }
    }
  });
  std::vector<double> stat(size_t(4 * tests) * M, kNaN);
  parallel_for(4 * tests * M, threads, [&](int k, Scratch& s) {
    const int which = k / M, m = k % M;
    const Test& t = test[which];
    if (t.i == 0) return;  // no ramp of the rectangle has the tested value
    Stream rng(seed, (std::uint64_t(1) << 60) | (std::uint64_t(which) << 40) | std::uint64_t(m));
    double st[kParams], er[kParams];
    simulate_statistics(d, Ramp{d.t[t.i - 1], t.x1, d.t[t.j - 1], t.x2}, t.i, t.j, sigma, tau,
                        options.jitter, rng, s, st, er);
    stat[k] = st[params[which / tests]];
  });
  CriticalCurve curve[2][4];
  for (int q = 0; q < 4; ++q) {
    const int p = params[q];
    std::vector<std::pair<double, double>> pts95{{est[p], out.critical95[p]}},
        pts90{{est[p], out.critical90[p]}};
    for (int k = 0; k < tests; ++k) {
      const Test& t = test[q * tests + k];
      if (t.i == 0) continue;
      std::vector<double> v(stat.begin() + (q * tests + k) * M,
                            stat.begin() + (q * tests + k + 1) * M);
      const double c95 = upper_point(v, 0.95), c90 = upper_point(v, 0.90);
      // The tested value the ramp of the simulations actually has.
      const double at = time_value(d, p, t.i, t.j);
      pts95.push_back({at, c95});
      pts90.push_back({at, c90});
    }
    for (int l = 0; l < 2; ++l) {
      auto& pts = l == 0 ? pts95 : pts90;
      std::sort(pts.begin(), pts.end());
      for (const auto& [v, c] : pts)
        if (curve[l][q].v.empty() || v > curve[l][q].v.back())
          curve[l][q].v.push_back(v), curve[l][q].c.push_back(c);
    }
  }
  double lo[2][4], hi[2][4];
  for (int l = 0; l < 2; ++l)
    for (int q = 0; q < 4; ++q) lo[l][q] = est[params[q]], hi[l][q] = est[params[q]];
  for_each_candidate(d, obs, [&](int i, int j, const Candidate& c) {
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 4; ++q) {
        const int p = params[q];
        const double crit = curve[l][q].at(time_value(d, p, i, j));
        if (c.S <= Smin + crit * lrv) {
          double a, b;
          time_range(d, p, i, j, true, a, b);
          lo[l][q] = std::min(lo[l][q], a);
          hi[l][q] = std::max(hi[l][q], b);
          if (l == 0 && p == 0) extent[0] = std::min(extent[0], i), extent[1] = std::max(extent[1], i);
          if (l == 0 && p == 2) extent[2] = std::min(extent[2], j), extent[3] = std::max(extent[3], j);
        }
      }
  });
  for (int l = 0; l < 2; ++l) {
    IntervalSet& set = l == 0 ? out.level95 : out.level90;
    const IntervalSet& fixed = l == 0 ? out.fixed95 : out.fixed90;
    set.x1 = fixed.x1;
    set.x2 = fixed.x2;
    for (int q = 0; q < 4; ++q) parameter_member(set, params[q]) = {lo[l][q], hi[l][q]};
  }
}

}  // namespace

FitShape fit_shape(const float* treg, int nreg, const SrchI& r, const Fitres& fit) {
  FitShape shape;
  if (nreg < 2 || !admissible(r, nreg)) return shape;
  const int i = position_of(treg, r.i1l, r.i1r, fit.t1);
  const int j = position_of(treg, std::max(r.i1l + 1, r.i2l), r.i2r, fit.t2);
  const double spacing = (double(treg[nreg - 1]) - double(treg[0])) / double(nreg - 1);
  shape.abrupt = (i > 0 && j == i + 1) || double(fit.t2) - double(fit.t1) < 2.0 * spacing;
  // The extreme positions each change point can take within the rectangle.
  const int i_last = std::min(r.i1r, r.i2r - 1);
  const int j_first = std::max(r.i2l, r.i1l + 1);
  shape.t1_at_edge = i > 0 && (i == r.i1l || i == i_last);
  shape.t2_at_edge = j > 0 && (j == j_first || j == r.i2r);
  return shape;
}

FitWarnings shape_warnings(const float* treg, int nreg, const SrchI& r, const Fitres& fit) {
  FitWarnings out;
  const FitShape shape = fit_shape(treg, nreg, r, fit);
  if (shape.abrupt) {
    const double spacing = (double(treg[nreg - 1]) - double(treg[0])) / double(nreg - 1);
    out.abrupt = format(
        "The fitted ramp is nearly abrupt: t2 - t1 = %g, against a mean spacing of %g. The data "
        "do not resolve how long the transition took: read the duration's interval rather than "
        "its estimate. On such fits the intervals of the midpoint and of the levels hold the "
        "truth less often than their level says.",
        double(fit.t2) - double(fit.t1), spacing);
  }
  if (shape.t1_at_edge)
    out.t1_at_edge = format(
        "t1 = %g lies at the edge of its search range (%g to %g): the data may place it beyond, "
        "and its interval is bounded by the search rectangle, not by the data. Widen the "
        "rectangle if the series allows.",
        fit.t1, treg[r.i1l - 1], treg[std::min(r.i1r, r.i2r - 1) - 1]);
  if (shape.t2_at_edge)
    out.t2_at_edge = format(
        "t2 = %g lies at the edge of its search range (%g to %g): the data may place it beyond, "
        "and its interval is bounded by the search rectangle, not by the data. Widen the "
        "rectangle if the series allows.",
        fit.t2, treg[std::max(r.i2l, r.i1l + 1) - 1], treg[r.i2r - 1]);
  return out;
}

std::vector<std::string> fit_warnings(const float* treg, int nreg, const SrchI& r,
                                      const Fitres& fit) {
  const FitWarnings w = shape_warnings(treg, nreg, r, fit);
  std::vector<std::string> out;
  for (const std::string* s : {&w.abrupt, &w.t1_at_edge, &w.t2_at_edge})
    if (!s->empty()) out.push_back(*s);
  return out;
}

CalibratedIntervals calibrated_intervals(const float* treg, const float* xreg, const float* wreg,
                                         int nreg, const SrchI& srch_i, const Fitres& fit,
                                         std::uint64_t seed, int threads,
                                         const IntervalOptions& options) {
  if (nreg < 6) return not_a_number("Too few points for calibrated intervals (at least 6).");
  if (!admissible(srch_i, nreg))
    return not_a_number("The search rectangle holds no pair of change points.");
  for (int k = 0; k < nreg; ++k)
    if (!std::isfinite(treg[k]) || !std::isfinite(xreg[k]) || !(wreg[k] > 0.0f) ||
        !std::isfinite(wreg[k]) || (k > 0 && !(treg[k] > treg[k - 1])))
      return not_a_number(
          "Calibrated intervals need finite values, positive weights and increasing times.");
  if (!std::isfinite(fit.t1) || !std::isfinite(fit.x1) || !std::isfinite(fit.t2) ||
      !std::isfinite(fit.x2) || !(fit.t1 < fit.t2))
    return not_a_number("The fit is not a ramp: no calibrated intervals.");
  const int M = std::max(options.simulations, 20);

  Design d = make_design(treg, wreg, nreg, srch_i);
  d.restricted = options.restricted_likelihood;
  const int i_fit = position_of(treg, srch_i.i1l, srch_i.i1r, fit.t1);
  const int j_fit = position_of(treg, std::max(srch_i.i1l + 1, srch_i.i2l), srch_i.i2r, fit.t2);
  if (i_fit == 0 || j_fit == 0 || j_fit <= i_fit)
    return not_a_number("The fit's change points are not data times of the search rectangle.");

  CalibratedIntervals out;
  out.method = options.constrained_null ? "profile-inversion" : "profile-inversion-fixed";
  out.simulations = M;
  const Ramp fitted{fit.t1, fit.x1, fit.t2, fit.x2};

  // The observed series: its surface, residuals and noise.
  Scratch obs;
  obs.x.assign(xreg, xreg + nreg);
  load_values(d, obs.x.data(), obs.v);
  const Noise observed = fitted_noise(d, obs.x.data(), obs.v.c, fitted);
  // A ramp through every point leaves no spread to simulate, and every statistic would be 0 / 0.
  if (!(observed.lrv > 0.0) || !std::isfinite(observed.lrv))
    return not_a_number(
        "The fitted ramp leaves no noise to calibrate against (the weighted residuals have no "
        "spread): no calibrated intervals.");
  std::vector<double>().swap(obs.x);  // only its sums are read from here on
  out.sigma_fit = observed.sigma;
  out.tau_fit = observed.tau;

  // The world's noise: what the fit left, corrected so that fits to the simulated series leave
  // on average what the fit to the data left.
  double sigma = observed.sigma, tau = observed.tau;
  for (int round = 0; round < options.bias_rounds && options.calibration_simulations > 0;
       ++round) {
    const int m0 = options.calibration_simulations;
    std::vector<double> sig(m0), ta(m0);
    parallel_for(m0, threads, [&](int k, Scratch& s) {
      Stream rng(seed, (std::uint64_t(round) + 1) << 40 | std::uint64_t(k));
      simulate(d, fitted, sigma, tau, rng, s);
      load_values(d, s.x.data(), s.v);
      const Fit f = best_fit(d, s);
      sig[k] = f.noise.sigma;
      ta[k] = f.noise.tau;
    });
    double ms = 0.0, mt = 0.0;
    for (int k = 0; k < m0; ++k) ms += sig[k], mt += ta[k];
    ms /= m0;
    mt /= m0;
    if (ms > 0.0) sigma *= observed.sigma / ms;
    if (tau > 0.0 && mt > 0.0) tau = std::min(tau * observed.tau / mt, kMaxTauFactor * observed.tau);
  }
  if (options.tau_override >= 0.0) tau = options.tau_override;
  out.sigma = sigma;
  out.tau = tau;

  // The simulations for the critical values, around the fit.
  std::vector<double> stat[kParams], error[kParams];
  for (int p = 0; p < kParams; ++p) stat[p].resize(M), error[p].resize(M);
  parallel_for(M, threads, [&](int k, Scratch& s) {
    Stream rng(seed, std::uint64_t(k));
    double st[kParams], er[kParams];
    simulate_statistics(d, fitted, i_fit, j_fit, sigma, tau, options.jitter, rng, s, st, er);
    for (int p = 0; p < kParams; ++p) stat[p][k] = st[p], error[p][k] = er[p];
  });

  // Critical values and the parametric bootstrap's intervals.
  const double est_obs[kParams] = {fit.t1, fit.x1, fit.t2, fit.x2,
                                   double(fit.t2) - double(fit.t1),
                                   0.5 * (double(fit.t1) + double(fit.t2))};
  for (int p = 0; p < kParams; ++p) {
    out.critical95[p] = upper_point(stat[p], 0.95);
    out.critical90[p] = upper_point(stat[p], 0.90);
    std::sort(error[p].begin(), error[p].end());
    const double lo = quantile(error[p], 0.025), hi = quantile(error[p], 0.975);
    parameter_member(out.percentile95, p) = {est_obs[p] + lo, est_obs[p] + hi};
    parameter_member(out.basic95, p) = {est_obs[p] - hi, est_obs[p] - lo};
  }

  // The inversion on the data.
  double Smin = kInf;
  for_each_candidate(d, obs.v, [&](int, int, const Candidate& c) { Smin = std::min(Smin, c.S); });
  struct Hull {
    double lo = kInf, hi = -kInf;
    void add(double a, double b) { lo = std::min(lo, a), hi = std::max(hi, b); }
  };
  Hull hull[2][kParams];
  int i_lo[2] = {nreg + 1, nreg + 1}, i_hi[2] = {0, 0}, j_lo[2] = {nreg + 1, nreg + 1},
      j_hi[2] = {0, 0};
  double limit[2][kParams];
  for (int p = 0; p < kParams; ++p) {
    limit[0][p] = Smin + out.critical95[p] * observed.lrv;
    limit[1][p] = Smin + out.critical90[p] * observed.lrv;
  }
  for_each_candidate(d, obs.v, [&](int i, int j, const Candidate& c) {
    for (int l = 0; l < 2; ++l) {
      for (const int p : {0, 2, 4, 5})
        if (c.S <= limit[l][p]) {
          double lo, hi;
          time_range(d, p, i, j, true, lo, hi);
          hull[l][p].add(lo, hi);
          if (p == 0) i_lo[l] = std::min(i_lo[l], i), i_hi[l] = std::max(i_hi[l], i);
          if (p == 2) j_lo[l] = std::min(j_lo[l], j), j_hi[l] = std::max(j_hi[l], j);
        }
      if (c.S <= limit[l][1]) {
        const double h = std::sqrt((limit[l][1] - c.S) * c.v11);
        hull[l][1].add(c.x1 + obs.v.c - h, c.x1 + obs.v.c + h);
      }
      if (c.S <= limit[l][3]) {
        const double h = std::sqrt((limit[l][3] - c.S) * c.v22);
        hull[l][3].add(c.x2 + obs.v.c - h, c.x2 + obs.v.c + h);
      }
    }
  });
  for (int p = 0; p < kParams; ++p) {
    // An infinite critical value (the truth out of reach in most simulations) leaves the hull
    // over the whole rectangle; the fitted value always belongs to it.
    parameter_member(out.fixed95, p) = {std::min(hull[0][p].lo, est_obs[p]),
                              std::max(hull[0][p].hi, est_obs[p])};
    parameter_member(out.fixed90, p) = {std::min(hull[1][p].lo, est_obs[p]),
                              std::max(hull[1][p].hi, est_obs[p])};
  }
  int extent[4] = {i_lo[0], i_hi[0], j_lo[0], j_hi[0]};
  if (options.constrained_null) {
    extent[0] = extent[2] = nreg + 1;
    extent[1] = extent[3] = 0;
    constrained_null(d, obs.v, Smin, observed.lrv, est_obs, sigma, tau, seed, threads, options,
                     out, extent);
  } else {
    out.level95 = out.fixed95;
    out.level90 = out.fixed90;
  }

  const int i_last = std::min(srch_i.i1r, srch_i.i2r - 1);
  const int j_first = std::max(srch_i.i2l, srch_i.i1l + 1);
  const FitShape shape = fit_shape(treg, nreg, srch_i, fit);
  if (!shape.t1_at_edge && (extent[0] == srch_i.i1l || extent[1] == i_last))
    out.warnings.push_back(
        "The 95 % interval of t1 reaches the edge of its search range: it is bounded there by "
        "the search rectangle, not by the data.");
  if (!shape.t2_at_edge && (extent[2] == j_first || extent[3] == srch_i.i2r))
    out.warnings.push_back(
        "The 95 % interval of t2 reaches the edge of its search range: it is bounded there by "
        "the search rectangle, not by the data.");
  return out;
}

}  // namespace brelvan
