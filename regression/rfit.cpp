// The change-point search with the sum of squares screened in constant time.
//
// rfit walks the same candidates in the same order as rfit_reference, updates the same ten
// segment sums in the same sequence and computes the levels with the same code, so x1, x2 and d
// of every candidate are the reference's to the last bit. Only the sum of squares differs in
// how it is had: the one-pass sum (candidate_ssq, O(nreg)) is replaced, wherever that cannot
// change the outcome, by an O(1) value from sums of centred data over the three segments
// together with a proven interval [lo, hi] that contains the one-pass sum.
//
// The decision. The reference keeps the first candidate met with the least one-pass sum (a sum
// that is not a number replaces nothing, and stays only as the first candidate's). So a
// candidate c can be its choice only if lo(c) is at most every candidate's one-pass sum, in
// particular lo(c) <= T = min(U, H, K): H the least hi met so far, U the one-pass sum of the
// head start's candidate (below), K the least one-pass sum already computed. A candidate with
// lo > T is dropped at once; the others, the contenders, are kept in walk order with their
// levels and intervals, and so is every candidate whose interval is not proven (below). At the
// end their one-pass sums are computed in the order of lo, several in one sweep over the
// points, each on an accumulator of its own in the reference's order (the bits of
// candidate_ssq), for as long as the next lo is at most m, the least sum known (U among them).
// m only falls, so every contender with lo at most the final m is computed; every candidate
// with the least sum is among them, and the first of those in walk order is the reference's
// choice. Where the screen cannot tell many candidates apart (a series that every candidate
// fits alike), the contenders are settled so before the end once they are many; the choice
// among them stays as the one contender with its sum known (K), and a later candidate takes its
// place only with a strictly smaller sum, as in the reference. The sums computed are those of
// the candidates whose intervals reach down to the least sum, the ones the screen cannot tell
// apart from the best, and a few more that share their sweeps.
//
// Error bound. u = 2^-53, gamma(k) = k u / (1 - k u). For a candidate (i, j) with levels x1,
// x2 and g = (x2 - x1) d (the doubles the one-pass sum uses), points 1..i left, i + 1..j - 1
// middle, j..n right, let
//   S* = sum_left w (x1 - x)^2 + sum_mid w (x1 + (t - t1) g - x)^2 + sum_right w (x2 - x)^2
// in exact arithmetic, L* and M* its left and middle parts. Weights are non-negative
// (otherwise the reference runs instead). eta > 0 is free: every step below holds for any
// value, and rfit takes per fit the power of two nearest sqrt(12 gamma(4)^2 (X^2 W + AYY) /
// AYY) within [2^-52, 2^-26], which makes eta S* and the terms in 1 / eta alike.
//
// (a) The one-pass sum S^. Left and right residuals are one subtraction, r^ = r (1 + e). In the
//     middle, with p = t - t1: |r^ - r| <= u |r| + mu, mu = gamma(4) (|x1| + |p g|). Each term
//     t^ = w r^^2 takes two roundings. Expanding (|r| (1 +- u) +- mu)^2 and using
//     2 sum w |r| mu <= 2 sqrt(S* sum w mu^2) <= eta S* + sum w mu^2 / eta (Cauchy-Schwarz, then
//     2ab <= eta a^2 + b^2 / eta), the exact sum T of the terms t^ satisfies
//       |T - S*| <= (gamma(2) + 3u + 2 eta) S* + 2 (1 + 1/eta) sum w mu^2,
//     and the same over the left points alone, or the left and middle ones (L_T, M_T the sums of
//     their terms), with L*, L* + M* in place of S*. With p = tau - tau1 (times centred at tc):
//     sum w mu^2 <= 3 gamma(4)^2 (x1^2 W + g^2 (ATT + tau1^2 W)), W = sum w, AYY = sum w y^2
//     (y = x - c), ATT = sum w tau^2 over the points that can lie in a middle segment,
//     i1l + 1 .. i2r - 1 (tc lies among them, so ATT scales with the rectangle, not the record).
//     The summation: the partial sums s^_k are non-negative and do not decrease, and step k
//     rounds by at most u s^_k, so |S^ - T| <= u sum_k s^_k. Up to k = i the partial sum is at
//     most s^_i <= (1 + gamma(n)) L_T, up to j - 1 at most (1 + gamma(n)) (L_T + M_T), and at
//     most (1 + gamma(n)) T after, so
//       |S^ - T| <= u (1 + gamma(n)) (i L_T + (j - 1 - i) (L_T + M_T) + (n - j + 1) T).
//     (Coarser, S^ = sum w r^^2 (1 + th), |th| <= gamma(n + 1), which the bounds without levels
//     use.)
// (b) The screened value S~ is the expansion of the same three sums of squares in centred
//     data, with a1 = x1 - c, a2 = x2 - c, b = a1 - g tau1:
//       SL~ = a1^2 WL - 2 a1 YL + YYL,   SR~ = a2^2 WR - 2 a2 YR + YYR,
//       SM~ = b^2 WM + 2 b g T1 + g^2 T2 - 2 b YM - 2 g TYM + YYM,   S~ = (SL~ + SR~) + SM~.
//     Three sources of error:
//     - Centring and the rounding of a1, a2, tau1, b, tau, y move each residual by at most
//       gamma(3) (|a1| + |a2| + |g tau1|) + gamma(3) (|g tau| + |y|); with the same
//       Cauchy-Schwarz step this costs eta S* + (1 + 1/eta) 6 gamma(3)^2 (h W + q + AYY), where
//       h = a1^2 + a2^2 + b^2 + (g tau1)^2 and q = g^2 ATT.
//     - The segment sums are differences of prefix sums: for every index of the rectangle, the
//       sums of the products w, w y, w y^2 over points 1..m and w tau, w tau^2, w tau y over
//       points i1l + 1 .. m (the only ones a middle segment holds) are accumulated in one pass
//       with the rounding error of every addition kept in a second accumulator (an error-free
//       transformation) and rounded once at the end. Such a prefix is within u |P| +
//       gamma(n)^2 AZ of the exact sum of the rounded products, AZ the sum of |z| over the
//       points its product is summed over; a segment takes at most one subtraction of two of
//       them, and the products of a point round at most twice, so every segment sum Z is off by
//       at most gamma(6) AZ, for n <= 2^24 (gamma(n)^2 <= u / 4; beyond, the reference runs).
//       Nothing accumulates along the walk: the bound holds at every candidate whatever n and
//       the rectangle.
//     - The expansion itself takes at most 16 roundings on any product path, so it is off by at
//       most gamma(16) times the expansion with every term taken absolutely.
//     Both of the last two are bounded by gamma(23) G, G the absolute expansion over the
//     points of the sums; Cauchy-Schwarz (sum w |y| <= sqrt(W AYY) and alike) gives G <= 3 h W + 2 q +
//     7 AYY. Altogether
//       |S~ - S*| <= eta S* + eps (3 h W + 3 q + 7 AYY), eps = gamma(24) + 2 (1 + 1/eta)
//       gamma(3)^2,
//     and alike |SL~ - L*| and |(SL~ + SM~) - (L* + M*)|, whose terms are part of the same sums.
// (c) Underflow adds at most 2^-1075 per product, carried through at most a coefficient and a
//     sum; 2^-1000 (n + 16) (1 + h + g^2 + x1^2) (1 + W + ATT + AYY) covers it.
// Combining (a) to (c): let A be the sum of the absolute terms of (a) to (c), each taken twice
// (the margin also covers the rounding of W, ATT, AYY, h and of A itself). Then
// L* <= (max(SL~, 0) + A) / (1 - eta) and alike, hence L_T <= (1 + 8u + 4 eta)
// (max(SL~, 0) + 2A) and alike, and with
//   Lambda = i max(SL~, 0) + (j - 1 - i) max(SL~ + SM~, 0) + (n - j + 1) max(S~, 0),
//   E = 1.0625 u (Lambda + 2 n A)
// (the factor holds (1 + gamma(n)) (1 + 8u + 4 eta) and the rounding of Lambda), and
// kappa = 16u + 4 eta for the relative parts of (a) and (b),
//   lo = S~ (1 - kappa) - A - E,   hi = max(S~, 0) (1 + kappa) + 2A + E
// enclose S^ (a negative lo is harmless, S^ >= 0). Lambda is at most n max(S~, 0), and less by
// what the left and middle parts leave of the sum before the right points come: the interval
// is at most about n u S* wide on each side, what rounding n terms can do, and nothing that
// bounds S^ from S* alone tells apart candidates closer than that; those take the one-pass sum.
// Any non-finite intermediate (equal times give an infinite d; overflow) makes lo or hi
// infinite or not a number, which counts as undecided, so the one-pass sums decide; so do
// levels or a slope beyond 2^250, where the one-pass sum itself could overflow.
//
// Lower bounds without levels. Most candidates are far worse than the best and are dropped
// before their levels are computed. Whatever the levels, S* >= L + M + R, where L and R are
// the least sums of squares of the left and right points about a constant and M that of the
// middle points about a straight line. L grows with i and R as j falls (a segment that gains
// points cannot fit better). zeta > 0 plays the part of eta here (free as well; per fit the
// power of two that balances its two uses below, within [2^-52, 2^-26]).
//   - The data: y^ = x - c may differ from y by u |y|; a least sum of squares is a squared
//     distance to a subspace, so its square root moves by at most sqrt(sum w (y^ - y)^2) and
//     L + M + R >= (1 - zeta) (L^ + M^ + R^) - u^2 AYY / zeta. tau = t - tc is exact: tc is a
//     float checked (by an error-free sum) to leave every difference exact, else 0 and then M
//     is not used.
//   - The segment sums (of (b), their weights among them): for any level a,
//     sum_left w (y^ - a)^2 computed from the sums errs by at most
//     gamma(6) (|a| sqrt(W) + sqrt(AYY))^2 <= 2 gamma(6) (a^2 W + AYY), so the quadratic with
//     the weight lowered by 6 gamma(6) W and YY by 6 gamma(6) AYY (twice the need, which also
//     covers the rounding of the shift) lies below the true one everywhere, and so does its
//     minimum; 2^-1000 (2n + 16) more covers the underflow of the products. The middle
//     likewise, with its weight, T2 (by ATT) and YY lowered.
//   - The minimum of a lowered quadratic, YY - Y^2 / S for a constant and, with
//     D = S T2 - T1^2 and N = S TY - T1 Y, YY - (Y^2 D + N^2) / (S D) for a line, is evaluated
//     with D rounded down, |N| and every subtracted term rounded up by 16u, 16u of the
//     magnitudes taken off for the roundings of the sums and 2^-570 added to each quotient for
//     underflow (denominators below 2^-500 give the bound 0). A bound below zero counts as 0.
// Let thr be min(H, K) or U (each at least the least one-pass sum, so a candidate whose sum is
// above either is not the reference's choice) and suppose the one-pass sum S^ of the candidate
// were at most thr. With all weights positive, wmin the smallest and X the
// largest |x|:
//   - sum w r^^2 <= S^ / (1 - gamma(n + 1)) <= thr', so |x1 - (left mean)| <= sqrt(thr' / WL)
//     and |x1| <= X + sqrt(thr' / wmin);
//   - |p g| <= |x1| + |x| + |r| in the middle, hence mu <= gamma(6) (2 |x1| + X + |r^|) and
//     sum w mu^2 <= 3 gamma(6)^2 (9 X^2 W + (8 W / wmin + 1) thr');
//   - by (a), S* <= (S^ + sum w mu^2 / zeta) / (1 - rho), rho = gamma(n + 1) + 2u + zeta,
//     so S* <= (thr (1 + C1) + C0) / (1 - rho) with C1, C0 from the line above.
// So bounds above that value prove S^ > thr: the candidate is not the reference's choice. The
// test, with 8u of slack for its own roundings and the underflow of (c) in tiny,
//   (1 - zeta) (L~ + M~ + R~) (1 - 8u) > thr (1 + C1) (1 + 2 rho + 16u) + 2 (C0 + u^2 AYY /
//   zeta + tiny).
// thr only decreases during the walk, so a test against an older thr is still a proof. For the
// same reason, once L + R alone drops (i, j), every later candidate with an i at least as
// large is dropped without a look, and once it drops (i1l, j) the walk ends.
//
// A head start. The reference keeps the first candidate met with the least sum, so a candidate
// whose sum is above that of another one can be dropped, whichever of the two comes first.
// Before the walk, a coarse grid of pairs refined around its best picks a good candidate d; a
// first walk with the ten sums alone reaches d, whose one-pass sum (with the very levels the
// reference computes there) is U. In the second walk a candidate is dropped when a bound
// proves its sum above U (strictly: an earlier candidate equal to U would win).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "regression/ramp.h"
#include "regression/search.h"
#include "regression/serpentine.h"

