#include "posterior/marginal.h"

#include <cmath>

namespace brelvan::posterior {

void whiten(const double* t, const double* x, const double* w, int n, const SrchI& rect,
            double tau, Whitened& out) {
  const double pi = 3.141592653589793;
  out.n = n;
  out.rect = rect;
  out.tau = tau;
  out.t.assign(t, t + n);
  // The middle of the span the change points range over: the time sums grow with the square of
  // the distance from the origin, and a short ramp's middle sums are their small differences.
  out.origin = 0.5 * (t[rect.i1l - 1] + t[rect.i2r - 1]);
  double sw = 0.0, swx = 0.0, sum_log_w = 0.0;
  for (int k = 0; k < n; ++k) {
    sw += w[k];
    swx += w[k] * x[k];
    sum_log_w += std::log(w[k]);
  }
  out.centre = swx / sw;
  std::vector<double> P(n), Q(n), Y(n);
  double log_det = 0.0;
  for (int k = 0; k < n; ++k) {
    const double h = std::sqrt(w[k]);
    const double p = h, q = h * (t[k] - out.origin), y = h * (x[k] - out.centre);
    if (k == 0 || tau == 0.0) {
      P[k] = p, Q[k] = q, Y[k] = y;
      continue;
    }
    const double gap = (t[k] - t[k - 1]) / tau;
    const double phi = std::exp(-gap);
    const double v = -std::expm1(-2.0 * gap);  // 1 - phi^2 without its cancellation
    log_det += std::log(v);
    const double r = std::sqrt(v);
    const double hp = std::sqrt(w[k - 1]);
    P[k] = (p - phi * hp) / r;
    Q[k] = (q - phi * hp * (t[k - 1] - out.origin)) / r;
    Y[k] = (y - phi * hp * (x[k - 1] - out.centre)) / r;
  }
  out.log_det_corr = log_det;
  const double m = n - 2.0;
  out.constant = std::lgamma(0.5 * m) - std::log(2.0) - 0.5 * m * std::log(pi) +
                 0.5 * sum_log_w - 0.5 * log_det;

  const int nl = rect.i1r - rect.i1l + 1, nr = rect.i2r - rect.i2l + 1;
  out.leftPP.assign(nl, 0.0);
  out.leftPY.assign(nl, 0.0);
  out.rightPP.assign(nr, 0.0);
  out.rightPY.assign(nr, 0.0);
  double spp = 0.0, spy = 0.0, syy = 0.0;
  for (int k = 0; k < n; ++k) {
    spp += P[k] * P[k];
    spy += P[k] * Y[k];
    syy += Y[k] * Y[k];
    if (k + 1 >= rect.i1l && k + 1 <= rect.i1r) {
      out.leftPP[k + 1 - rect.i1l] = spp;
      out.leftPY[k + 1 - rect.i1l] = spy;
    }
  }
  out.YY = syy;
  // From the far end, so that a short right part is not the difference of two long sums.
  spp = 0.0, spy = 0.0;
  for (int k = n - 1; k >= 0; --k) {
    if (k + 1 >= rect.i2l && k + 1 <= rect.i2r) {
      out.rightPP[k + 1 - rect.i2l] = spp;
      out.rightPY[k + 1 - rect.i2l] = spy;
    }
    spp += P[k] * P[k];
    spy += P[k] * Y[k];
  }
  const int len = rect.i2r - rect.i1l;
  for (std::vector<double>* v : {&out.PP, &out.PQ, &out.QQ, &out.PY, &out.QY}) v->assign(len + 1, 0.0);
  for (int m2 = 0; m2 < len; ++m2) {
    const int k = rect.i1l + m2;
    out.PP[m2 + 1] = out.PP[m2] + P[k] * P[k];
    out.PQ[m2 + 1] = out.PQ[m2] + P[k] * Q[k];
    out.QQ[m2 + 1] = out.QQ[m2] + Q[k] * Q[k];
    out.PY[m2 + 1] = out.PY[m2] + P[k] * Y[k];
    out.QY[m2 + 1] = out.QY[m2] + Q[k] * Y[k];
  }
}

bool fit_pair(const Whitened& w, int i, int j, PairFit& f) {
  const SrchI& r = w.rect;
  const double t1 = w.t[i - 1], t2 = w.t[j - 1];
  const double inv = 1.0 / (t2 - t1);
  // In the middle a = (t2 - t) / (t2 - t1) and b = 1 - a = (t - t1) / (t2 - t1); with the
  // whitened time Q measured from the origin, their columns are (u P - Q) / d and (Q - v P) / d.
  const double u = t2 - w.origin, v = t1 - w.origin;
  const int a = i - r.i1l, b = j - r.i1l;
  const double dPP = w.PP[b] - w.PP[a], dPQ = w.PQ[b] - w.PQ[a], dQQ = w.QQ[b] - w.QQ[a];
  const double dPY = w.PY[b] - w.PY[a], dQY = w.QY[b] - w.QY[a];
  const double mAA = (u * u * dPP - 2.0 * u * dPQ + dQQ) * inv * inv;
  const double mBB = (v * v * dPP - 2.0 * v * dPQ + dQQ) * inv * inv;
  const double mAB = ((u + v) * dPQ - u * v * dPP - dQQ) * inv * inv;
  const double Haa = w.leftPP[i - r.i1l] + mAA, Hbb = w.rightPP[j - r.i2l] + mBB, Hab = mAB;
  const double ga = w.leftPY[i - r.i1l] + (u * dPY - dQY) * inv;
  const double gb = w.rightPY[j - r.i2l] + (dQY - v * dPY) * inv;
  const double det = Haa * Hbb - Hab * Hab;
  if (!(det > 0.0) || !std::isfinite(det) || !std::isfinite(w.constant)) return false;
  const double b1 = (Hbb * ga - Hab * gb) / det, b2 = (Haa * gb - Hab * ga) / det;
  const double rss = w.YY - (b1 * ga + b2 * gb);
  if (!(rss > 0.0) || !std::isfinite(rss)) return false;
  const double m = w.n - 2.0;
  f.log_evidence = w.constant - 0.5 * std::log(det) - 0.5 * m * std::log(rss);
  f.x1 = b1 + w.centre;
  f.x2 = b2 + w.centre;
  const double s2 = rss / m / det;
  f.s1 = std::sqrt(s2 * Hbb);
  f.s2 = std::sqrt(s2 * Haa);
  return true;
}

}  // namespace brelvan::posterior
