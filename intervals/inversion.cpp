/*
 * Turns the candidates' sums of squares into confidence intervals, each function making one pass
 * over the same candidate pairs. The least sum comes first, since both inversions measure their
 * limits from it. The fixed inversion then gives intervals for all six parameters, and the null
 * inversion keeps its level intervals while rebuilding the four time intervals from critical
 * values that vary with the tested value. The last two functions go over the finished bounds again
 * to find which candidates set them, so they need the same series, limits and curves that produced
 * those bounds.
 */
#include "intervals/inversion.h"

#include <algorithm>
#include <cmath>

namespace brelvan::calibration {

double least_sum(const Design& d, const Values& obs) {
  double Smin = kInf;
  // The running minimum stands first because std::min then keeps it when a candidate's sum is not
  // a number.
  for_each_candidate(d, obs, [&](int, int, const Candidate& c) { Smin = std::min(Smin, c.S); });
  return Smin;
}

void fixed_inversion(const Design& d, const Values& obs, double Smin, double lrv,
                     const double est[kParams], const double critical95[kParams],
                     const double critical90[kParams], IntervalSet& fixed95, IntervalSet& fixed90,
                     int extent[4]) {
  const int nreg = d.n;
  // Starts inverted, so the first range added sets both ends; if none is added, the clamping to
  // the estimate below collapses the interval to that single value.
  struct Hull {
    double lo = kInf, hi = -kInf;
    void add(double a, double b) { lo = std::min(lo, a), hi = std::max(hi, b); }
  };
  Hull hull[2][kParams];
  int i_lo[2] = {nreg + 1, nreg + 1}, i_hi[2] = {0, 0}, j_lo[2] = {nreg + 1, nreg + 1},
      j_hi[2] = {0, 0};
  // Largest sum still admitted, index 0 at 95 % and 1 at 90 %: with Smin 100, a critical value of
  // 4 and lrv 1.5, candidates up to 106 belong to the set.
  double limit[2][kParams];
  for (int p = 0; p < kParams; ++p) {
    limit[0][p] = Smin + critical95[p] * lrv;
    limit[1][p] = Smin + critical90[p] * lrv;
  }
  for_each_candidate(d, obs, [&](int i, int j, const Candidate& c) {
    for (int l = 0; l < 2; ++l) {
      // The time parameters t1, t2, duration and midpoint; a sum that is not a number fails the
      // comparison and is left out.
      for (const int p : {0, 2, 4, 5})
        if (c.S <= limit[l][p]) {
          double lo, hi;
          time_range(d, p, i, j, true, lo, hi);
          hull[l][p].add(lo, hi);
          if (p == 0) i_lo[l] = std::min(i_lo[l], i), i_hi[l] = std::max(i_hi[l], i);
          if (p == 2) j_lo[l] = std::min(j_lo[l], j), j_hi[l] = std::max(j_hi[l], j);
        }
      if (c.S <= limit[l][1]) {
        // Moving the level by h from its fitted value raises the sum by h^2 / v11, so this h uses
        // up exactly what is left below the limit: 4 left with v11 0.25 gives h = 1. The test
        // above keeps the root's argument from going negative.
        const double h = std::sqrt((limit[l][1] - c.S) * c.v11);
        hull[l][1].add(c.x1 + obs.c - h, c.x1 + obs.c + h);
      }
      if (c.S <= limit[l][3]) {
        const double h = std::sqrt((limit[l][3] - c.S) * c.v22);
        hull[l][3].add(c.x2 + obs.c - h, c.x2 + obs.c + h);
      }
    }
  });
  for (int p = 0; p < kParams; ++p) {
    // An infinite critical value (the truth out of reach in most simulations) leaves the hull
    // over the whole rectangle; the fitted value always belongs to it.
    parameter_member(fixed95, p) = {std::min(hull[0][p].lo, est[p]), std::max(hull[0][p].hi, est[p])};
    parameter_member(fixed90, p) = {std::min(hull[1][p].lo, est[p]), std::max(hull[1][p].hi, est[p])};
  }
  extent[0] = i_lo[0], extent[1] = i_hi[0], extent[2] = j_lo[0], extent[3] = j_hi[0];
}

void null_inversion(const Design& d, const Values& obs, double Smin, double lrv,
                    const double est[kParams], const CriticalCurve curve[2][4],
                    const IntervalSet& fixed95, const IntervalSet& fixed90, IntervalSet& level95,
                    IntervalSet& level90, int extent[4]) {
  const auto& params = kTimeParams;
  double lo[2][4], hi[2][4];
  // Starting from the estimates keeps them inside the hull even when no candidate is admitted.
  for (int l = 0; l < 2; ++l)
    for (int q = 0; q < 4; ++q) lo[l][q] = est[params[q]], hi[l][q] = est[params[q]];
  for_each_candidate(d, obs, [&](int i, int j, const Candidate& c) {
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 4; ++q) {
        const int p = params[q];
        // The limit cannot be computed ahead as in fixed_inversion, because the critical value
        // depends on the candidate's own value of the parameter.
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
    IntervalSet& set = l == 0 ? level95 : level90;
    const IntervalSet& fixed = l == 0 ? fixed95 : fixed90;
    set.x1 = fixed.x1;
    set.x2 = fixed.x2;
    for (int q = 0; q < 4; ++q) parameter_member(set, params[q]) = {lo[l][q], hi[l][q]};
  }
}

void level_sides(const Design& d, const Values& obs, double Smin, double lrv,
                 const double critical95[kParams], const double critical90[kParams],
                 const IntervalSet& fixed95, const IntervalSet& fixed90, int side[2][2][2]) {
  const int nreg = d.n;
  double limit[2][2];
  ParameterInterval bound[2][2];
  for (int l = 0; l < 2; ++l) {
    const double* critical = l == 0 ? critical95 : critical90;
    const IntervalSet& fixed = l == 0 ? fixed95 : fixed90;
    limit[l][0] = Smin + critical[1] * lrv;
    limit[l][1] = Smin + critical[3] * lrv;
    bound[l][0] = fixed.x1;
    bound[l][1] = fixed.x2;
    for (int q = 0; q < 2; ++q) side[l][q][0] = side[l][q][1] = nreg + 1;
  }
  for_each_candidate(d, obs, [&](int i, int j, const Candidate& c) {
    // Points on each level's side, positions counting from 1: with nreg 50, j = 48 leaves points
    // 48, 49 and 50, so 3.
    const int points[2] = {i, nreg - j + 1};
    for (int l = 0; l < 2; ++l)
      for (int q = 0; q < 2; ++q) {
        if (!(c.S <= limit[l][q])) continue;
        // The candidate's range of the level, as fixed_inversion takes it into the hull.
        const double x = q == 0 ? c.x1 : c.x2, v = q == 0 ? c.v11 : c.v22;
        const double h = std::sqrt((limit[l][q] - c.S) * v);
        // The limit and h are formed by the same operations as in fixed_inversion, so the
        // candidate that set the bound meets it exactly; rearranging the arithmetic in one place
        // only could lose that match to rounding.
        if (x + obs.c - h <= bound[l][q].lower) side[l][q][0] = std::min(side[l][q][0], points[q]);
        if (x + obs.c + h >= bound[l][q].upper) side[l][q][1] = std::min(side[l][q][1], points[q]);
      }
  });
}

void unreachable_time_bounds(const Design& d, const Values& obs, const CriticalCurve curve[2][4],
                             const IntervalSet& level95, const IntervalSet& level90,
                             bool unreachable[2][4][2]) {
  bool reached[2][4][2] = {};
  double lo[4], hi[4];  // the reach of the rectangle itself
  std::fill(lo, lo + 4, kInf);
  std::fill(hi, hi + 4, -kInf);
  for_each_candidate(d, obs, [&](int i, int j, const Candidate&) {
    for (int q = 0; q < 4; ++q) {
      const int p = kTimeParams[q];
      double a, b;
      time_range(d, p, i, j, true, a, b);
      // The reach takes in every candidate visited, whatever its sum or critical value.
      lo[q] = std::min(lo[q], a), hi[q] = std::max(hi[q], b);
      for (int l = 0; l < 2; ++l) {
        // An infinite critical value admits the candidate whatever its sum.
        if (std::isfinite(curve[l][q].at(time_value(d, p, i, j)))) continue;
        const ParameterInterval& v = parameter_member(l == 0 ? level95 : level90, p);
        if (a <= v.lower) reached[l][q][0] = true;
        if (b >= v.upper) reached[l][q][1] = true;
      }
    }
  });
  for (int l = 0; l < 2; ++l)
    for (int q = 0; q < 4; ++q) {
      const ParameterInterval& v = parameter_member(l == 0 ? level95 : level90, kTimeParams[q]);
      // Decided after the pass, when the full reach is known: if durations reach down to 0, a
      // lower bound of 0 stays unmarked, while one of 2 is marked if such a candidate reached it.
      unreachable[l][q][0] = reached[l][q][0] && v.lower > lo[q];
      unreachable[l][q][1] = reached[l][q][1] && v.upper < hi[q];
    }
}

}  // namespace brelvan::calibration
