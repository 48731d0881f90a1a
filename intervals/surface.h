// The profile sum-of-squares surface the calibrated intervals are read from: a problem's fixed
// design, one series' running sums on it, and the least-squares ramp of every candidate pair of
// data times. Internal to intervals/: shared by the noise estimate, the simulated world, the
// critical values and the inversion.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "intervals/intervals.h"
#include "model/groups.h"

namespace brelvan::calibration {

struct NoiseWorld;  // noise_models.h
struct BlockPlan;   // blocks.h
struct PairTerms;   // below

constexpr int kParams = kParameterCount;
// The parameters that are times, in the order the constrained null's curves are kept in.
constexpr int kTimeParams[4] = {0, 2, 4, 5};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The coefficients the noise search scans first, and the restricted likelihood's factors at
// them (noise.h, scan_factors): per scanned coefficient s, b[s][k] = phi^ds[k] and inv[s][k] =
// 1 / (1 - b^2) for k >= 1, the log-determinant, and whether every innovation variance is
// positive (else the deviance there is infinite).
constexpr int kScanValues = 11;
constexpr int kMaxScanPoints = 1 << 20;
struct ScanFactors {
  std::vector<double> b[kScanValues], inv[kScanValues];
  double logdet[kScanValues] = {};
  bool usable[kScanValues] = {};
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
  // The simulated world's noise when it is not AR(1): the series are then drawn from it, and
  // the sigma and tau passed to the simulations are not read for their noise.
  const NoiseWorld* world = nullptr;
  bool brent = true;        // the AR(1) coefficient by Brent's method after the scan, not golden
                            // sections
  std::shared_ptr<const ScanFactors> scan;  // kept factors of the scan, or none
  // Where the simulated series are drawn as stretch sums rather than point by point, and their
  // noise estimates (blocks.h); none, or a plan that is not used: every point is drawn.
  const BlockPlan* blocks = nullptr;
  // The candidates' terms that depend on the times and weights alone, computed once for every
  // series of the design (make_design; none where the rectangle has more than kMaxPairTerms
  // pairs, and the terms are then computed candidate by candidate, to the same bits).
  std::shared_ptr<const PairTerms> pairs;
};

// The terms of every candidate pair (i, j) of a rectangle that do not depend on the series: the
// reciprocal dd of the change points' distance, the levels' normal matrix H and the reciprocal
// of its determinant, from pair_matrix as evaluate() takes them, so that a candidate evaluated
// from them has the same bits. Row i holds j from max(i + 1, i2l) to i2r at row_start[i - i1l];
// usable is 0 (and inv not a number) where the matrix is singular or its determinant not finite.
struct PairTerms {
  std::vector<std::size_t> row_start;  // i1r - i1l + 2 entries
  std::vector<double> dd, H11, H12, H22, inv;
  std::vector<unsigned char> usable;
};
constexpr std::size_t kMaxPairTerms = std::size_t(1) << 20;  // 40 MB of terms at most

// The design of the nreg points treg with weights wreg on the rectangle rect, in double.
// Preconditions: nreg >= 2, times increasing, weights positive and finite (calibrated_intervals
// checks them); the estimator flag `restricted` is left false for the caller to set.
Design make_design(const float* treg, const float* wreg, int nreg, const SrchI& rect);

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

// Sizes the windows of v for the design's rectangle (every sum to be filled in by the caller).
void size_values(const Design& d, Values& v);

// Loads the sums of the d.n values x into v (its arrays reused), in double, summing over every
// point in index order. Precondition: d from make_design, x of d.n finite values.
void load_values(const Design& d, const double* x, Values& v);

// One candidate of the surface: change points at the data times of positions i < j (1-based),
// its weighted least sum of squares S, levels (centred) and the diagonal of the inverse of the
// levels' normal matrix (S grows by (a - x1)^2 / v11 when x1 is held at a, x2 free).
struct Candidate {
  double S, x1, x2, v11, v22;
};

// The levels, least sum and variances of a candidate from its normal matrix H (the reciprocal of
// its determinant inv) and the series' sums: YY of the squares, YL before t1, Sy between the
// change points, YR after t2, and B1 the middle's sum of w u y. The one place both ways of evaluating a candidate solve
// it, so that they give the same bits. False when the sum is not finite.
inline bool solve_candidate(double YY, double H11, double H12, double H22, double inv,
                            double YL, double Sy, double YR, double B1, Candidate& c) {
  const double R1 = YL + Sy - B1, R2 = YR + B1;
  c.x1 = (H22 * R1 - H12 * R2) * inv;
  c.x2 = (H11 * R2 - H12 * R1) * inv;
  c.S = YY - (c.x1 * R1 + c.x2 * R2);
  c.v11 = H22 * inv;
  c.v22 = H11 * inv;
  return std::isfinite(c.S);
}

// The levels' normal matrix of the pair (i, j) of a design, and the reciprocal dd of the change
// points' distance: the part of a candidate that depends on the times and weights alone. False
// (H partly written) when the matrix is singular or its determinant not finite; else det is set.
inline bool pair_matrix(const Design& d, int i, int j, double& dd, double& H11, double& H12,
                        double& H22, double& det) {
  const double t1 = d.tau[i - 1], t2 = d.tau[j - 1];
  dd = 1.0 / (t2 - t1);
  const double WL = d.W[i];
  const double S0 = d.W[j - 1] - d.W[i], S1 = d.T[j - 1] - d.T[i], S2 = d.TT[j - 1] - d.TT[i];
  const double WR = d.W[d.n] - d.W[j - 1];
  // Sums over the middle of w u and w u^2 with u = (t - t1) / (t2 - t1).
  const double A1 = dd * (S1 - t1 * S0);
  const double A2 = dd * dd * (S2 - 2.0 * t1 * S1 + t1 * t1 * S0);
  H11 = WL + S0 - 2.0 * A1 + A2, H12 = A1 - A2, H22 = WR + A2;
  det = H11 * H22 - H12 * H12;
  return det > 0.0 && std::isfinite(det);
}

// The series' part of the candidate (i, j): its sums YL, Sy, YR and B1 for solve_candidate.
inline void series_sums(const Design& d, const Values& v, int i, int j, double dd, double& YL,
                        double& Sy, double& YR, double& B1) {
  const double t1 = d.tau[i - 1];
  const double Yi = v.YA[i - v.a0], TYi = v.TYA[i - v.a0];
  const double Yj = v.YB[j - 1 - v.b0], TYj = v.TYB[j - 1 - v.b0];
  const double Sty = TYj - TYi;
  YL = Yi;
  Sy = Yj - Yi;
  YR = v.Yn - Yj;
  B1 = dd * (Sty - t1 * Sy);  // the middle's sum of w u y
}

// The candidate (i, j) of the loaded series v into c, in double. False (c then partly written)
// when the levels' normal matrix is singular or the sum is not finite. Precondition: (i, j) a
// pair of the rectangle v was loaded for.
inline bool evaluate(const Design& d, const Values& v, int i, int j, Candidate& c) {
  double dd, H11, H12, H22, det;
  if (!pair_matrix(d, i, j, dd, H11, H12, H22, det)) return false;
  double YL, Sy, YR, B1;
  series_sums(d, v, i, j, dd, YL, Sy, YR, B1);
  return solve_candidate(v.YY, H11, H12, H22, 1.0 / det, YL, Sy, YR, B1, c);
}

// The candidate (i, j) as evaluate() computes it, to the bit, from the pair's terms k of the
// design's table: what is left per series is the levels' right-hand side and its solution.
// Preconditions: d.pairs set, k the pair's index in it and the pair usable.
[[gnu::always_inline]] inline bool evaluate_with_terms(const Design& d, const Values& v, int i,
                                                     int j, std::size_t k, Candidate& c) {
  const PairTerms& p = *d.pairs;
  double YL, Sy, YR, B1;
  series_sums(d, v, i, j, p.dd[k], YL, Sy, YR, B1);
  return solve_candidate(v.YY, p.H11[k], p.H12[k], p.H22[k], p.inv[k], YL, Sy, YR, B1, c);
}

// The table of the design's pairs, or none where the rectangle has more than kMaxPairTerms.
std::shared_ptr<const PairTerms> pair_terms(const Design& d);

// Calls f(i, j, candidate) for every pair of the design's rectangle whose candidate is a number,
// i ascending, then j ascending: the order every minimum over the surface is taken in, so that
// ties resolve the same way everywhere.
template <class F>
void for_each_candidate(const Design& d, const Values& v, F&& f) {
  const SrchI& r = d.rect;
  Candidate c;
  if (d.pairs != nullptr) {
    const PairTerms& p = *d.pairs;
    for (int i = r.i1l; i <= r.i1r; ++i) {
      std::size_t k = p.row_start[std::size_t(i - r.i1l)];
      for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j, ++k)
        if (p.usable[k] && evaluate_with_terms(d, v, i, j, k, c)) f(i, j, c);
    }
    return;
  }
  for (int i = r.i1l; i <= r.i1r; ++i)
    for (int j = std::max(i + 1, r.i2l); j <= r.i2r; ++j)
      if (evaluate(d, v, i, j, c)) f(i, j, c);
}

// The range [lo, hi] of parameter p (not a level) over the ramps equivalent to the pair (i, j).
// With j = i + 1 no data time lies between the change points, so every ramp with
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

// The value of time parameter p (0 t1, 2 t2, 4 duration, 5 midpoint) of the pair (i, j).
inline double time_value(const Design& d, int p, int i, int j) {
  double lo, hi;
  time_range(d, p, i, j, false, lo, hi);
  return lo;
}

// A ramp in absolute (not centred) levels.
struct Ramp {
  double t1, x1, t2, x2;
};

// The ramp f at time t, in double. Precondition: f.t1 < f.t2 for times strictly between them.
inline double ramp_at(const Ramp& f, double t) {
  if (t <= f.t1) return f.x1;
  if (t >= f.t2) return f.x2;
  return f.x1 + (t - f.t1) * (f.x2 - f.x1) / (f.t2 - f.t1);
}

// The position (1-based) of the data time v in treg, searched within [from, to]; 0 if absent
// (also when the range is empty). Exact comparison: v is expected to be one of the times.
int position_of(const float* treg, int from, int to, float v);

}  // namespace brelvan::calibration