namespace brelvan {

namespace {

constexpr double kUnit = 0x1p-53;
// eta and zeta of the bound are powers of two in [kEtaMin, kEtaMax].
constexpr double kEtaMin = 0x1p-52;
constexpr double kEtaMax = 0x1p-26;
// Up to 2^24 points gamma(n)^2 stays below u / 4, which the bound of a segment sum takes.
constexpr double kMaxPoints = 0x1p24;
constexpr double kMaxFinite = std::numeric_limits<double>::max();
// Levels and slope up to 2^250 keep every residual, square and sum of the one-pass sum finite.
constexpr double kModerate = 0x1p500;
// Candidates whose levels and screens are computed together: independent of each other, they
// keep the divider and the multipliers busy where one candidate alone is a chain of latencies.
constexpr int kBatch = 64;
// Marks per part of the series outside the rectangle's ranges where the bound of the
// summation takes the partial sums (Lambda above).
constexpr int kMarks = 16;

constexpr double gamma(double k) { return k * kUnit / (1.0 - k * kUnit); }

// The power of two nearest above sqrt(a / b), within [kEtaMin, kEtaMax]: the factor that
// makes e b and a / e alike. kEtaMax when b is 0 or either is not a number.
double balanced(double a, double b) {
  const double r = std::sqrt(a / b);
  if (!(r >= kEtaMin)) return std::isnan(r) || !(b > 0.0) ? kEtaMax : kEtaMin;
  if (!(r <= kEtaMax)) return kEtaMax;
  int e = 0;
  std::frexp(r, &e);  // r < 2^e
  return std::ldexp(1.0, e);
}

// Sums of the centred terms of points 1..m (y = x - c, tau = t - tc): w, w y, w y^2, w tau,
// w tau^2, w tau y. A segment's sums are differences of two of them.
struct Prefix {
  double w = 0, y = 0, yy = 0, t = 0, tt = 0, ty = 0;
};

struct PointTerms {
  double w, wy, wyy, wt, wtt, wty;
};

// The terms of point k; those with tau only where timed (a point that can lie in a middle
// segment), zero elsewhere.
inline PointTerms terms(const float* treg, const float* xreg, const float* wreg, int k, double tc,
                        double c, bool timed) {
  const double w = wreg[k - 1];
  const double y = double(xreg[k - 1]) - c;
  const double wy = w * y;
  if (!timed) return {w, wy, wy * y, 0.0, 0.0, 0.0};
  const double tau = double(treg[k - 1]) - tc;
  const double wt = w * tau;
  return {w, wy, wy * y, wt, wt * tau, wt * y};
}

// An error-free running sum: hi + lo holds the sum of every term added, up to the rounding of
// lo (the second-order term of the bound).
struct Compensated {
  double hi = 0, lo = 0;
  void add(double z) {
    const double s = hi + z;
    const double bp = s - hi;
    lo += (hi - (s - bp)) + (z - bp);
    hi = s;
  }
  double value() const { return hi + lo; }
};

struct CompensatedPrefix {
  Compensated w, y, yy, t, tt, ty;
  void add(const PointTerms& p) {
    w.add(p.w);
    y.add(p.wy);
    yy.add(p.wyy);
    t.add(p.wt);
    tt.add(p.wtt);
    ty.add(p.wty);
  }
  Prefix value() const { return {w.value(), y.value(), yy.value(), t.value(), tt.value(), ty.value()}; }
};

// The centred sums of every segment the walk meets: pre[i - i1l] holds points 1..i for each
// i of the rectangle, pre[ni + j - jmin] points 1..j - 1 for each j, total all points.
struct PrefixTable {
  int i1l = 0, ni = 0, jmin = 0;
  std::vector<Prefix> pre;
  Prefix total;
  const Prefix& at_i(int i) const { return pre[static_cast<std::size_t>(i - i1l)]; }
  const Prefix& at_j(int j) const { return pre[static_cast<std::size_t>(ni + j - jmin)]; }
};

// One pass over the points; false when a centred time is not exact (then nothing is stored).
// Only points i1l + 1 .. i2r - 1 can lie in a middle segment, so only theirs enter the sums with
// tau: a prefix then holds no term of the points before the rectangle, whose times lie far from
// tc, and the rounding of the middle's sums scales with the rectangle, not with the record.
bool prefix_table(const float* treg, const float* xreg, const float* wreg, int nreg,
                  const SrchI& r, double tc, double c, bool check_tau, PrefixTable& table,
                  const int* marks, int nmarks, Prefix* at_marks) {
  int next = 0;  // marks increase
  table.i1l = r.i1l;
  const int ihi = std::min(r.i1r, r.i2r - 1);
  table.ni = ihi - r.i1l + 1;
  table.jmin = std::max(r.i1l + 1, r.i2l);
  table.pre.resize(static_cast<std::size_t>(table.ni + r.i2r - table.jmin + 1));
  CompensatedPrefix acc;
  const int jlo = table.jmin - 1, jhi = r.i2r - 1;  // stored as the prefix of j = k + 1
  const int tlo = r.i1l + 1, thi = r.i2r - 1;  // the points with tau
  for (int k = 1; k <= nreg; ++k) {
    const bool timed = k >= tlo && k <= thi;
    if (check_tau && timed) {
      // The difference t - tc is exact when the error-free sum leaves nothing over.
      const double a = treg[k - 1], b = -tc;
      const double s = a + b, bb = s - a;
      if ((a - (s - bb)) + (b - bb) != 0.0) return false;
    }
    acc.add(terms(treg, xreg, wreg, k, tc, c, timed));
    if (k >= r.i1l && k <= ihi) table.pre[static_cast<std::size_t>(k - r.i1l)] = acc.value();
    if (k >= jlo && k <= jhi)
      table.pre[static_cast<std::size_t>(table.ni + k + 1 - table.jmin)] = acc.value();
    if (next < nmarks && k == marks[next]) at_marks[next++] = acc.value();
  }
  table.total = acc.value();
  return true;
}

// Coefficients of the interval [lo, hi] around the one-pass sum (see the bound above).
struct Screen {
  double tc, c, xall;
  double kH, kG, kX, kP, k0;
  double below, above;
  int n;
  double kSum, n4;  // the factor of the partial sums' bound, and 4n
  // Marks m where every candidate has points 1..m in the left segment (ml), the left and
  // middle ones (mm) or all of them and part of the right one (mr), with their prefix sums.
  int nl = 0, nm = 0, nr = 0;
  int ml[kMarks], mm[kMarks], mr[kMarks];
  Prefix pl[kMarks], pm[kMarks], pr[kMarks];
};

// Candidates waiting for their levels and screens, one array per quantity.
struct Pending {
  int m = 0;
  int i[kBatch], j[kBatch];
  double t1[kBatch], t2[kBatch];
  double WL[kBatch], XL[kBatch], S0[kBatch], S1[kBatch], S2[kBatch], Sx[kBatch], Stx[kBatch],
      WR[kBatch], XR[kBatch];
  double WLc[kBatch], YL[kBatch], YYL[kBatch], WMc[kBatch], T1[kBatch], T2[kBatch], YM[kBatch],
      TYM[kBatch], YYM[kBatch], WRc[kBatch], YR[kBatch], YYR[kBatch];
  double Iw[kBatch], Iy[kBatch], Iyy[kBatch], It[kBatch], Itt[kBatch], Ity[kBatch];  // 1..i
  double Jw[kBatch], Jy[kBatch], Jyy[kBatch];                                         // 1..j-1
  double x1[kBatch], x2[kBatch], lo[kBatch], hi[kBatch], size[kBatch];

