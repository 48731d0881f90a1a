/*
 * Measures how strongly the residuals of two fits correlate and how much of a lag's variance such
 * shared noise removes. One path pairs residuals by nearest time and scales a kernel-weighted
 * cross moment. The other whitens a fit's data, refits the two levels for each pair of ramp times
 * and sums the gradient of the posterior mean times; those gradients then enter quadratic forms in
 * the noise covariance, whose ratio is the share. An influence must be passed on with the fit it
 * was built from, because its entries follow that fit's times.
 */
#include "events/shared_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/error.h"

namespace brelvan::events {

namespace {

// The index in t (n >= 1 increasing) of the time nearest to v (ties: the earlier); j is where
// the search starts and is left there, so that increasing v walk t once.
int nearest(const std::vector<float>& t, int n, double v, int& j) {
  while (j + 1 < n && static_cast<double>(t[j + 1]) <= v) ++j;
  // With t = 0, 1, 2 and v = 1.6 the loop stops at j = 1 and the answer is 2, since 0.4 < 0.6; v =
  // 1.5 is a tie and gives 1.
  if (j + 1 < n && static_cast<double>(t[j]) < v &&
      static_cast<double>(t[j + 1]) - v < v - static_cast<double>(t[j]))
    return j + 1;
  return j;
}

// Taken about zero, without removing the mean: 3 and 4 give sqrt(12.5) = 3.54. n must be at least
// 1.
double root_mean_square(const std::vector<float>& r, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(r[i]) * static_cast<double>(r[i]);
  return std::sqrt(s / static_cast<double>(n));
}

// Adds sum(r_a r_b k) and sum(k^2) over the points of a paired with their nearest in b.
void nearest_sums(const engine::Fit& a, double tau_a, const engine::Fit& b, double tau_b,
                  double& cross, double& kk) {
  int j = 0;
  for (int i = 0; i < a.nreg; ++i) {
    const double t = static_cast<double>(a.treg[i]);
    const int k = nearest(b.treg, b.nreg, t, j);
    const double w = cross_kernel(std::fabs(t - static_cast<double>(b.treg[k])), tau_a, tau_b);
    cross += static_cast<double>(a.r[i]) * static_cast<double>(b.r[k]) * w;
    // A product is expected to be near rho s_a s_b w, so weighting it by w and dividing by the sum
    // of w^2 undoes the decay: distant pairs count little instead of pulling rho towards 0.
    kk += w * w;
  }
}

// sum over i, j of u[i] v[j] k(|ta_i - tb_j|), k the kernel exp(-d / tau) (white when tau <= 0:
// equal times only), by a forward and a backward sweep over the merged times: the forward sweep
// carries the points of a at or before each point of b, the backward those after.
double kernel_form(const std::vector<float>& ta, const std::vector<double>& u, int na,
                   const std::vector<float>& tb, const std::vector<double>& v, int nb,
                   double tau) {
  const auto decay = [&](double dt) {
    if (tau > 0.0) return std::exp(-dt / tau);
    return dt == 0.0 ? 1.0 : 0.0;
  };
  double sum = 0.0, acc = 0.0, last = 0.0;
  bool any = false;
  for (int i = 0, j = 0; j < nb;) {
    const bool take_a = i < na && static_cast<double>(ta[i]) <= static_cast<double>(tb[j]);
    const double t = static_cast<double>(take_a ? ta[i] : tb[j]);
    // acc holds the sum of u[i] k(last - ta_i), and one factor ages all its terms because
    // exponentials of successive gaps multiply. With ta = 0, 1, tb = 1, unit weights and tau = 1,
    // acc goes 1, 0.368, 1.368, and 1.368 is added to sum.
    if (any) acc *= decay(t - last);
    any = true;
    last = t;
    if (take_a) acc += u[i++];
    else sum += v[j++] * acc;
  }
  acc = 0.0, any = false;
  for (int i = na - 1, j = nb - 1; j >= 0;) {
    // Strictly later here against "at or before" in the forward sweep, so that points at equal
    // times are counted once.
    const bool take_a = i >= 0 && static_cast<double>(ta[i]) > static_cast<double>(tb[j]);
    const double t = static_cast<double>(take_a ? ta[i] : tb[j]);
    if (any) acc *= decay(last - t);
    any = true;
    last = t;
    if (take_a) acc += u[i--];
    else sum += v[j--] * acc;
  }
  return sum;
}

}  // namespace

Influence posterior_mean_influence(const engine::Fit& f, const engine::RampPosterior& p,
                                   double tau) {
  Influence h;
  const int n = f.nreg;
  if (n < 3 || p.pairs.empty()) return h;
  // The AR(1) whitening on the fit's times: w_0 = v_0, w_k = (v_k - phi_k v_(k-1)) / c_k.
  std::vector<double> phi(n, 0.0), c(n, 1.0), y(n), Ly(n);
  for (int k = 0; k < n; ++k) {
    if (k > 0 && tau > 0.0) {
      // A gap of 2 with tau = 2 gives phi = 0.368 and c = 0.930. For tau <= 0 phi stays 0 and c
      // stays 1, and the whitening changes nothing.
      phi[k] = std::exp(-(static_cast<double>(f.treg[k]) - static_cast<double>(f.treg[k - 1])) / tau);
      c[k] = std::sqrt(1.0 - phi[k] * phi[k]);
    }
    y[k] = static_cast<double>(f.xreg[k]) / static_cast<double>(f.sreg[k]);
    Ly[k] = k == 0 ? y[0] : (y[k] - phi[k] * y[k - 1]) / c[k];
  }
  // The indices in the pairs count from 1.
  const auto time = [&](int i) { return static_cast<double>(f.treg[i - 1]); };
  double mean1 = 0.0, mean2 = 0.0;
  for (const posterior::PairWeight& w : p.pairs) {
    // Both means must be complete before the next loop, which weights each pair by its distance
    // from them.
    const double q = std::exp(w.log_probability);
    mean1 += q * time(w.i);
    mean2 += q * time(w.j);
  }
  h.t1.assign(n, 0.0);
  h.t2.assign(n, 0.0);
  std::vector<double> u1(n), u2(n), r(n);
  for (const posterior::PairWeight& w : p.pairs) {
    const double q = std::exp(w.log_probability);
    if (!(q > 1e-12)) continue;
    const double T1 = time(w.i), T2 = time(w.j);
    double prev1 = 0.0, prev2 = 0.0, a11 = 0.0, a12 = 0.0, a22 = 0.0, b1 = 0.0, b2 = 0.0;
    for (int k = 0; k < n; ++k) {
      const double t = static_cast<double>(f.treg[k]), s = static_cast<double>(f.sreg[k]);
      // The second level's share of the ramp: T1 = 10, T2 = 16 and t = 13 give 0.5. The two tests
      // come first, so T1 = T2 makes a step and no division by zero.
      const double v2 = t <= T1 ? 0.0 : t >= T2 ? 1.0 : (t - T1) / (T2 - T1);
      const double x1 = (1.0 - v2) / s, x2 = v2 / s;
      // The ramp's columns get the same whitening as the data, so the plain normal equations below
      // solve the generalised least squares.
      u1[k] = k == 0 ? x1 : (x1 - phi[k] * prev1) / c[k];
      u2[k] = k == 0 ? x2 : (x2 - phi[k] * prev2) / c[k];
      prev1 = x1, prev2 = x2;
      a11 += u1[k] * u1[k], a12 += u1[k] * u2[k], a22 += u2[k] * u2[k];
      b1 += u1[k] * Ly[k], b2 += u2[k] * Ly[k];
    }
    const double det = a11 * a22 - a12 * a12;
    if (!(det > 0.0)) continue;
    const double l1 = (a22 * b1 - a12 * b2) / det, l2 = (a11 * b2 - a12 * b1) / det;
    double S = 0.0;
    for (int k = 0; k < n; ++k) {
      r[k] = Ly[k] - l1 * u1[k] - l2 * u2[k];
      S += r[k] * r[k];
    }
    if (!(S > 0.0)) continue;
    // d log L / dy = -(n - 2) R^-1 e / S, R^-1 e = L' r.
    const double g = -static_cast<double>(n - 2) / S;
    const double f1 = q * (T1 - mean1) * g, f2 = q * (T2 - mean2) * g;
    for (int k = 0; k < n; ++k) {
      // The transposed whitening: point k enters row k and, through phi, row k + 1; the last point
      // has only its own row.
      const double back = r[k] / c[k] - (k + 1 < n ? phi[k + 1] * r[k + 1] / c[k + 1] : 0.0);
      h.t1[k] += f1 * back;
      h.t2[k] += f2 * back;
    }
  }
  h.midpoint.resize(n);
  for (int k = 0; k < n; ++k) h.midpoint[k] = 0.5 * (h.t1[k] + h.t2[k]);
  return h;
}

LagShares cancelled_shares(const engine::Fit& a, const Influence& ha, const brelvan::RampNoise& na,
                           const engine::Fit& b, const Influence& hb, const brelvan::RampNoise& nb,
                           double rho) {
  LagShares shares;
  const auto usable = [](const brelvan::RampNoise& n) {
    return std::isfinite(n.sigma) && n.sigma > 0.0 && std::isfinite(n.tau) && n.tau >= 0.0;
  };
  // Testing t1 is enough, since posterior_mean_influence fills all three vectors or none.
  if (!usable(na) || !usable(nb) || !std::isfinite(rho) || ha.t1.empty() || hb.t1.empty())
    return shares;
  const double tau = 0.5 * (na.tau + nb.tau);
  const auto share = [&](const std::vector<double>& u, const std::vector<double>& v) {
    const double va = na.sigma * na.sigma * kernel_form(a.treg, u, a.nreg, a.treg, u, a.nreg, na.tau);
    const double vb = nb.sigma * nb.sigma * kernel_form(b.treg, v, b.nreg, b.treg, v, b.nreg, nb.tau);
    const double cov = rho * na.sigma * nb.sigma * kernel_form(a.treg, u, a.nreg, b.treg, v, b.nreg, tau);
    // With the same fit, influence and noise on both sides va = vb = V and cov = rho V, so the
    // share is rho.
    const double s = 2.0 * cov / (va + vb);
    return std::isfinite(s) && va + vb > 0.0 ? s : 0.0;
  };
  shares.t1 = share(ha.t1, hb.t1);
  shares.t2 = share(ha.t2, hb.t2);
  shares.midpoint = share(ha.midpoint, hb.midpoint);
  return shares;
}

double cross_kernel(double d, double tau_a, double tau_b) {
  const double tau = 0.5 * (tau_a + tau_b);
  if (tau > 0.0) return std::exp(-d / tau);
  return d == 0.0 ? 1.0 : 0.0;
}

double residual_cross_correlation(const engine::Fit& a, double tau_a, const engine::Fit& b,
                                  double tau_b) {
  if (a.nreg < 1 || b.nreg < 1) return 0.0;
  double cross = 0.0, kk = 0.0;
  nearest_sums(a, tau_a, b, tau_b, cross, kk);
  // The second direction adds to the same sums, so the estimate does not depend on which fit comes
  // first, up to rounding.
  nearest_sums(b, tau_b, a, tau_a, cross, kk);
  const double rho = cross / (root_mean_square(a.r, a.nreg) * root_mean_square(b.r, b.nreg) * kk);
  // Residuals that are all zero, or a kernel sum of 0, make this a division by zero; no
  // correlation is reported then.
  if (!std::isfinite(rho)) return 0.0;
  return std::clamp(rho, -1.0, 1.0);
}

}  // namespace brelvan::events
