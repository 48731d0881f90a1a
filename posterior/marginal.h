// The marginal likelihood of a ramp's change points: the levels and the noise scale integrated
// out analytically under AR(1) noise on uneven times, for every pair of the search rectangle in
// O(1) after O(n) sums.
#pragma once

#include <vector>

#include "model/groups.h"

namespace brelvan::posterior {

// One series whitened for one persistence time tau, reduced to the running sums the pairs of
// one rectangle read. Whitening divides by the noise scales s_k = w_k^-1/2 and takes the
// one-step prediction errors of the AR(1) process, z_k - phi_k z_{k-1} over sqrt(1 - phi_k^2),
// phi_k = exp(-(t_k - t_{k-1}) / tau). P, Q and Y are the whitened constant, time (from the
// origin) and data (centred at their weighted mean).
struct Whitened {
  int n = 0;
  SrchI rect;
  double tau = 0.0;
  double origin = 0.0;       // times enter as t - origin, the middle of the rectangle's span
  double centre = 0.0;       // the data enter as x - centre
  double log_det_corr = 0.0; // log det of the correlation matrix, sum of log(1 - phi_k^2)
  double constant = 0.0;     // the pair-independent part of the log marginal likelihood
  double YY = 0.0;           // sum of Y^2
  std::vector<double> t;     // the times in double
  // Over k <= i - 1 (0-based) for i = i1l..i1r: sums of P^2 and P Y (index i - i1l).
  std::vector<double> leftPP, leftPY;
  // Over k >= j (0-based) for j = i2l..i2r (index j - i2l).
  std::vector<double> rightPP, rightPY;
  // Over k = i1l .. i1l + m - 1 (0-based), m = 0 .. i2r - i1l: P^2, P Q, Q^2, P Y, Q Y.
  std::vector<double> PP, PQ, QQ, PY, QY;
};

// The sums of the series (t, x, w) of n points for the rectangle rect and persistence time tau
// (in the unit of t; 0 for white noise) into out (its arrays reused), in double, every sum in
// index order. Preconditions (the caller checks): n >= 3, times finite and strictly increasing,
// x finite, w positive and finite, 1 <= i1l <= i1r <= n, 1 <= i2l <= i2r <= n, i1l < i2r,
// tau >= 0 and finite. A tau so long against a spacing that 1 - phi^2 rounds to 0 makes every
// pair degenerate (log_det_corr = -inf).
void whiten(const double* t, const double* x, const double* w, int n, const SrchI& rect,
            double tau, Whitened& out);

// One pair's marginal likelihood and the conditional law of its levels.
struct PairFit {
  double log_evidence;  // log p(x | t1, t2, tau), every constant included
  double x1, x2;        // generalised least-squares levels (not centred)
  double s1, s2;        // scales of their Student t laws, n - 2 degrees of freedom
};

// The pair of change points t1 = t[i - 1], t2 = t[j - 1] (1-based i < j inside w.rect) into f,
// in double, O(1). With flat priors on the levels and 1 / sigma on the noise scale,
//   p(x | i, j, tau) = Gamma(m / 2) / (2 pi^(m / 2)) prod(s_k)^-1 det(R)^-1/2 det(X'X)^-1/2
//                      RSS^(-m / 2),  m = n - 2,
// X the whitened ramp columns (a_k: 1 up to t1, the line to 0 at t2, 0 after; and 1 - a_k), RSS
// the whitened residual sum of squares. The middle k = i .. j - 1 (0-based, t1 < t_k <= t2) is
// where a_k = (t2 - t_k) / (t2 - t1) for both t_k and t_(k-1), so its whitened column is the
// line of P and Q; j = i + 1 is a middle of the one point t2 and needs nothing else. False when
// the pair is degenerate (det(X'X) or RSS not positive or not finite): the pair gets no weight.
bool fit_pair(const Whitened& w, int i, int j, PairFit& f);

}  // namespace brelvan::posterior