  void push(int ci, int cj, const float* treg, const SegmentSums& s, const Prefix& pi,
            const Prefix& pj, const Prefix& all) {
    i[m] = ci;
    j[m] = cj;
    t1[m] = treg[ci - 1];
    t2[m] = treg[cj - 1];
    WL[m] = s.WL, XL[m] = s.XL, S0[m] = s.S0, S1[m] = s.S1, S2[m] = s.S2, Sx[m] = s.Sx;
    Stx[m] = s.Stx, WR[m] = s.WR, XR[m] = s.XR;
    WLc[m] = pi.w, YL[m] = pi.y, YYL[m] = pi.yy;
    WMc[m] = pj.w - pi.w, T1[m] = pj.t - pi.t, T2[m] = pj.tt - pi.tt, YM[m] = pj.y - pi.y;
    TYM[m] = pj.ty - pi.ty, YYM[m] = pj.yy - pi.yy;
    WRc[m] = all.w - pj.w, YR[m] = all.y - pj.y, YYR[m] = all.yy - pj.yy;
    Iw[m] = pi.w, Iy[m] = pi.y, Iyy[m] = pi.yy, It[m] = pi.t, Itt[m] = pi.tt, Ity[m] = pi.ty;
    Jw[m] = pj.w, Jy[m] = pj.y, Jyy[m] = pj.yy;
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
      const double left = a1 * (a1 * WLc[k] - 2.0 * YL[k]) + YYL[k];
      const double right = a2 * (a2 * WRc[k] - 2.0 * YR[k]) + YYR[k];
      const double middle =
          (b * (b * WMc[k] + 2.0 * g * T1[k] - 2.0 * YM[k]) + g * (g * T2[k] - 2.0 * TYM[k])) +
          YYM[k];
      const double screened = (left + right) + middle;
      const double g2 = g * g;
      const double gt1sq = gt1 * gt1;
      const double h = a1 * a1 + a2 * a2 + b * b + gt1sq;
      const double A = q.kH * h + q.kG * g2 + q.kX * (cx1 * cx1) + q.kP * gt1sq + q.k0;
      // The partial sums of the one-pass sum: at most the left part over the i left points,
      // left and middle over the middle points, the whole over the right points.
      const double lm = left + middle;
      const double sum_pos = screened > 0.0 ? screened : 0.0;
      auto pos = [](double v) { return v > 0.0 ? v : 0.0; };
      double partial = 0.0;
      int from = 0;  // points from + 1 onwards are still to be bounded
      for (int r = 0; r < q.nl; ++r) {
        const Prefix& p = q.pl[r];
        partial += double(q.ml[r] - from) * pos(a1 * (a1 * p.w - 2.0 * p.y) + p.yy);
        from = q.ml[r];
      }
      partial += double(i[k] - from) * pos(left);
      from = i[k];
      for (int r = 0; r < q.nm; ++r) {
        const Prefix& p = q.pm[r];
        const double part =
            left + ((b * (b * (p.w - Iw[k]) + 2.0 * g * (p.t - It[k]) - 2.0 * (p.y - Iy[k])) +
                     g * (g * (p.tt - Itt[k]) - 2.0 * (p.ty - Ity[k]))) +
                    (p.yy - Iyy[k]));
        partial += double(q.mm[r] - from) * pos(part);
        from = q.mm[r];
      }
      partial += double(j[k] - 1 - from) * pos(lm);
      from = j[k] - 1;
      for (int r = 0; r < q.nr; ++r) {
        const Prefix& p = q.pr[r];
        const double part = lm + (a2 * (a2 * (p.w - Jw[k]) - 2.0 * (p.y - Jy[k])) + (p.yy - Jyy[k]));
        partial += double(q.mr[r] - from) * pos(part);
        from = q.mr[r];
      }
      partial += double(q.n - from) * sum_pos;
      const double accumulation = q.kSum * (partial + q.n4 * A);
      x1[k] = cx1;
      x2[k] = cx2;
      lo[k] = screened * q.below - A - accumulation;
      hi[k] = sum_pos * q.above + 2.0 * A + accumulation;
      size[k] = h + g2 + cx1 * cx1;
    }
  }
  // Whether lo and hi of candidate k are finite and the one-pass sum cannot overflow: else the
  // screen does not decide.
  bool bounded(int k) const {
    return lo[k] <= kMaxFinite && hi[k] >= 0.0 && hi[k] <= kMaxFinite && size[k] <= kModerate;
  }
};

// Shifts that put the quadratics of the bounds without levels below the true ones.
struct Floors {
  double shW, shT, shY;
};

constexpr double kSlack = 16.0 * kUnit;
constexpr double kTinyDenominator = 0x1p-500;
constexpr double kUnderflow = 0x1p-570;

// Lower bound of the least sum of squares of a segment about a constant, from its running
// sums of w, w y, w y^2; 0 when nothing better can be proved.
inline double constant_floor(double w, double y, double yy, const Floors& f) {
  const double wd = w - f.shW;
  if (!(wd >= kTinyDenominator)) return 0.0;
  const double yyd = yy - f.shY;
  const double a = (y * y / wd) * (1.0 + kSlack) + kUnderflow;
  const double v = yyd * (1.0 - kSlack) - a - kSlack * (std::fabs(yyd) + a);
  return v > 0.0 ? v : 0.0;
}

// The same about a straight line, from the middle's sums of w, w tau, w tau^2, w y, w tau y,
// w y^2: with D = S T2 - T1^2 and N = S TY - T1 Y, the least sum is
// YY - Y^2 / S - N^2 / (S D) = YY - (Y^2 D + N^2) / (S D); D is rounded down, |N| up.
// Without branches (a bound that cannot be used is selected away), so that loops over many
// segments at once are vectorised.
inline double line_floor(double s0, double t1, double t2, double y, double ty, double yy,
                          const Floors& f) {
  const double s = s0 - f.shW;
  const double t2d = t2 - f.shT;
  const double yyd = yy - f.shY;
  const double p1 = s * t2d, p2 = t1 * t1;
  const double D = p1 * (1.0 - kSlack) - p2 * (1.0 + kSlack) - kSlack * (p1 + p2);
  const double n1 = s * ty, n2 = t1 * y;
  const double N =
      std::fabs(n1 - n2) * (1.0 + kSlack) + kSlack * (std::fabs(n1) + std::fabs(n2)) + kUnderflow;
  const double den = (s * D) * (1.0 - kSlack);
  const double num = (y * y * D + N * N) * (1.0 + kSlack);
  const double e = (num / den) * (1.0 + kSlack) + kUnderflow;
  const double v = yyd * (1.0 - kSlack) - e - kSlack * (std::fabs(yyd) + e);
  const bool usable = (s >= kTinyDenominator) & (t2d > 0.0) & (D > 0.0) &
                      (den >= kTinyDenominator) & (v > 0.0);
  return usable ? v : 0.0;
}

// A good candidate of the rectangle by direct fits: the best of a coarse grid of pairs, then of
// ever finer neighbourhoods around it. Any admissible pair would be correct; a good one only
// makes the bounds bite sooner.
void head_start_pair(const float* treg, const float* xreg, const float* wreg, int nreg,
                     const SrchI& r, int& bi, int& bj) {
  const int jmin = std::max(r.i1l + 1, r.i2l);
  auto admissible_pair = [&](int i, int j) {
    return i >= r.i1l && i <= r.i1r && j >= jmin && j <= r.i2r && i < j;
  };
  auto proxy = [&](int i, int j) {
    const SegmentSums s = direct_sums(treg, xreg, wreg, nreg, i, j);
    const double v = candidate_fit(treg, xreg, wreg, nreg, i, j, s, s.XL + s.Sx + s.XR).ssq;
    return std::isnan(v) ? INFINITY : v;
  };
  constexpr int kGrid = 8;
  const int span_i = std::min(r.i1r, r.i2r - 1) - r.i1l;
  const int span_j = r.i2r - jmin;
  int step_i = std::max(1, span_i / kGrid), step_j = std::max(1, span_j / kGrid);
  bi = r.i1l;
  bj = r.i2r;
  double best = proxy(bi, bj);
  for (int j = r.i2r; j >= jmin; j -= step_j)
    for (int i = r.i1l; i <= std::min(r.i1r, j - 1); i += step_i) {
      const double v = proxy(i, j);
      if (v < best) best = v, bi = i, bj = j;
    }
  while (true) {
    step_i = std::max(1, step_i / 3);
    step_j = std::max(1, step_j / 3);
    const int ci = bi, cj = bj;
    for (int b = -2; b <= 2; ++b)
      for (int a = -2; a <= 2; ++a) {
        const int i = ci + a * step_i, j = cj + b * step_j;
        if ((a == 0 && b == 0) || !admissible_pair(i, j)) continue;
        const double v = proxy(i, j);
        if (v < best) best = v, bi = i, bj = j;
      }
    if (step_i == 1 && step_j == 1 && bi == ci && bj == cj) break;
  }
}

// One-pass sums computed together: up to kChains candidates in one sweep over the points.
constexpr int kChains = 4;
// Contenders kept before their one-pass sums are computed.
constexpr std::size_t kMaxContenders = 4096;

struct OnePassJob {
  int i, j;
  double x1, x2;
};

// The one-pass sums of jobs[0..m), m <= kChains: for each, the operations of candidate_ssq in
// its order, on an accumulator of its own, so that each is the bits candidate_ssq returns; the
// candidates only share the loads. (x2 - x1) d is the same double at every point, formed once.
void one_pass_many(const float* treg, const float* xreg, const float* wreg, int nreg,
                   const OnePassJob* jobs, int m, double* out) {
  double acc[kChains], x1[kChains], x2[kChains], t1[kChains], g[kChains];
  int il[kChains], jr[kChains];  // 0-based: left k < il, middle k < jr, right from jr
  for (int c = 0; c < kChains; ++c) {
    const OnePassJob& job = jobs[c < m ? c : 0];
    x1[c] = job.x1;
    x2[c] = job.x2;
    t1[c] = treg[job.i - 1];
    const double t2 = treg[job.j - 1];
    const double d = 1.0 / (t2 - t1[c]);
    g[c] = (x2[c] - x1[c]) * d;
    il[c] = job.i;
    jr[c] = job.j - 1;
    acc[c] = 0.0;
  }
  int imin = il[0], imax = il[0], jmin = jr[0], jmax = jr[0];
  for (int c = 1; c < kChains; ++c) {
    imin = std::min(imin, il[c]);
    imax = std::max(imax, il[c]);
    jmin = std::min(jmin, jr[c]);
    jmax = std::max(jmax, jr[c]);
  }
  // Each sweep keeps the accumulators in registers of its own.
  auto sweep = [&](int from, int to, auto residual) __attribute__((always_inline)) {
    double a[kChains];
    for (int c = 0; c < kChains; ++c) a[c] = acc[c];
    for (int k = from; k < to; ++k) {
      const double t = treg[k], x = xreg[k], w = wreg[k];
#pragma GCC unroll 4
      for (int c = 0; c < kChains; ++c) {
        const double r = residual(k, c, t, x);
        a[c] += w * (r * r);
      }
    }
    for (int c = 0; c < kChains; ++c) acc[c] = a[c];
  };
  auto left = [&](int from, int to) {
    sweep(from, to, [&](int, int c, double, double x) { return x1[c] - x; });
  };
  auto middle = [&](int from, int to) {
    sweep(from, to,
          [&](int, int c, double t, double x) { return (x1[c] + (t - t1[c]) * g[c]) - x; });
  };
  auto right = [&](int from, int to) {
    sweep(from, to, [&](int, int c, double, double x) { return x2[c] - x; });
  };
  auto mixed = [&](int from, int to) {
    sweep(from, to, [&](int k, int c, double t, double x) {
      return k < il[c] ? x1[c] - x : k < jr[c] ? (x1[c] + (t - t1[c]) * g[c]) - x : x2[c] - x;
    });
  };
  left(0, imin);
  if (imax <= jmin) {
    mixed(imin, imax);
    middle(imax, jmin);
    mixed(jmin, jmax);
  } else {
    mixed(imin, jmax);
  }
  right(jmax, nreg);
  for (int c = 0; c < m; ++c) out[c] = acc[c];
}

struct Contender {
  int i, j;
  double x1, x2;
  double lo, hi;  // enclose the one-pass sum; -inf and inf where the screen does not decide
  bool known;     // ssq holds the one-pass sum
  double ssq;
};

}  // namespace

