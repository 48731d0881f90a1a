// The change-point search with the sum of squares screened in constant time.
//
// rfit walks the same candidates in the same order as rfit_reference, updates the same ten
// segment sums in the same sequence and computes the levels with the same code, so x1, x2 and d
// of every candidate are the reference's to the last bit. Only the sum of squares differs in
// how it is had: the one-pass sum (candidate_ssq, O(nreg)) is replaced, wherever that cannot
// change the outcome, by an O(1) value from running sums of centred data together with a proven
// interval [lo, hi] that contains the one-pass sum. The best candidate is replaced exactly when
// the reference replaces it:
//   lo(c) >= S(best)          c cannot be strictly smaller: skipped;
//   hi(c) <  S(best)          c is strictly smaller: it becomes the best;
//   otherwise                 the one-pass sums decide, computed as the reference does.
// S(best) itself is computed only when needed (while it is not, its own interval stands in for
// it) and at the end for the returned ssq.
//
// Error bound. u = 2^-53, gamma(k) = k u / (1 - k u). For a candidate with levels x1, x2 and
// g = (x2 - x1) d (the doubles the one-pass sum uses), let
//   S* = sum_left w (x1 - x)^2 + sum_mid w (x1 + (t - t1) g - x)^2 + sum_right w (x2 - x)^2
// in exact arithmetic. Weights are non-negative (otherwise the reference runs instead).
//
// (a) The one-pass sum S^. Left and right residuals are one subtraction, r^ = r (1 + e). In the
//     middle, with p = t - t1: |r^ - r| <= u |r| + mu, mu = gamma(4) (|x1| + |p g|). Each term
//     w r^2 takes two roundings and the sum of n non-negative terms n - 1 more, so
//     S^ = sum w r^2 (1 + th), |th| <= gamma(n + 1). Expanding (|r| (1 +- u) +- mu)^2 and using
//     2 sum w |r| mu <= 2 sqrt(S* sum w mu^2) <= eta S* + sum w mu^2 / eta (Cauchy-Schwarz, then
//     2ab <= eta a^2 + b^2 / eta):
//       |S^ - S*| <= (gamma(n + 1) + 3u + 2 eta) S* + 2 (1 + 1/eta) sum w mu^2,
//     and with p = tau - tau1 (times centred at tc): sum w mu^2 <= 3 gamma(4)^2 (x1^2 W +
//     g^2 (ATT + tau1^2 W)), W = sum w, ATT = sum w tau^2, AYY = sum w y^2 (y = x - c).
// (b) The screened value S~ is the expansion of the same three sums of squares in centred
//     data, with a1 = x1 - c, a2 = x2 - c, b = a1 - g tau1:
//       a1^2 WL - 2 a1 YL + YYL + a2^2 WR - 2 a2 YR + YYR
//       + b^2 S0 + 2 b g T1 + g^2 T2 - 2 b YM - 2 g TYM + YYM.
//     Three sources of error:
//     - Centring and the rounding of a1, a2, tau1, b, tau, y move each residual by at most
//       gamma(3) (|a1| + |a2| + |g tau1|) + gamma(3) (|g tau| + |y|); with the same
//       Cauchy-Schwarz step this costs eta S* + (1 + 1/eta) 6 gamma(3)^2 (h W + q + AYY), where
//       h = a1^2 + a2^2 + b^2 + (g tau1)^2 and q = g^2 ATT.
//     - The running sums are recomputed directly (n additions) every R rows and updated in
//       between at most twice per candidate, R n candidates, so at most K = (2R + 1) n times;
//       each update rounds once and the products of a point round twice (the same rounded
//       product is added and later subtracted), so a running sum Z is off by at most
//       gamma(K + 3) AZ, AZ the sum over all points of |z|. (Without the recomputation K would
//       grow as n^2, and with it the bound on narrow ramps, whose slope multiplies T2.)
//     - The expansion itself takes at most 16 roundings on any product path, so it is off by at
//       most gamma(16) times the expansion with every term taken absolutely.
//     Both of the last two are bounded by gamma(K + 20) G with G the absolute expansion over
//     all points; Cauchy-Schwarz (sum w |y| <= sqrt(W AYY) and alike) gives
//     G <= 3 h W + 2 q + 7 AYY. Altogether
//       |S~ - S*| <= eta S* + eps (3 h W + 3 q + 7 AYY), eps = gamma(K + 20) + 2 (1 + 1/eta)
//       gamma(3)^2.
// (c) Underflow adds at most 2^-1075 per product, carried through at most a coefficient and a
//     sum; 2^-1000 (n + 16) (1 + h + g^2 + x1^2) (1 + W + ATT + AYY) covers it.
// Combining (a) to (c): with kappa = gamma(n + 2) + 16u + 4 eta and A the sum of the absolute
// terms, each taken twice (the margin also covers the rounding of W, ATT, AYY, h and of A
// itself),
//   lo = S~ (1 - kappa) - A,   hi = max(S~, 0) (1 + kappa) + 2A
// enclose S^ (a negative lo is harmless, S^ >= 0). eta = 2^-26 keeps the relative part near
// 6e-8 and the absolute part negligible. K u must stay far below one, which holds far beyond
// the capacity of 7000 points.
// Any non-finite intermediate (equal times give an infinite d; overflow) makes lo or hi
// infinite or not a number, which counts as undecided, so the one-pass sums decide; so do
// levels or a slope beyond 2^250, where the one-pass sum itself could overflow.
//
// Prescreen. Most candidates are far worse than the best and are dropped before their levels
// are computed. Whatever the levels, S* >= L + R with L = min_a sum_left w (a - x)^2 =
// YYL - YL^2 / WL and R the same on the right (the middle counts as 0); L depends on i only,
// R on j only. Let thr be S(best) (or hi(best) while S(best) is not known) and suppose the
// one-pass sum S^ of the candidate were below thr. With all weights positive, wmin the
// smallest and X the largest |x|:
//   - sum w r^^2 <= S^ / (1 - gamma(n + 1)) < thr', so |x1 - (left mean)| <= sqrt(thr' / WL)
//     and |x1| <= X + sqrt(thr' / wmin);
//   - |p g| <= |x1| + |x| + |r| in the middle, hence mu <= gamma(6) (2 |x1| + X + |r^|) and
//     sum w mu^2 <= 3 gamma(6)^2 (9 X^2 W + (8 W / wmin + 1) thr');
//   - by (a), S* <= (S^ + sum w mu^2 / eta) / (1 - rho), rho = gamma(n + 1) + 2u + eta,
//     so S* < (thr (1 + C1) + C0) / (1 - rho) with C1, C0 from the line above.
// So L + R at or above that value proves S^ >= thr: the candidate cannot replace the best.
// The computed L~ + R~ (from own running sums of w, w y, w y^2, recomputed with the others)
// errs by (i) the centring of y, at most eta (L + R) + 2 (1 + 1/eta) u^2 AYY (the minimum of a
// sum of squares moves like the sum itself), (ii) the running sums, gamma(K + 3) AZ each,
// which through YY - Y^2 / W (with |Y| / W <= sqrt(YY / W)) gives at most
// gamma(K + 3) AYY (3 + 2 W / wmin) per side, and (iii) three roundings of the formula; all of
// it, doubled, is E. Underflow adds at most 2^-1075 / wmin to a side and 2^-1075 (1 + w) to a
// term of S^; 2^-900 (n + 16) (1 + W + AYY + 1 / wmin) covers it. The test, with 16u of slack
// for its own roundings,
//   (L~ + R~) (1 - eta - 16u) >= thr (1 + C1) (1 + 2 rho + 16u) + 2 (E + 2 C0 + tiny),
// needs W / wmin moderate (gamma(K) W / wmin <= 2^-20, else the prescreen is off). thr only
// decreases during the walk, so a test against an older thr is still a proof.
#include <cmath>
#include <limits>

