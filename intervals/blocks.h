// The stretches of a simulated AR(1) series that the search rectangle's candidates see only
// through a few sums, drawn as those sums. Internal to intervals/.
//
// A candidate (i, j) of the rectangle reads a series through its running sums at the positions
// of the two windows (i in i1l..i1r, j - 1 in b0..i2r - 1) and at n, and through the sum of
// squares, which every candidate shares and no difference of sums of squares keeps. Before the
// first window, between the two windows and after the second, the series enters only through its
// weighted sum and its weighted sum times the time. AR(1) noise is Markov: given the noise at
// the point beside a stretch, the noise sums over the stretch (and the noise at its far end) are
// jointly Gaussian, with a mean proportional to that value and a covariance that depends on the
// design and the persistence time alone. Drawn from that law, a simulated series costs its
// windows' points and three or four normal deviates per stretch, not n.
#pragma once

#include <vector>

#include "intervals/surface.h"

namespace brelvan::calibration {

// The law of one stretch's noise sums given the noise e0 at the point before it, in the
// direction the stretch is travelled (backwards for the stretch before the first window): the
// sums S = (sum sw e, sum sw (tau - tbar) e, e at the stretch's far end), noise of spread 1, are
// mean e0 + chol z for three standard normal deviates z (chol lower triangular).
struct StretchLaw {
  int first = 0, last = -1;  // 0-based positions, inclusive; empty when last < first
  int count() const { return last - first + 1; }
  double tbar = 0.0;         // the centre of the stretch's times (centred as in the design)
  double mean[3] = {};
  double chol[3][3] = {};
};

// The law of the stretch first..last (0-based, inclusive) of the design, travelled forwards
// (from the point first - 1) or backwards (from last + 1), for AR(1) noise of spread 1 and
// persistence time tau (0: white) on the uneven times. In double, O(last - first) with one exp
// per point. Precondition: the neighbouring point exists, first <= last. A covariance that
// rounding leaves not positive definite keeps the directions it can and draws nothing along
// the rest (a stretch of one point has a rank-one law).
StretchLaw stretch_law(const Design& d, int first, int last, bool backward, double tau);

// Where a simulated series is drawn point by point and where by stretches, for the rectangle of
// the design: the points before `left` (0-based), those of `middle` and those after `right`
// as sums, the others one by one. A stretch shorter than kMinStretch is drawn point by point.
struct BlockPlan {
  bool used = false;       // false: every point is drawn (the full simulation)
  int a0 = 0, a1 = -1;     // the first window's points, with what is drawn before it point by point
  int b0 = 0, b1 = -1;     // the second window's, with what is drawn after it
  StretchLaw left, middle, right;  // empty where nothing is summed
  double tc = 0.0;         // the weighted mean time the design centres its times at
  // The noise estimates of a simulated series: the ratios of the long-run variance that full
  // simulations of this world left to the world's own, one drawn per series (see
  // simulate_statistics).
  std::vector<double> lrv_ratios;
};
constexpr int kMinStretch = 16;

// The plan for the design's rectangle with AR(1) noise of persistence time tau: stretches drawn
// as sums only where the points drawn one by one are at most an eighth of the series (where
// the rectangle is most of the series, the full simulation costs little more and keeps the
// noise estimate's dependence on the windows' points). used is false otherwise, and for a
// design with another world or least-squares noise. The ratios are left empty for the caller.
BlockPlan block_plan(const Design& d, double tau);

}  // namespace brelvan::calibration
