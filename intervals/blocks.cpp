#include "intervals/blocks.h"

#include <cmath>

namespace brelvan::calibration {

StretchLaw stretch_law(const Design& d, int first, int last, bool backward, double tau) {
  StretchLaw law;
  law.first = first;
  law.last = last;
  law.tbar = (d.T[last + 1] - d.T[first]) / (d.W[last + 1] - d.W[first]);
  const int N = last - first + 1;
  // The k-th point travelled (k = 1..N) and the point before it (k = 0: the neighbour).
  const auto at = [&](int k) { return backward ? last + 1 - k : first - 1 + k; };
  const auto coefficient = [&](int k) {  // correlation of the noise at points k - 1 and k
    return tau > 0.0 ? std::exp(-std::fabs(d.t[at(k)] - d.t[at(k - 1)]) / tau) : 0.0;
  };
  // e_k = a_k e_{k-1} + s_k z_k, so sum_k c_k e_k = a_1 H_1 e_0 + sum_k s_k H_k z_k with
  // H_k = c_k + a_{k+1} H_{k+1}: the covariance is sum_k s_k^2 H_k H_k', summed from the far end.
  double H[3] = {0.0, 0.0, 0.0}, C[3][3] = {};
  double a_next = 0.0;
  for (int k = N; k >= 1; --k) {
    const int p = at(k);
    const double c[3] = {d.sw[p], d.sw[p] * (d.tau[p] - law.tbar), k == N ? 1.0 : 0.0};
    for (int r = 0; r < 3; ++r) H[r] = c[r] + a_next * H[r];
    const double a = coefficient(k);
    const double s2 = 1.0 - a * a;
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q <= r; ++q) C[r][q] += s2 * H[r] * H[q];
    a_next = a;
  }
  for (int r = 0; r < 3; ++r) law.mean[r] = a_next * H[r];
  // Cholesky; a pivot that rounding leaves at or below a 1e-13 share of its diagonal (the law
  // has no spread in that direction) keeps its column at zero.
  for (int q = 0; q < 3; ++q) {
    double p = C[q][q];
    for (int k = 0; k < q; ++k) p -= law.chol[q][k] * law.chol[q][k];
    if (!(p > 1e-13 * C[q][q])) continue;
    law.chol[q][q] = std::sqrt(p);
    for (int r = q + 1; r < 3; ++r) {
      double v = C[r][q];
      for (int k = 0; k < q; ++k) v -= law.chol[r][k] * law.chol[q][k];
      law.chol[r][q] = v / law.chol[q][q];
    }
  }
  return law;
}

BlockPlan block_plan(const Design& d, double tau) {
  BlockPlan plan;
  plan.tc = d.t[0] - d.tau[0];
  if (d.world != nullptr || !d.restricted) return plan;
  const SrchI& r = d.rect;
  const int A0 = r.i1l - 1, A1 = r.i1r - 1;            // the first window's points
  const int B0 = std::max(r.i1l, r.i2l - 1) - 1, B1 = r.i2r - 1;  // the second's
  const int n = d.n;
  plan.a0 = A0 >= kMinStretch ? A0 : 0;
  const int last = n - 1 - B1 >= kMinStretch ? B1 : n - 1;
  const bool middle = B0 - A1 - 1 >= kMinStretch;
  if (middle) {
    plan.a1 = A1;
    plan.b0 = B0;
    plan.b1 = last;
  } else {
    plan.a1 = last;
    plan.b0 = last + 1;
    plan.b1 = last;
  }
  const int one_by_one = (plan.a1 - plan.a0 + 1) + (plan.b1 - plan.b0 + 1);
  if (8 * double(one_by_one) > double(n)) return plan;
  plan.used = true;
  if (plan.a0 > 0) plan.left = stretch_law(d, 0, plan.a0 - 1, true, tau);
  if (middle) plan.middle = stretch_law(d, plan.a1 + 1, plan.b0 - 1, false, tau);
  if (last < n - 1) plan.right = stretch_law(d, last + 1, n - 1, false, tau);
  return plan;
}

}  // namespace brelvan::calibration