#include "regression/ramp.h"
#include "regression/search.h"
#include "regression/serpentine.h"

namespace brelvan {

namespace {

constexpr double kUnit = 0x1p-53;
constexpr double kEta = 0x1p-26;
constexpr double kMaxFinite = std::numeric_limits<double>::max();
// Levels and slope up to 2^250 keep every residual, square and sum of the one-pass sum finite.
constexpr double kModerate = 0x1p500;
// Rows between two direct recomputations of the centred sums (R above): a recomputation costs
// about as much as a row, so 8 keeps it near a tenth of the walk at most.
constexpr int kRowsPerRecompute = 8;
// Candidates whose levels and screens are computed together: independent of each other, they
// keep the divider and the multipliers busy where one candidate alone is a chain of latencies.
constexpr int kBatch = 64;

constexpr double gamma(double k) { return k * kUnit / (1.0 - k * kUnit); }

// Running sums of centred data for the screened sum of squares: y = x - c, tau = t - tc.
// The weights of the three segments are the reference's WL, S0 and WR.
// WLc and WRc repeat the reference's WL and WR, but recomputed with the others.
struct CentredSums {
  double WLc = 0, YL = 0, YYL = 0;                  // left: w, w y, w y^2
  double T1 = 0, T2 = 0, YM = 0, TYM = 0, YYM = 0;  // middle: w tau, w tau^2, w y, w tau y, w y^2
  double WRc = 0, YR = 0, YYR = 0;                  // right: w, w y, w y^2
};

struct PointTerms {
  double w, wy, wyy, wt, wtt, wty;
};

inline PointTerms terms(const float* treg, const float* xreg, const float* wreg, int k, double tc,
                        double c) {
  const double w = wreg[k - 1];
  const double tau = double(treg[k - 1]) - tc;
  const double y = double(xreg[k - 1]) - c;
  const double wy = w * y;
  const double wt = w * tau;
  return {w, wy, wy * y, wt, wt * tau, wt * y};
}

inline void add(CentredSums& s, const PointTerms& p, Segment seg) {
  switch (seg) {
    case Segment::left:
      s.WLc += p.w;
      s.YL += p.wy;
      s.YYL += p.wyy;
      break;
    case Segment::middle:
      s.T1 += p.wt;
      s.T2 += p.wtt;
      s.YM += p.wy;
      s.TYM += p.wty;
      s.YYM += p.wyy;
      break;
    case Segment::right:
      s.WRc += p.w;
      s.YR += p.wy;
      s.YYR += p.wyy;
      break;
  }
}

inline void remove(CentredSums& s, const PointTerms& p, Segment seg) {
  switch (seg) {
    case Segment::left:
      s.WLc -= p.w;
      s.YL -= p.wy;
      s.YYL -= p.wyy;
      break;
    case Segment::middle:
      s.T1 -= p.wt;
      s.T2 -= p.wtt;
      s.YM -= p.wy;
      s.TYM -= p.wty;
      s.YYM -= p.wyy;
      break;
    case Segment::right:
      s.WRc -= p.w;
      s.YR -= p.wy;
      s.YYR -= p.wyy;
      break;
  }
}

CentredSums centred_direct(const float* treg, const float* xreg, const float* wreg, int nreg,
                           int i, int j, double tc, double c) {
  CentredSums cs;
  for (int k = 1; k <= nreg; ++k) {
    const Segment seg = k <= i ? Segment::left : k < j ? Segment::middle : Segment::right;
    add(cs, terms(treg, xreg, wreg, k, tc, c), seg);
  }
  return cs;
}

// Coefficients of the interval [lo, hi] around the one-pass sum (see the bound above).
struct Screen {
  double tc, c, xall;
  double kH, kG, kX, kP, k0;
  double below, above;
};

// Candidates waiting for their levels and screens, one array per quantity.
struct Pending {
  int m = 0;
  int i[kBatch], j[kBatch];
  double t1[kBatch], t2[kBatch];
  double WL[kBatch], XL[kBatch], S0[kBatch], S1[kBatch], S2[kBatch], Sx[kBatch], Stx[kBatch],
      WR[kBatch], XR[kBatch];
  double YL[kBatch], YYL[kBatch], T1[kBatch], T2[kBatch], YM[kBatch], TYM[kBatch], YYM[kBatch],
      YR[kBatch], YYR[kBatch];
  double x1[kBatch], x2[kBatch], lo[kBatch], hi[kBatch], size[kBatch];