// Same results as rfit_reference, bit for bit, on every input; O(1) per candidate wherever the
// bounds decide. Falls back to rfit_reference when a weight is negative or not a number, or the
// data make the centring totals non-finite. Memory: the prefix sums at the rectangle's indices
// and the contenders, at most about 2 kMaxContenders + 1024 of them, beside fixed arrays.
void rfit(const float* treg, const float* xreg, const float* wreg, int nreg, const SrchI& srch_i,
          float& t1, float& x1, float& t2, float& x2, float& ssq) {
  rfit(treg, xreg, wreg, nreg, srch_i, t1, x1, t2, x2, ssq, nullptr);
}

void rfit(const float* treg, const float* xreg, const float* wreg, int nreg, const SrchI& srch_i,
          float& t1, float& x1, float& t2, float& x2, float& ssq, SearchStats* stats) {
  if (!admissible(srch_i, nreg)) {
    rfit_reference(treg, xreg, wreg, nreg, srch_i, t1, x1, t2, x2, ssq);
    return;
  }
  long long candidates = 0;
  for (int j = std::max(srch_i.i1l + 1, srch_i.i2l); j <= srch_i.i2r; ++j)
    candidates += std::min(srch_i.i1r, j - 1) - srch_i.i1l + 1;
  if (stats != nullptr) stats->candidates += candidates;
  auto reference = [&] {
    rfit_reference(treg, xreg, wreg, nreg, srch_i, t1, x1, t2, x2, ssq);
    if (stats != nullptr) stats->one_pass += candidates;
  };
  // Centres and totals of the bounds.
  double W = 0, WX = 0, wmin = INFINITY, X = 0;
  bool weights_ok = true;
  for (int k = 0; k < nreg; ++k) {
    const double w = wreg[k];
    if (!(w >= 0.0)) weights_ok = false;
    W += w;
    WX += w * double(xreg[k]);
    // Plain comparisons (a not-a-number weight sends the search to the reference anyway, and a
    // not-a-number value is passed over, as fmax would).
    wmin = w < wmin ? w : wmin;
    const double ax = std::fabs(double(xreg[k]));
    X = ax > X ? ax : X;
  }
  Screen q;
  // The times are centred at a float near the middle segments' points (their weighted mean),
  // and only if that leaves every difference exact.
  {
    double Wm = 0, WTm = 0;
    for (int k = srch_i.i1l; k < srch_i.i2r - 1; ++k) {
      const double w = wreg[k];
      Wm += w;
      WTm += w * double(treg[k]);
    }
    q.tc = Wm > 0.0 ? double(float(WTm / Wm)) : double(treg[srch_i.i1l - 1]);
  }
  q.c = WX / W;
  const double n = nreg;
  if (!weights_ok || !std::isfinite(W) || !std::isfinite(q.c) || !(W > 0.0) || n > kMaxPoints) {
    reference();
    return;
  }
  // The marks: up to kMarks evenly over 1..i1l - 1, over the points between the two ranges
  // and over i2r..n - 1, each part's marks increasing.
  {
    const int ihi = std::min(srch_i.i1r, srch_i.i2r - 1);
    const int jmin = std::max(srch_i.i1l + 1, srch_i.i2l);
    auto place = [](int lo, int hi, int* m, int& count) {  // marks in [lo, hi], hi the last
      count = 0;
      for (int r = 1; r <= kMarks && hi >= lo; ++r) {
        const int v = lo + static_cast<int>((static_cast<long long>(hi - lo) * r) / kMarks);
        if (count == 0 || v > m[count - 1]) m[count++] = v;
      }
    };
    place(1, srch_i.i1l - 1, q.ml, q.nl);
    place(ihi + 1, jmin - 2, q.mm, q.nm);
    place(srch_i.i2r, nreg - 1, q.mr, q.nr);
  }
  int marks[3 * kMarks];
  Prefix at_marks[3 * kMarks];
  int nmarks = 0;
  for (int r = 0; r < q.nl; ++r) marks[nmarks++] = q.ml[r];
  for (int r = 0; r < q.nm; ++r) marks[nmarks++] = q.mm[r];
  for (int r = 0; r < q.nr; ++r) marks[nmarks++] = q.mr[r];
  PrefixTable table;
  bool tau_exact = std::isfinite(q.tc) && prefix_table(treg, xreg, wreg, nreg, srch_i, q.tc, q.c,
                                                       true, table, marks, nmarks, at_marks);
  if (!tau_exact) {
    q.tc = 0.0;
    prefix_table(treg, xreg, wreg, nreg, srch_i, q.tc, q.c, false, table, marks, nmarks,
                 at_marks);
  }
  for (int r = 0; r < q.nl; ++r) q.pl[r] = at_marks[r];
  for (int r = 0; r < q.nm; ++r) q.pm[r] = at_marks[q.nl + r];
  for (int r = 0; r < q.nr; ++r) q.pr[r] = at_marks[q.nl + q.nm + r];
  // Every term of w tau^2 and w y^2 is at least 0, so their totals are their absolute sums.
  const double ATT = table.total.tt, AYY = table.total.yy;
  if (!std::isfinite(ATT) || !std::isfinite(AYY)) {
    reference();
    return;
  }
  // eta balances the relative part eta S* against the absolute ones, which go as 1 / eta;
  // zeta likewise for the bounds without levels. Any positive values are proven.
  const double eta = balanced(12.0 * gamma(4.0) * gamma(4.0) * (X * X * W + AYY), AYY);
  const double eps = gamma(24.0) + 2.0 * (1.0 + 1.0 / eta) * gamma(3.0) * gamma(3.0);
  const double cE = 12.0 * (1.0 + 1.0 / eta) * gamma(4.0) * gamma(4.0);
  const double cT = 0x1p-1000 * (n + 16.0) * (1.0 + W + ATT + AYY);
  // A = kH h + kG g^2 + kX x1^2 + kP (g tau1)^2 + k0: the terms of (b), then those of (a)
  // (cE holds the factor two already), each doubled, and (c).
  q.kH = 2.0 * (3.0 * eps * W) + cT;
  q.kG = 2.0 * (3.0 * eps * ATT) + cE * ATT + cT;
  q.kX = cE * W + cT;
  q.kP = cE * W;
  q.k0 = 2.0 * (7.0 * eps * AYY) + cT;
  const double kappa = 16.0 * kUnit + 4.0 * eta;
  q.n = nreg;
  q.kSum = 1.0625 * kUnit;
  q.n4 = 4.0 * n;
  q.below = 1.0 - kappa;
  q.above = 1.0 + kappa;

  // The bounds without levels: (1 - zeta)(L~ + M~ + R~)(1 - 8u) > thr P1 + P0 proves a sum
  // above thr. They need every weight positive.
  const bool floors_on = wmin > 0.0 && std::isfinite(X);
  const bool line_on = floors_on && tau_exact;
  const double gS = gamma(6.0);
  const double underflow_sums = 0x1p-1000 * (2.0 * n + 16.0);
  const Floors fl{6.0 * gS * W + underflow_sums, 6.0 * gS * ATT + underflow_sums,
                  6.0 * gS * AYY + underflow_sums};
  const double zeta =
      floors_on ? balanced(3.1 * gamma(6.0) * gamma(6.0) * (8.0 * (W / wmin) + 1.0 + 9.0 * X * X * W / AYY), 1.0)
                : kEtaMax;
  const double rho = gamma(n + 1.0) + 2.0 * kUnit + zeta;
  const double cMu = (3.1 / zeta) * gamma(6.0) * gamma(6.0);
  const double C0 = cMu * 9.0 * X * X * W;
  const double C1 = cMu * (8.0 * (W / wmin) + 1.0);
  const double tiny = 0x1p-900 * (n + 16.0) * (1.0 + W + AYY + 1.0 / wmin);
  const double P1 = (1.0 + C1) * (1.0 + 2.0 * rho + 16.0 * kUnit);
  const double P0 = 2.0 * (C0 + kUnit * kUnit * AYY / zeta + tiny);
  const double floor_factor = (1.0 - zeta) * (1.0 - 8.0 * kUnit);
  auto limit = [&](double thr) { return floors_on ? thr * P1 + P0 : INFINITY; };

  SegmentSums sums = direct_sums(treg, xreg, wreg, nreg, srch_i.i1l, srch_i.i2r);
  q.xall = sums.XL + sums.Sx + sums.XR;
  auto one_pass = [&](int i, int j, double cx1, double cx2) {
    if (stats != nullptr) ++stats->one_pass;
    return candidate_ssq(treg, xreg, wreg, nreg, i, j, cx1, cx2);
  };

  // The head start: U, the one-pass sum of a good candidate with the reference's own levels,
  // reached by a walk with the ten sums alone. Only worth it on large rectangles.
  double U = INFINITY;
  if (floors_on && candidates >= 64LL * nreg) {
    int di, dj;
    head_start_pair(treg, xreg, wreg, nreg, srch_i, di, dj);
    SegmentSums walk = sums;
    serpentine(
        srch_i,
        [&](int k, Segment from, Segment to) __attribute__((always_inline)) {
          move_point(walk, treg, xreg, wreg, k, from, to);
        },
        [&](int i, int j) { return !(i == di && j == dj); });
    double dx1, dx2, dd;
    levels_at(treg[di - 1], treg[dj - 1], walk, q.xall, dx1, dx2, dd);
    U = one_pass(di, dj, dx1, dx2);
  }
  const double U_limit = limit(U);

  // The candidates that may still be the reference's choice, in walk order. The reference
  // keeps the first candidate met with the least one-pass sum (none that is not a number
  // replaces another), so only candidates whose lo reaches down to T = min(U, H) can be it,
  // H the least hi met so far; those without an interval are kept whatever their place.
  std::vector<Contender> contenders;
  std::size_t pruned_at = 0;  // the number kept at the last pruning
  double H = INFINITY;
  double K = INFINITY;  // the least one-pass sum known of a contender so far
  bool lost = false;    // no contender was left: cannot happen, the reference then runs
  bool first = true;
  bool settled = false;  // the first candidate's sum is not a number: nothing can replace it
  double thr_limit = INFINITY;
  Pending pending;
  auto prune = [&](double T) {
    std::size_t kept = 0;
    for (const Contender& c : contenders)
      if (!(c.lo > T)) contenders[kept++] = c;
    contenders.resize(kept);
    pruned_at = kept;
  };
  // Computes the one-pass sums that the contenders need and keeps only the reference's choice
  // among them: one-pass sums in the order of lo, kChains to a sweep, while the next lo reaches
  // down to m, the least sum known (U among them). m only falls and the order is by lo, so
  // every contender whose lo is at most the final m is computed, the candidates with the least
  // sum among them, and no other can have it. The first of those in walk order stays; a later
  // candidate replaces it only with a smaller sum, as in the reference.
  auto settle = [&]() {
    prune(std::fmin(std::fmin(U, H), K));
    std::vector<int> order(contenders.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return contenders[a].lo < contenders[b].lo; });
    double m = std::isnan(U) ? INFINITY : U;
    for (const Contender& c : contenders)
      if (c.known && c.ssq < m) m = c.ssq;
    std::size_t next = 0;
    while (next < order.size()) {
      OnePassJob jobs[kChains];
      int slot[kChains];
      int count = 0;
      for (; next < order.size() && count < kChains; ++next) {
        const Contender& c = contenders[order[next]];
        if (c.lo > m) break;
        if (c.known) continue;
        jobs[count] = {c.i, c.j, c.x1, c.x2};
        slot[count++] = order[next];
      }
      if (count == 0) break;
      double out[kChains];
      one_pass_many(treg, xreg, wreg, nreg, jobs, count, out);
      if (stats != nullptr) stats->one_pass += count;
      for (int c = 0; c < count; ++c) {
        contenders[slot[c]].ssq = out[c];
        contenders[slot[c]].known = true;
        if (out[c] < m) m = out[c];
      }
      if (next < order.size() && contenders[order[next]].lo > m) break;
    }
    // The first in walk order with the least sum (not-a-number sums never are).
    const Contender* winner = nullptr;
    for (const Contender& c : contenders) {
      if (!c.known || !(c.ssq <= m)) continue;
      if (winner == nullptr || c.ssq < winner->ssq) winner = &c;
    }
    if (winner == nullptr) {
      lost = true;
      return;
    }
    const Contender champion = *winner;
    contenders.assign(1, champion);
    K = champion.ssq;
    pruned_at = 1;
  };
  auto decide = [&]() {
    pending.evaluate(q);
    for (int k = 0; k < pending.m; ++k) {
      Contender c{pending.i[k], pending.j[k], pending.x1[k], pending.x2[k], pending.lo[k],
                  pending.hi[k], false, 0.0};
      if (!pending.bounded(k)) {
        c.lo = -INFINITY;
        c.hi = INFINITY;
        if (first) {
          // Nothing compares smaller than a not-a-number: the first candidate would stay.
          c.ssq = one_pass(c.i, c.j, c.x1, c.x2);
          c.known = true;
          if (std::isnan(c.ssq)) {
            contenders.assign(1, c);
            settled = true;
            break;
          }
        }
      } else {
        H = std::fmin(H, c.hi);
      }
      first = false;
      if (!(c.lo > std::fmin(std::fmin(U, H), K))) contenders.push_back(c);
    }
    pending.m = 0;
    if (contenders.size() > 2 * pruned_at + 1024) {
      prune(std::fmin(std::fmin(U, H), K));
      // Where the screen cannot tell many candidates apart, their sums are had now rather than
      // kept for the end: the list stays short whatever the rectangle.
      if (contenders.size() > kMaxContenders) settle();
    }
    thr_limit = std::fmin(limit(std::fmin(H, K)), U_limit);
  };

  int row = 0;
  const Prefix* pj = nullptr;  // points 1..j - 1 of the current row
  double right = 0;            // the bound of the right segment, which changes with the row only
  int i_cut = srch_i.i2r + 1;  // candidates with i >= i_cut are dropped
  // The bounds of the left segment depend on i alone, those of the middle on the row: both are
  // computed ahead, in loops of independent iterations, rather than one at a time in the walk.
  std::vector<double> left_floor(static_cast<std::size_t>(table.ni));
  std::vector<double> mid_floor(line_on ? static_cast<std::size_t>(table.ni) : 0);
  // The prefixes of the t1 range once more, one array per sum, for those loops.
  std::vector<double> iw, iy, iyy, it, itt, ity;
  for (auto* v : {&iw, &iy, &iyy, &it, &itt, &ity}) v->resize(line_on ? table.pre.size() : 0);
  for (int k = 0; k < table.ni; ++k) {
    const Prefix& pi = table.pre[static_cast<std::size_t>(k)];
    left_floor[static_cast<std::size_t>(k)] = constant_floor(pi.w, pi.y, pi.yy, fl);
    if (!line_on) continue;
    const std::size_t at = static_cast<std::size_t>(k);
    iw[at] = pi.w, iy[at] = pi.y, iyy[at] = pi.yy, it[at] = pi.t, itt[at] = pi.tt, ity[at] = pi.ty;
  }
  // The rare steps out of line, so that the common one (a drop) stays short.
  auto new_row = [&](int j) __attribute__((noinline)) {
    row = j;
    pj = &table.at_j(j);
    right = constant_floor(table.total.w - pj->w, table.total.y - pj->y, table.total.yy - pj->yy,
                           fl);
    if (line_on) {
      const Prefix p = *pj;
      const int count = std::min({srch_i.i1r, j - 1, i_cut - 1}) - srch_i.i1l + 1;
      const double *w = iw.data(), *y = iy.data(), *yy = iyy.data(), *t = it.data(),
                   *tt = itt.data(), *ty = ity.data();
      double* out = mid_floor.data();
      for (int k = 0; k < count; ++k)
        out[k] = line_floor(p.w - w[k], p.t - t[k], p.tt - tt[k], p.y - y[k], p.ty - ty[k],
                                 p.yy - yy[k], fl);
    }
  };
  auto keep = [&](int i, int j) __attribute__((noinline)) {
    pending.push(i, j, treg, sums, table.at_i(i), *pj, table.total);
    // The first candidate alone, so that a not-a-number sum there ends the walk at once.
    if (pending.m == kBatch || first) decide();
    return !settled;
  };
  serpentine(
      srch_i,
      // Both inlined at each place of the walk, where the segments are constants.
      [&](int k, Segment from, Segment to) __attribute__((always_inline)) {
        move_point(sums, treg, xreg, wreg, k, from, to);
      },
      [&](int i, int j) __attribute__((always_inline)) {
        if (j != row) new_row(j);
        if (first) return keep(i, j);
        if (i >= i_cut) return true;
        const std::size_t at = static_cast<std::size_t>(i - srch_i.i1l);
        const double left = left_floor[at];
        if ((left + right) * floor_factor > thr_limit) {
          // L grows with i and R as j falls, and thr only falls: every later candidate from
          // this i on is dropped too, and once i1l is, every later one.
          i_cut = i;
          return i > srch_i.i1l;
        }
        if (line_on && (left + mid_floor[at] + right) * floor_factor > thr_limit) return true;
        return keep(i, j);
      });
  if (!settled) {
    decide();
    settle();
  }
  if (lost || contenders.empty()) {  // cannot happen: the bounds enclose every sum they decide on
    reference();
    return;
  }
  const Contender* winner = &contenders.front();
  t1 = treg[winner->i - 1];
  t2 = treg[winner->j - 1];
  x1 = float(winner->x1);
  x2 = float(winner->x2);
  ssq = float(winner->ssq);
}

}  // namespace brelvan
