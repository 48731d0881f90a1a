#include "diagnostics/persistence.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "console/screen.h"

namespace brelvan {

namespace {

// |a|^dt for one a over many spacings dt, remembering the last few spacings: on evenly spaced
// times the rescaled spacings take two or three values (their last bits differ), so the power is
// computed a few times instead of once per point. A remembered power is the one std::pow gave
// for the same two arguments, so the bits are those of calling it every time.
class PowerOfSpacing {
 public:
  explicit PowerOfSpacing(double base) : base_(base) {}
  double operator()(double dt) {
    for (int k = 0; k < kSlots; ++k)
      if (filled_[k] && dt == spacing_[k]) return power_[k];
    const double p = std::pow(base_, dt);
    // -0.0 and 0.0 compare equal: the power of either is 1.
    spacing_[next_] = dt;
    power_[next_] = p;
    filled_[next_] = true;
    next_ = (next_ + 1) % kSlots;
    return p;
  }

 private:
  static constexpr int kSlots = 4;
  double base_;
  double spacing_[kSlots] = {};
  double power_[kSlots] = {};
  bool filled_[kSlots] = {};
  int next_ = 0;
};

}  // namespace

// Least-squares objective of an AR(1) process at uneven times, in double: the squared one-step
// prediction errors sum_{i>=1} (x[i] - sigma * |a|^(t[i] - t[i-1]) * x[i-1])^2 plus the
// penalty a^2 * x[n-1]^2, with sigma = -1 when the sign bit of a is set (so -0.0 predicts with
// -0). n = 1 gives the penalty alone, n <= 0 gives 0.
double skl(double a, const double* t, const double* x, int n) {
  if (n < 1) return 0.0;
  const double sigma = std::signbit(a) ? -1.0 : 1.0;
  PowerOfSpacing power(std::fabs(a));
  double s = 0.0;
  for (int i = 1; i < n; ++i) {
    const double e = x[i] - sigma * power(t[i] - t[i - 1]) * x[i - 1];
    s += e * e;
  }
  return s + (a * a) * (x[n - 1] * x[n - 1]);
}

namespace {

// The minimiser behind brent, over any objective f(a).
// Minimum of f(., t, x, n) by golden-section search with parabolic steps, in double, over the
// bracket [min(c1, c3), max(c1, c3)] starting at c2 (inside it), to the relative tolerance tol
// plus an absolute 1e-18. One evaluation per iteration, at most 100 iterations; after them it
// writes " brent exceed maximum iterations" to numeric_warnings() (standard output unless a front
// end sends it elsewhere) and keeps the best point found.
// xmin receives the minimiser; returns f there.
template <class F>
double minimise(double c1, double c2, double c3, F&& f, double tol, double& xmin) {
  constexpr int kIterations = 100;
  constexpr double kGolden = 0.381966;
  constexpr double kFloor = 1.0e-18;

  double lo = std::min(c1, c3);
  double hi = std::max(c1, c3);
  double bx = c2;  // best point so far
  double w = c2;   // second best
  double v = c2;   // previous second best
  double fx = f(bx);
  double fw = fx;
  double fv = fx;
  double e = 0.0;  // the step before the last
  double d = 0.0;  // the last step
  // A zero sign source counts as positive.
  const auto with_sign = [](double mag, double sign) { return sign >= 0.0 ? mag : -mag; };

  for (int iter = 0; iter < kIterations; ++iter) {
    const double m = (lo + hi) / 2.0;
    const double h = tol * std::fabs(bx) + kFloor;
    const double h2 = 2.0 * h;
    if (std::fabs(bx - m) <= h2 - (hi - lo) / 2.0) {
      xmin = bx;
      return fx;
    }
    bool golden = true;
    if (std::fabs(e) > h) {
      const double r = (bx - w) * (fx - fv);
      double q = (bx - v) * (fx - fw);
      double p = (bx - v) * q - (bx - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double e_old = e;
      e = d;
      if (!(std::fabs(p) >= std::fabs(q * e_old / 2.0) || p <= q * (lo - bx) ||
            p >= q * (hi - bx))) {
        golden = false;
        d = p / q;
        const double u = bx + d;
        if (u - lo < h2 || hi - u < h2) d = with_sign(h, m - bx);
      }
    }
    if (golden) {
      e = (bx >= m) ? lo - bx : hi - bx;
      d = kGolden * e;
    }
    const double u = (std::fabs(d) >= h) ? bx + d : bx + with_sign(h, d);
    const double fu = f(u);
    if (fu <= fx) {
      if (u >= bx)
        lo = bx;
      else
        hi = bx;
      v = w;
      w = bx;
      bx = u;
      fv = fw;
      fw = fx;
      fx = fu;
    } else {
      if (u < bx)
        lo = u;
      else
        hi = u;
      if (fu <= fw || w == bx) {
        v = w;
        w = u;
        fv = fw;
        fw = fu;
      } else if (fu <= fv || v == bx || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  say(numeric_warnings(), "brent exceed maximum iterations");
  xmin = bx;
  return fx;
}

// Below this many terms per thread, starting a thread costs more than the terms.
constexpr int kTermsPerThread = 1 << 15;

// Runs f(lo, hi) over [begin, end) cut into up to `threads` consecutive parts, each on its own
// thread but the first, which the calling thread takes. A thread that cannot be started leaves
// its part to the calling thread.
template <class F>
void in_parts(int begin, int end, int threads, F&& f) {
  const long long count = end - begin;
  const int parts = static_cast<int>(
      std::clamp<long long>(count / kTermsPerThread, 1, std::max(threads, 1)));
  const auto bound = [&](int p) { return begin + static_cast<int>(count * p / parts); };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(parts));
  for (int p = 1; p < parts; ++p) {
    try {
      pool.emplace_back([&f, lo = bound(p), hi = bound(p + 1)] { f(lo, hi); });
    } catch (const std::system_error&) {
      f(bound(p), bound(p + 1));
    }
  }
  f(bound(0), bound(1));
  for (std::thread& th : pool) th.join();
}

// skl with its terms formed on several threads into terms[1..n-1] and summed in index order
// afterwards: each term and the order of the sum are skl's, so are the bits of the result.
double skl_in_parts(double a, const double* t, const double* x, int n, double* terms,
                    int threads) {
  if (n < 1) return 0.0;
  const double sigma = std::signbit(a) ? -1.0 : 1.0;
  const double abs_a = std::fabs(a);
  in_parts(1, n, threads, [&](int lo, int hi) {
    PowerOfSpacing power(abs_a);
    for (int i = lo; i < hi; ++i) {
      const double e = x[i] - sigma * power(t[i] - t[i - 1]) * x[i - 1];
      terms[i] = e * e;
    }
  });
  double s = 0.0;
  for (int i = 1; i < n; ++i) s += terms[i];
  return s + (a * a) * (x[n - 1] * x[n - 1]);
}

}  // namespace

// Minimum of f(., t, x, n): see minimise.
double brent(double c1, double c2, double c3, Objective f, double tol, double& xmin,
             const double* t, const double* x, int n) {
  return minimise(c1, c2, c3, [&](double a) { return f(a, t, x, n); }, tol, xmin);
}

// AR(1) persistence of x at times t (n points, times increasing), in double. wt and wx (n
// entries each) receive the times and values as doubles; the times are then rescaled by
// b = -ln(rho) / d, with rho the lag-one ratio sum x[i]x[i-1] / sum x[i]^2 and d the mean
// spacing, so that the first guess of tau is one unit. a minimises skl over [-2, 2] from 0.3678;
// tau = -1 / (b ln a), or -999.999 when a <= 0. Where the scaling does not exist (n < 2, a
// lag-one product sum that is not positive or not a number, a mean spacing that is zero or not
// finite, or b zero or not finite) nothing is minimised: a = 0 and tau = -999.999, silently.
void rhoest(const float* t, const float* x, int n, double& a, double& tau, double* wt,
            double* wx, int threads) {
  constexpr double kNoPersistence = -999.999;
  for (int i = 0; i < n; ++i) {
    wt[i] = double(t[i]);
    wx[i] = double(x[i]);
  }
  a = 0.0;
  tau = kNoPersistence;
  if (n < 2) return;

  double lag = 0.0;
  double sq = 0.0;
  for (int i = 1; i < n; ++i) {
    lag += wx[i] * wx[i - 1];
    sq += wx[i] * wx[i];
  }
  if (!(lag > 0.0)) return;
  const double rho = lag / sq;
  const double d = (wt[n - 1] - wt[0]) / double(n - 1);
  if (!(d != 0.0 && std::isfinite(d))) return;
  const double b = -std::log(rho) / d;
  if (!(b != 0.0 && std::isfinite(b))) return;

  for (int i = 0; i < n; ++i) wt[i] = b * wt[i];
  if (threads > 1 && n / kTermsPerThread > 1) {
    // Each evaluation is one power per point: on several threads for a long series.
    std::vector<double> terms(static_cast<std::size_t>(n));
    minimise(-2.0, 0.3678, 2.0,
             [&](double c) { return skl_in_parts(c, wt, wx, n, terms.data(), threads); }, 3.0e-8,
             a);
  } else {
    brent(-2.0, 0.3678, 2.0, skl, 3.0e-8, a, wt, wx, n);
  }
  tau = (a <= 0.0) ? kNoPersistence : -1.0 / (b * std::log(a));
}

}  // namespace brelvan
