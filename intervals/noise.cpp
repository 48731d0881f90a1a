#include "intervals/noise.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "intervals/golden.h"

namespace brelvan::calibration {

namespace {

// Iterations of the golden-section search for the AR(1) coefficient after the scan: 0.618^26 of
// a bracket at most 0.2 wide, 7e-7, is far below what the long-run variance can feel.
constexpr int kGoldenSteps = 26;
// Brent's search after the scan stops when the minimum is located to within this (absolute, in
// the coefficient), the golden sections' final half-bracket; at most kBrentSteps evaluations.
constexpr double kBrentTolerance = 3.5e-7;
constexpr int kBrentSteps = 40;

// The coefficients the search for the AR(1) coefficient scans first.
constexpr double kScan[] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 0.99};
constexpr int kScanSize = int(sizeof kScan / sizeof kScan[0]);
static_assert(kScanSize == kScanValues);

// The minimum of objective(phi) over the AR(1) coefficient phi at the mean spacing in [0, 1):
// a scan of eleven values, then golden sections between the neighbours of the best. The
// coefficient is taken at the mean spacing, not per unit time, so that the search does not
// depend on the unit of the times: per year, a record spaced 40 years apart has all its
// persistence in a sliver below 1 (0.98 for a persistence time of 50 years) that a search over
// [0, 1) from its middle never enters, and the scan keeps a second dip from hiding the first.
//
// With brent, the bracket is searched by Brent's method instead (parabolas through the three
// best points, a golden section where a parabola would not shrink the bracket fast enough),
// started from the scan's best: about 9 evaluations where the golden sections take 28, since
// the deviance is smooth near its minimum. Both stop at the same resolution of the coefficient.
//
// scan(k) gives objective(kScan[k]), by a way of its own if it has one.
template <class F, class Scan>
double scanned_minimum(F&& objective, bool brent, Scan&& scan) {
  int best = 0;
  double f_best = kInf;
  for (int k = 0; k < kScanSize; ++k) {
    const double f = scan(k);
    if (f < f_best) f_best = f, best = k;
  }
  double lo = best > 0 ? kScan[best - 1] : 0.0;
  double hi = best + 1 < kScanSize ? kScan[best + 1] : 1.0;
  const double g = 0.3819660112501051;
  if (brent) {
    // x the best point so far, w the second best, v the previous w; e the step before last.
    double x = kScan[best], fx = f_best;
    if (!(x > lo && x < hi)) {  // the scan's best at an end of [0, 1): start inside
      x = lo + g * (hi - lo);
      fx = objective(x);
    }
    double w = x, v = x, fw = fx, fv = fx, step = 0.0, e = 0.0;
    for (int k = 0; k < kBrentSteps; ++k) {
      const double m = 0.5 * (lo + hi);
      const double tol = kBrentTolerance, tol2 = 2.0 * tol;
      if (std::fabs(x - m) <= tol2 - 0.5 * (hi - lo)) break;
      bool golden = true;
      if (std::fabs(e) > tol && std::isfinite(fx) && std::isfinite(fw) && std::isfinite(fv)) {
        // The parabola through x, w, v: its vertex at x + p / q.
        const double r = (x - w) * (fx - fv);
        double q = (x - v) * (fx - fw);
        double p = (x - v) * q - (x - w) * r;
        q = 2.0 * (q - r);
        if (q > 0.0) p = -p;
        q = std::fabs(q);
        const double last = e;
        e = step;
        if (std::fabs(p) < std::fabs(0.5 * q * last) && p > q * (lo - x) && p < q * (hi - x)) {
          step = p / q;
          const double u = x + step;
          if (u - lo < tol2 || hi - u < tol2) step = x < m ? tol : -tol;
          golden = false;
        }
      }
      if (golden) {
        e = x >= m ? lo - x : hi - x;
        step = g * e;
      }
      const double u = std::fabs(step) >= tol ? x + step : x + (step > 0.0 ? tol : -tol);
      const double fu = objective(u);
      if (fu <= fx) {
        if (u >= x) lo = x; else hi = x;
        v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
      } else {
        if (u < x) lo = u; else hi = u;
        if (fu <= fw || w == x) {
          v = w, fv = fw, w = u, fw = fu;
        } else if (fu <= fv || v == x || v == w) {
          v = u, fv = fu;
        }
      }
    }
    return fx <= f_best ? x : kScan[best];
  }
  const double c = golden_sections(objective, lo, hi, kGoldenSteps);
  return objective(c) <= f_best ? c : kScan[best];
}

// Least-squares AR(1) fit of the residuals r at the uneven times, the objective of the
// diagnostics (squared one-step prediction errors sum (r[k] - phi^s[k] r[k-1])^2 plus
// phi^2 r[n-1]^2, s[k] the k-th spacing in mean spacings) minimised over the coefficient phi at
// the mean spacing; phi^s is formed as exp(s ln phi). No printing.
double ar1_coefficient(const double* s, const double* r, int n, bool brent) {
  const auto objective = [&](double phi) {
    const double lp = std::log(phi);
    double sum = 0.0;
    for (int k = 1; k < n; ++k) {
      const double e = r[k] - std::exp(s[k] * lp) * r[k - 1];
      sum += e * e;
    }
    return sum + (phi * phi) * (r[n - 1] * r[n - 1]);
  };
  return scanned_minimum(objective, brent, [&](int k) { return objective(kScan[k]); });
}

// -2 log restricted likelihood (up to a constant, sigma^2 profiled out) of the series x as the
// ramp with change points t1 < t2 and free levels plus stationary AR(1) noise of coefficient phi
// at the mean spacing on the uneven times, the noise scaled by 1 / sqrt(w). The restricted likelihood
// is that of the residuals alone: it counts the two levels the fit spends, which is what makes
// the least-squares persistence of a fit's residuals come out low. The series is whitened by the
// one-step predictions (Kalman form: O(n), no matrix), the levels then fitted by least squares.
// Gives the profiled sigma^2 (divisor n - 2) in *sigma2; infinite for a degenerate fit.
//
// factor(k, b, inv) gives the prediction coefficient b = phi^ds[k] of point k >= 1 and the
// inverse 1 / (1 - b^2) of its innovation variance, false where that variance is not positive;
// log_det(run, logdet) the log-determinant once the loop is through. Both ways of forming them
// below take the same operations, so the deviance has the same bits either way.
template <class Factor, class LogDet>
double deviance_of(const Design& d, const double* x, double centre, double t1, double t2,
                   Factor&& factor, LogDet&& log_det, double* sigma2) {
  double A11 = 0.0, A12 = 0.0, A22 = 0.0, g1 = 0.0, g2 = 0.0, zz = 0.0;
  double py = 0.0, p1 = 0.0, p2 = 0.0;
  for (int k = 0; k < d.n; ++k) {
    const double t = d.t[k];
    const double u = t <= t1 ? 0.0 : t >= t2 ? 1.0 : (t - t1) / (t2 - t1);
    const double y = (x[k] - centre) * d.sw[k], c1 = (1.0 - u) * d.sw[k], c2 = u * d.sw[k];
    double ey = y, e1 = c1, e2 = c2, inv = 1.0;
    if (k > 0) {
      double b;
      if (!factor(k, b, inv)) {  // b rounds to 1: spacings far below the persistence time
        *sigma2 = kNaN;
        return kInf;
      }
      ey = y - b * py;
      e1 = c1 - b * p1;
      e2 = c2 - b * p2;
    }
    A11 += e1 * e1 * inv, A12 += e1 * e2 * inv, A22 += e2 * e2 * inv;
    g1 += e1 * ey * inv, g2 += e2 * ey * inv, zz += ey * ey * inv;
    py = y, p1 = c1, p2 = c2;
  }
  const double logdet = log_det();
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

// The factors of coefficient phi as the deviance forms them, one point at a time: b and
// 1 / (1 - b^2), the innovation variances 1 - b^2 multiplied together until the product nears
// the smallest doubles, and only then its logarithm taken (the whitened values enter the sums
// only as products, so no square root is needed).
struct FactorsAt {
  const Design& d;
  double lp, run = 1.0, logdet = 0.0;
  FactorsAt(const Design& design, double phi) : d(design), lp(std::log(phi)) {}
  bool operator()(int k, double& b, double& inv) {
    b = std::exp(d.ds[k] * lp);
    const double v = 1.0 - b * b;
    if (!(v > 0.0)) return false;
    inv = 1.0 / v;
    run *= v;
    if (run < 1e-200) logdet += std::log(run), run = 1.0;
    return true;
  }
  double total() const { return logdet + std::log(run); }
};

double restricted_deviance(const Design& d, const double* x, double centre, double t1, double t2,
                           double phi, double* sigma2) {
  FactorsAt f(d, phi);
  return deviance_of(d, x, centre, t1, t2, f, [&] { return f.total(); }, sigma2);
}

// The deviance at the scan's coefficient kScan[s] from the factors kept in the design.
double scanned_deviance(const Design& d, const ScanFactors& f, int s, const double* x,
                        double centre, double t1, double t2, double* sigma2) {
  if (!f.usable[s]) {
    *sigma2 = kNaN;
    return kInf;
  }
  const double* B = f.b[s].data();
  const double* I = f.inv[s].data();
  return deviance_of(
      d, x, centre, t1, t2,
      [&](int k, double& b, double& inv) {
        b = B[k];
        inv = I[k];
        return true;
      },
      [&] { return f.logdet[s]; }, sigma2);
}

// The least-squares noise of the weighted residuals r (d.n of them): sigma with divisor n - 4
// (the ramp spends four parameters), the persistence time of ar1_coefficient (0 when the
// coefficient vanishes) and the long-run variance.
Noise noise_of(const Design& d, const double* r) {
  Noise z;
  double ss = 0.0;
  for (int k = 0; k < d.n; ++k) ss += r[k] * r[k];
  z.sigma = std::sqrt(ss / double(d.n - 4));
  const double c = ar1_coefficient(d.ds.data(), r, d.n, d.brent);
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
  const auto objective = [&](double phi) {
    return restricted_deviance(d, x, centre, t1, t2, phi, &sigma2);
  };
  const double c = scanned_minimum(objective, d.brent, [&](int k) {
    return d.scan != nullptr ? scanned_deviance(d, *d.scan, k, x, centre, t1, t2, &sigma2)
                             : objective(kScan[k]);
  });
  restricted_deviance(d, x, centre, t1, t2, c, &sigma2);
  Noise z;
  z.sigma = std::sqrt(sigma2);
  const double span = d.t[d.n - 1] - d.t[0];
  z.tau = c > 1e-12 ? std::min(-d.mean_spacing / std::log(c), span) : 0.0;
  const double phi = z.tau > 0.0 ? std::exp(-d.mean_spacing / z.tau) : 0.0;
  z.lrv = z.sigma * z.sigma * (1.0 + phi) / (1.0 - phi);
  return z;
}

// The weighted residuals (x - f) sqrt(w) of the d.n values x into r, which may be x itself.
void residuals(const Design& d, const double* x, const Ramp& f, double* r) {
  for (int k = 0; k < d.n; ++k) r[k] = (x[k] - ramp_at(f, d.t[k])) * d.sw[k];
}

}  // namespace

std::shared_ptr<const ScanFactors> scan_factors(const Design& d) {
  if (d.n > kMaxScanPoints) return nullptr;
  auto f = std::make_shared<ScanFactors>();
  for (int s = 0; s < kScanSize; ++s) {
    FactorsAt at(d, kScan[s]);
    f->b[s].assign(d.n, 0.0);
    f->inv[s].assign(d.n, 1.0);
    bool usable = true;
    for (int k = 1; k < d.n && usable; ++k) usable = at(k, f->b[s][k], f->inv[s][k]);
    f->usable[s] = usable;
    f->logdet[s] = usable ? at.total() : kNaN;
  }
  return f;
}

Noise fitted_noise(const Design& d, double* x, double c, const Ramp& f) {
  if (d.restricted) return restricted_noise(d, x, c, f.t1, f.t2);
  residuals(d, x, f, x);
  return noise_of(d, x);
}

}  // namespace brelvan::calibration