  void push(int ci, int cj, const float* treg, const SegmentSums& s, const CentredSums& cs) {
    i[m] = ci;
    j[m] = cj;
    t1[m] = treg[ci - 1];
    t2[m] = treg[cj - 1];
    WL[m] = s.WL, XL[m] = s.XL, S0[m] = s.S0, S1[m] = s.S1, S2[m] = s.S2, Sx[m] = s.Sx;
    Stx[m] = s.Stx, WR[m] = s.WR, XR[m] = s.XR;
    YL[m] = cs.YL, YYL[m] = cs.YYL, T1[m] = cs.T1, T2[m] = cs.T2, YM[m] = cs.YM;
    TYM[m] = cs.TYM, YYM[m] = cs.YYM, YR[m] = cs.YR, YYR[m] = cs.YYR;
    ++m;
  }

  // Levels exactly as the reference computes them, the screened sum and its interval.
  void evaluate(const Screen& q) {
    for (int k = 0; k < m; ++k) {
      const SegmentSums s{WL[k], XL[k], S0[k], S1[k], S2[k], Sx[k], Stx[k], WR[k], XR[k]};
      double cx1, cx2, d;
      levels_at(t1[k], t2[k], s, q.xall, cx1, cx2, d);
      const double g = (cx2 - cx1) * d;
      const double a1 = cx1 - q.c;
      const double a2 = cx2 - q.c;
      const double gt1 = g * (t1[k] - q.tc);
      const double b = a1 - gt1;
      const double screened =
          (a1 * (a1 * WL[k] - 2.0 * YL[k]) + YYL[k]) + (a2 * (a2 * WR[k] - 2.0 * YR[k]) + YYR[k]) +
          ((b * (b * S0[k] + 2.0 * g * T1[k] - 2.0 * YM[k]) + g * (g * T2[k] - 2.0 * TYM[k])) +
           YYM[k]);
      const double g2 = g * g;
      const double gt1sq = gt1 * gt1;
      const double h = a1 * a1 + a2 * a2 + b * b + gt1sq;
      const double A = q.kH * h + q.kG * g2 + q.kX * (cx1 * cx1) + q.kP * gt1sq + q.k0;
      x1[k] = cx1;
      x2[k] = cx2;
      lo[k] = screened * q.below - A;
      hi[k] = (screened > 0.0 ? screened : 0.0) * q.above + 2.0 * A;
      size[k] = h + g2 + cx1 * cx1;
    }
  }
  // Whether lo and hi of candidate k are finite and the one-pass sum cannot overflow: else the
  // screen does not decide.
  bool bounded(int k) const {
    return lo[k] <= kMaxFinite && hi[k] >= 0.0 && hi[k] <= kMaxFinite && size[k] <= kModerate;
  }
};

struct Best {
  int i = 0, j = 0;
  double x1 = 0, x2 = 0;
  double lo = 0, hi = 0;  // encloses the one-pass sum while it is not known
  bool known = false;     // ssq holds the one-pass sum
  double ssq = 0;
};

}  // namespace

// Same results as rfit_reference, bit for bit, on every input; O(1) per candidate wherever the
// screen decides. Falls back to rfit_reference when a weight is negative or not a number, or
// the data make the centring totals non-finite. No allocation: the pending candidates live in
// a fixed array on the stack.
void rfit(const float* treg, const float* xreg, const float* wreg, int nreg, const SrchI& srch_i,
          float& t1, float& x1, float& t2, float& x2, float& ssq) {
  if (!admissible(srch_i, nreg)) {
    rfit_reference(treg, xreg, wreg, nreg, srch_i, t1, x1, t2, x2, ssq);
    return;
  }
  // Centres and totals of the bound.
  double W = 0, WT = 0, WX = 0, wmin = INFINITY, X = 0;
  bool weights_ok = true;
  for (int k = 0; k < nreg; ++k) {
    const double w = wreg[k];
    if (!(w >= 0.0)) weights_ok = false;
    W += w;
    WT += w * double(treg[k]);
    WX += w * double(xreg[k]);
    wmin = std::fmin(wmin, w);
    X = std::fmax(X, std::fabs(double(xreg[k])));
  }
  Screen q;
  q.tc = WT / W;
  q.c = WX / W;
  double ATT = 0, AYY = 0;
  for (int k = 1; k <= nreg; ++k) {
    const PointTerms p = terms(treg, xreg, wreg, k, q.tc, q.c);
    ATT += p.wtt;
    AYY += p.wyy;
  }
  const double n = nreg;
  const double K = (2.0 * kRowsPerRecompute + 1.0) * n;
  if (!weights_ok || !std::isfinite(W) || !std::isfinite(q.tc) || !std::isfinite(q.c) ||
      !std::isfinite(ATT) || !std::isfinite(AYY) || !(W > 0.0) || K * kUnit > 0x1p-10) {
    rfit_reference(treg, xreg, wreg, nreg, srch_i, t1, x1, t2, x2, ssq);
    return;
  }
  const double eps = gamma(K + 20.0) + 2.0 * (1.0 + 1.0 / kEta) * gamma(3.0) * gamma(3.0);
  const double cE = 12.0 * (1.0 + 1.0 / kEta) * gamma(4.0) * gamma(4.0);
  const double cT = 0x1p-1000 * (n + 16.0) * (1.0 + W + ATT + AYY);
  // A = kH h + kG g^2 + kX x1^2 + kP (g tau1)^2 + k0: the terms of (b), then those of (a)
  // (cE holds the factor two already), each doubled, and (c).
  q.kH = 2.0 * (3.0 * eps * W) + cT;
  q.kG = 2.0 * (3.0 * eps * ATT) + cE * ATT + cT;
  q.kX = cE * W + cT;
  q.kP = cE * W;
  q.k0 = 2.0 * (7.0 * eps * AYY) + cT;
  const double kappa = gamma(n + 2.0) + 16.0 * kUnit + 4.0 * kEta;
  q.below = 1.0 - kappa;
  q.above = 1.0 + kappa;

  // The prescreen (d): (L~ + R~) pre_below >= thr P1 + P0 proves the candidate no better.
  const double ratio = W / wmin;
  const bool prescreen =
      wmin > 0.0 && std::isfinite(X) && std::isfinite(ratio) && gamma(K) * ratio <= 0x1p-20;
  const double rho = gamma(n + 1.0) + 2.0 * kUnit + kEta;
  const double cMu = (3.1 / kEta) * gamma(6.0) * gamma(6.0);
  const double C0 = cMu * 9.0 * X * X * W;
  const double C1 = cMu * (8.0 * ratio + 1.0);
  const double E = 4.0 * AYY * (gamma(K + 3.0) * (3.0 + 2.0 * ratio) + 2.02 * gamma(3.0));
  const double centring = 2.0 * (1.0 + 1.0 / kEta) * kUnit * kUnit * AYY;
  const double tiny = 0x1p-900 * (n + 16.0) * (1.0 + W + AYY + 1.0 / wmin);
  const double P1 = (1.0 + C1) * (1.0 + 2.0 * rho + 16.0 * kUnit);
  const double P0 = 2.0 * (E + centring + 2.0 * C0 + tiny);
  const double pre_below = 1.0 - kEta - 16.0 * kUnit;
  double thr_pre = INFINITY;

  SegmentSums sums = direct_sums(treg, xreg, wreg, nreg, srch_i.i1l, srch_i.i2r);
  q.xall = sums.XL + sums.Sx + sums.XR;
  CentredSums cs = centred_direct(treg, xreg, wreg, nreg, srch_i.i1l, srch_i.i2r, q.tc, q.c);

  Best best;
  bool first = true;
  bool settled = false;  // the first candidate's sum is not a number: nothing can replace it
  auto one_pass = [&](int i, int j, double cx1, double cx2) {
    return candidate_ssq(treg, xreg, wreg, nreg, i, j, cx1, cx2);
  };
  // The reference's decision for each pending candidate, in walk order.
  Pending pending;
  auto decide = [&]() {
    pending.evaluate(q);
    for (int k = 0; k < pending.m; ++k) {
      const int i = pending.i[k], j = pending.j[k];
      const double cx1 = pending.x1[k], cx2 = pending.x2[k];
      const double lo = pending.lo[k], hi = pending.hi[k];
      const bool bounded = pending.bounded(k);
      if (first) {
        first = false;
        best = Best{i, j, cx1, cx2, lo, hi, false, 0.0};
        if (!bounded) {
          best.ssq = one_pass(i, j, cx1, cx2);
          best.known = true;
          // Nothing compares smaller than a not-a-number: the first candidate stays.
          if (std::isnan(best.ssq)) {
            settled = true;
            break;
          }
        }
        continue;
      }
      if (bounded) {
        if (lo >= (best.known ? best.ssq : best.hi)) continue;
        if (hi < (best.known ? best.ssq : best.lo)) {
          best = Best{i, j, cx1, cx2, lo, hi, false, 0.0};
          continue;
        }
      }
      if (!best.known) {
        best.ssq = one_pass(best.i, best.j, best.x1, best.x2);
        best.known = true;
        if (bounded) {
          if (lo >= best.ssq) continue;
          if (hi < best.ssq) {
            best = Best{i, j, cx1, cx2, lo, hi, false, 0.0};
            continue;
          }
        }
      }
      const double s = one_pass(i, j, cx1, cx2);
      if (s < best.ssq) best = Best{i, j, cx1, cx2, lo, hi, true, s};
    }
    pending.m = 0;
    if (prescreen) thr_pre = (best.known ? best.ssq : best.hi) * P1 + P0;
  };
  // L~ and R~ of the prescreen; R~ changes with the row only.
  auto side = [](double w, double y, double yy) { return yy - y * y / w; };
  double right = side(cs.WRc, cs.YR, cs.YYR);

  int row = srch_i.i2r;
  int rows_since_recompute = 0;
  serpentine(
      srch_i,
      // Inlined at each place of the walk, where the segments are constants.
      [&](int k, Segment from, Segment to) __attribute__((always_inline)) {
        move_point(sums, treg, xreg, wreg, k, from, to);
        const PointTerms p = terms(treg, xreg, wreg, k, q.tc, q.c);
        remove(cs, p, from);
        add(cs, p, to);
      },
      [&](int i, int j) {
        if (j != row) {
          row = j;
          if (++rows_since_recompute == kRowsPerRecompute) {
            rows_since_recompute = 0;
            cs = centred_direct(treg, xreg, wreg, nreg, i, j, q.tc, q.c);
          }
          right = side(cs.WRc, cs.YR, cs.YYR);
        }
        if ((side(cs.WLc, cs.YL, cs.YYL) + right) * pre_below >= thr_pre) return true;
        pending.push(i, j, treg, sums, cs);
        // The first candidate alone, so that a not-a-number sum there ends the walk at once.
        if (pending.m == kBatch || first) decide();
        return !settled;
      });
  if (!settled) decide();
  if (!best.known) best.ssq = one_pass(best.i, best.j, best.x1, best.x2);
  t1 = treg[best.i - 1];
  t2 = treg[best.j - 1];
  x1 = float(best.x1);
  x2 = float(best.x2);
  ssq = float(best.ssq);
}

}  // namespace brelvan
